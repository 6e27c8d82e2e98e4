/*
 * Hands the command line to run_git_merge, which ends the process itself.
 */
#include "driver/git_merge.h"

int main(int argc, char** argv)
{
    driver::run_git_merge(argc, argv);
}
