// The merge: origfile and both difference files read in step, the merged
// text written to outfile or standard output, conflict blocks marked.
#pragma once

#include "platform/progress.h"

#include <cstdint>
#include <optional>
#include <span>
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
    // origfile's line ends as the comparisons counted its lines (entries
    // 0..n + 1, as load_line_table fills them): the merge cuts origfile at
    // them, so that it stays in step with the difference files. They must
    // outlive the merge.
    std::span<const uint32_t> origfile_line_ends;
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
