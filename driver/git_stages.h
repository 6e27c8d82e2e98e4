// The stages the git driver runs on each version: each read once, whole,
// without the command's limit of MAX_LINES lines, and compared with the
// base within a budget of search steps.
//
// Where korvale cannot merge a file (a version that cannot be read, a
// comparison past the budget), these throw, and the driver hands the file
// to git merge-file.
#pragma once

#include "compare/compare_options.h"
#include "lines/edit_script.h"
#include "lines/loaded_input.h"

#include <cstdint>
#include <string>

namespace driver {

// The search steps one comparison of the driver may take: enough for a file
// of any size with few changes and for the costliest files of the
// benchmark, and stopped within about a second where a file has so many
// changes that git merge-file merges it sooner.
inline constexpr uint64_t GIT_DRIVER_STEP_BUDGET = compare::DRIVER_STEP_BUDGET;

// One version, read once, whole, of up to lines::MOST_LINES lines. Throws
// RunError when it cannot be read, or korvale cannot hold it.
lines::LoadedInput load_version(const std::string& path);

// The edit script from base to side. Throws RunError when the comparison
// cannot be made or would take more than GIT_DRIVER_STEP_BUDGET steps.
lines::EditScript compare_version(const lines::LoadedInput& base, const lines::LoadedInput& side);

} // namespace driver
