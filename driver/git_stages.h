// The stages the git driver runs on each version: each read once, whole,
// and compared with the base.
//
// Where korvale cannot merge a file (a version over MAX_LINES lines, for
// one), these throw, and the driver hands the file to git merge-file.
#pragma once

#include "lines/edit_script.h"
#include "lines/loaded_input.h"

#include <string>

namespace driver {

// One version, read once, whole. Throws RunError when it cannot be read,
// or korvale cannot hold it.
lines::LoadedInput load_version(const std::string& path);

// The edit script from base to side. Throws RunError when the comparison
// cannot be made.
lines::EditScript compare_version(const lines::LoadedInput& base, const lines::LoadedInput& side);

} // namespace driver
