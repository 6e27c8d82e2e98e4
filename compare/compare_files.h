// One comparison: origfile against one modified file, written as a
// difference file.
#pragma once

#include "compare/background.h"
#include "compare/line_table.h"
#include "platform/progress.h"
#include "platform/stream.h"

#include <memory>
#include <string>

namespace compare {

// Creates the difference file at path anew for compare_files: an entry of
// that name (a file left by an earlier run, or a link) is removed, never
// written through.
// Throws RunError "couldn't create difference file <path>".
std::unique_ptr<platform::Stream> create_difference_file(const std::string& path);

// Compares origfile's table with the modified file and writes the
// difference file diff (from create_difference_file), showing its steps on
// progress. With ahead, the result of that background comparison is used
// when it has one. Throws RunError when the modified file cannot be read or
// the difference file cannot be written.
void compare_files(const LoadedFile& origfile, const std::string& modified,
                   std::unique_ptr<platform::Stream> diff, platform::Progress& progress,
                   BackgroundComparison* ahead = nullptr);

// The same for two files alone: creates the difference file, loads
// origfile, then compares.
void compare_files(const std::string& origfile, const std::string& modified, const std::string& diff_path,
                   platform::Progress& progress);

} // namespace compare
