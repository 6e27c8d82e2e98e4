// The file korvale cannot merge, merged by git merge-file instead, with the
// same labels, marker size, style and resolution, its result put in place
// of the current version as korvale's would be.
#pragma once

#include "driver/git_command_line.h"
#include "merge/markers.h"

#include <string>

namespace driver {

// What the driver ends with after a failure that left current as it was:
// git takes a status above 128 for a failed merge, not a conflict.
inline constexpr int GIT_DRIVER_FAILURE_STATUS = 255;

// One line on standard error about the file being merged, naming it by
// its path in the repository (never by git's temporary name).
void note(const GitMergeCall& call, const std::string& text);

// Merges with git merge-file, as korvale could not for reason, and ends
// the process: 0 clean, 1 conflicts, GIT_DRIVER_FAILURE_STATUS when git
// merge-file failed or its result could not be put in place. One line
// gives the reason and what became of the file.
[[noreturn]] void merge_with_git(const GitMergeCall& call, const merge::ConflictStyle& style,
                                 const std::string& reason);

} // namespace driver
