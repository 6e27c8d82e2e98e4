// What the caller of a comparison may ask of it beyond the inputs: how many
// lines an input may have, and how many search steps the comparison may
// take before it gives up.
#pragma once

#include "lines/loaded_input.h"

#include <cstdint>
#include <stdexcept>

namespace compare {

struct CompareOptions {
    // The most lines an input may have. The command keeps the design's
    // lines::MAX_LINES (its loader refuses more); the git driver loads
    // without that limit and raises this one with it (to at most
    // lines::MOST_LINES). An input of more lines is refused with the
    // loader's RunError. Inputs within
    // MAX_LINES take the 16-bit search, larger ones a 32-bit search that
    // gives the same edit script with memory linear in the lines.
    int max_lines = lines::MAX_LINES;
    // The search steps one comparison may take (a step is one diagonal of
    // one level, as search_step_count counts them); 0 for no limit. Past
    // it the comparison throws SearchBudgetExceeded. The count is looked at
    // on every search poll, so a search stops within SEARCH_POLL_STEPS
    // steps and one level after passing the budget.
    uint64_t step_budget = 0;
    // Takes the 32-bit search even for inputs within MAX_LINES (for tests
    // and measurements that hold the two to the same scripts).
    bool wide_search = false;
};

// The step budget for a caller that has another way to merge a file (the
// git driver hands it to git's own merge). Measured: a 10^6-line file with
// 20 small edits takes about 1400 steps (7 ms of search), a 10^5-line one
// with 3300 hunks 3 * 10^7 steps (0.08 s), the costliest benchmark corpus
// (8000 lines, 80% replaced) 4 * 10^7; a 10^6-line file with 32000 hunks
// takes 2.9 * 10^9 steps (9.5 s). The 32-bit search takes about 3 * 10^8
// steps a second and the 16-bit one about four times that, so 2 * 10^8
// steps stop a search within about two thirds of a second, less than git's
// own merge takes on a 10^6-line file, while files of any size with few
// changes, and five times the costliest corpus, get through.
inline constexpr uint64_t DRIVER_STEP_BUDGET = 200'000'000;

// Thrown when a comparison passes its step budget. It is not a RunError, so
// the caller can tell it from a failure to read or write and take another
// way (the git driver hands the file to git's own merge). The command never
// sets a budget and never shows its text.
class SearchBudgetExceeded : public std::runtime_error {
  public:
    SearchBudgetExceeded() : std::runtime_error("Search step budget exceeded") {}
};

} // namespace compare
