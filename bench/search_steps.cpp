// Prints how many middle-snake search steps korvale's two comparisons of a
// merge take (one step: one diagonal of one level, forward and backward),
// so that the benchmark can report the cost of a corpus beside its time.
//
//     search_steps origfile file1 file2
//
// Writes the difference files into the current directory, like korvale.
#include "compare/edit_search.h"
#include "driver/comparison.h"
#include "driver/settings.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: search_steps origfile file1 file2\n");
        return 2;
    }
    driver::compare_side(argv[1], argv[2], driver::DIFF_FILE_1, platform::quiet_progress());
    const unsigned long long first = compare::search_step_count();
    driver::compare_side(argv[1], argv[3], driver::DIFF_FILE_2, platform::quiet_progress());
    const unsigned long long both = compare::search_step_count();
    std::printf("%llu %llu\n", first, both - first);
    return 0;
}
