// The merge: origfile and both difference files read in step, the merged
// text written to outfile or standard output, conflict blocks marked.
#pragma once

#include "platform/progress.h"

#include <cstdint>
#include <optional>
#include <string>

namespace merge {

struct MergeJob {
    // The three inputs as the user named them: origfile is read again, and
    // the names head the sections of a conflict block.
    std::string origfile;
    std::string file1;
    std::string file2;
    // Without one, the merged text goes to standard output.
    std::optional<std::string> outfile;
    std::string diff_file_1;
    std::string diff_file_2;
    // Changes of the two sides with fewer unchanged lines than this between
    // them conflict.
    int16_t conflict_proximity = 0;
    // Left in place after a merge that succeeds; deleted otherwise.
    bool keep_diff_files = false;
};

struct MergeOutcome {
    bool conflicts = false; // a conflict block was written
};

// Throws RunError when an input cannot be read, the output cannot be
// written or a difference file is damaged.
MergeOutcome merge_files(const MergeJob& job, platform::Progress& progress);

} // namespace merge
