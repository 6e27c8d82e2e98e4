// Runs another program and captures what it writes to standard output.
//
// The one place the program starts another: the git driver asks git about
// the repository and, for a file korvale cannot merge, has git merge it.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct SpawnResult {
    bool started = false; // false when the program could not be run at all
    int exit_status = -1; // its exit status; -1 when a signal ended it
    std::string out;      // its standard output, whole
};

// Runs words[0] (looked up on PATH) with words as its arguments, in the
// current directory and environment, its standard input empty; its
// standard error goes where this process's goes, or nowhere with
// quiet_errors. A pending interruption is polled for while it runs.
SpawnResult spawn_capture(const std::vector<std::string>& words, bool quiet_errors = false);

} // namespace platform
