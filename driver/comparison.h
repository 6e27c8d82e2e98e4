// One comparison of a run: origfile against one modified file, shown on the
// status line and written as a difference file.
#pragma once

#include "driver/compare_ahead.h"
#include "lines/edit_script.h"
#include "lines/loaded_input.h"
#include "platform/progress.h"
#include "platform/stream.h"

#include <memory>
#include <string>

namespace driver {

// What a comparison found: the modified file as it was read (once), and the
// changes that turn origfile into it.
struct Comparison {
    lines::LoadedInput modified;
    lines::EditScript script;
};

// Loads the modified file (or takes it, with its script, from the comparison
// ahead when that has one), compares origfile with it, writes the difference
// file diff (from create_difference_file) and closes it, showing its steps
// on progress. Throws RunError when the modified file cannot be read or the
// difference file cannot be written.
Comparison compare_side(const lines::LoadedInput& origfile, const std::string& modified,
                        std::unique_ptr<platform::Stream> diff, platform::Progress& progress,
                        CompareAhead* ahead = nullptr);

// The same for two files alone: creates the difference file diff_path,
// loads origfile, then compares.
void compare_side(const std::string& origfile, const std::string& modified, const std::string& diff_path,
                  platform::Progress& progress);

} // namespace driver
