// korvale as git's merge driver: korvale-git-merge's command line, the
// merge of the three versions git hands over, and the exit status git
// expects (0 clean, 1 conflicts, 255 a failure that left the current
// version as it was).
#pragma once

namespace driver {

// Reads its command line (driver/git_command_line.h), merges, and ends the
// process.
[[noreturn]] void run_git_merge(int argc, const char* const* argv);

} // namespace driver
