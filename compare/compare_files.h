// One comparison: origfile against one modified file, as an edit script,
// written as a difference file.
#pragma once

#include "compare/background.h"
#include "compare/compare_options.h"
#include "lines/edit_script.h"
#include "lines/loaded_input.h"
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

// What a comparison found: the modified file as it was read (once), and the
// changes that turn origfile into it.
struct Comparison {
    lines::LoadedInput modified;
    lines::EditScript script;
};

// Loads the modified file (or takes it, with the search's result, from the
// background comparison ahead when that has one), compares origfile with it,
// writes the difference file diff (from create_difference_file) and closes
// it, showing its steps on progress. Throws RunError when the modified file
// cannot be read or the difference file cannot be written.
Comparison compare_files(const lines::LoadedInput& origfile, const std::string& modified,
                         std::unique_ptr<platform::Stream> diff, platform::Progress& progress,
                         BackgroundComparison* ahead = nullptr);

// The edit script of two inputs in memory, found exactly as compare_files
// finds it; shows nothing but polls progress. Throws RunError when an input
// has more than options.max_lines lines or memory is short, and
// SearchBudgetExceeded past options.step_budget.
lines::EditScript compare_inputs(const lines::LoadedInput& origfile, const lines::LoadedInput& modified,
                                 platform::Progress& progress, const CompareOptions& options = {});

// The same for two files alone: creates the difference file, loads
// origfile, then compares.
void compare_files(const std::string& origfile, const std::string& modified, const std::string& diff_path,
                   platform::Progress& progress);

} // namespace compare
