/*
 * Hands the arguments to run_korvale, which ends the process itself.
 */
#include "control/run.h"

int main(int argc, char** argv)
{
    control::run_korvale(argc, argv);
}
