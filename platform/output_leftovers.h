// The names of the output's new files while they have one, and the removal
// of those that a run killed outright (kill -9, a power cut) left behind.
//
// A new file of the output has a name only while it is made without an
// unnamed file (a file system that has none), or for the moment between
// linking the finished file and renaming it over the outfile. Its name
// carries the process id of the run that made it, and that run holds a
// lock on it for as long as it exists, so a later run can tell a leftover
// (its maker gone, its lock free) from a file another run is still writing.
#pragma once

#include <string>

namespace platform {

// The prefix of every such name.
inline constexpr const char* LEFTOVER_PREFIX = ".korvale-merge-";

// A fresh name for a new file of this process, in no directory: the prefix,
// the process id, "-" and a random part.
std::string leftover_name();

// Removes from the directory open at dir_fd the new files that runs which
// are gone left there: regular files of this user under names leftover_name
// gives, whose process no longer runs and whose lock nobody holds.
// Anything else is left alone, as is everything when the directory cannot
// be read.
void remove_leftovers(int dir_fd);

} // namespace platform
