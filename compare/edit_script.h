// The comparison stage: origfile against one modified file, both in memory,
// as the edit script that turns the one into the other.
#pragma once

#include "compare/compare_options.h"
#include "lines/edit_script.h"
#include "lines/loaded_input.h"
#include "platform/progress.h"

namespace compare {

// The changes that turn orig into side, found by the exact search on the
// inputs' line tables and the marking of the common lines. Reads no file and
// shows nothing: it polls progress during the search, and throws RunError
// "not enough memory to process files" when the search state cannot be
// allocated (or what a poll throws). Throws RunError "more than %d lines in
// file %s" when an input has more than options.max_lines lines, and
// SearchBudgetExceeded once the search passes options.step_budget.
lines::EditScript edit_script(const lines::LoadedInput& orig, const lines::LoadedInput& side,
                              platform::Progress& progress, const CompareOptions& options = {});

} // namespace compare
