// The shortest-edit-script search: linear-space divide and conquer around
// middle snakes (the O(ND) difference algorithm), with fixed tie rules so
// that the same edit script is chosen every time.
#pragma once

#include "compare/compare_context.h"
#include "compare/compare_options.h"
#include "platform/progress.h"
#include "platform/zeroed_pages.h"

#include <cstdint>

namespace compare {

// The caller's progress is polled on every 5001st search step.
inline constexpr int SEARCH_POLL_STEPS = 5000;

struct Snake {
    int x, y, u, v; // from point (x, y) to point (u, v), u - x == v - y
};

// The diagonal vectors of the search, indexed by diagonal -(n+1) .. m+1
// through fv and bv, which point at the entry of diagonal 0. They are sized
// once per comparison and reused by every search without clearing: a search
// sets two entries and then touches only the diagonals of its levels, so the
// four vectors come zeroed from pages that are filled only where used.
// Inputs of more than MAX_LINES lines take four 32-bit vectors instead
// (wide_*, with the 16-bit ones null).
struct SearchSpace {
    platform::ZeroedPages store;
    int16_t* fv = nullptr;
    int16_t* bv = nullptr;
    // The reaches a batched level replaced in fv and bv, put back when the
    // level may end with the searches meeting and is redone in the exact
    // order (same size and indexing as fv and bv).
    int16_t* level_f = nullptr;
    int16_t* level_b = nullptr;
    int32_t* wide_fv = nullptr;
    int32_t* wide_bv = nullptr;
    int32_t* wide_level_f = nullptr;
    int32_t* wide_level_b = nullptr;
    // The caller's, polled on every SEARCH_POLL_STEPS-th step.
    platform::Progress* progress = &platform::quiet_progress();
    // The thread's search_step_count past which a search throws
    // SearchBudgetExceeded (looked at with the poll).
    uint64_t step_limit = UINT64_MAX;

    bool wide() const { return wide_fv != nullptr; }
};

// Sets up the vectors of space, all zero, for n and m lines: 16-bit ones
// when both fit in MAX_LINES and wide is false, else 32-bit ones; false
// when memory is short.
bool allocate_diagonals(SearchSpace& space, int n, int m, bool wide = false);

class SparseLevels;

// The middle snake of box (a, b, c, d): origfile lines a+1..c against
// modified lines b+1..d. For a box with an empty side, an empty snake in the
// middle of the other side. With sparse (made for this box), the levels
// before the searches may meet are taken from it.
Snake find_middle_snake(const LineTables& tables, SearchSpace& space, int a, int b, int c, int d,
                        SparseLevels* sparse = nullptr);

// Hands the common runs of the box to sink, in increasing order (with many
// empty runs among them). Precondition: unless one side is empty, the box
// neither begins nor ends with an equal pair; otherwise the corner rule
// would stop the search early and lose common lines.
void subdivide(const LineTables& tables, SearchSpace& space, RunSink& sink, int a, int b, int c, int d);

// Search steps made so far in this process (for the benchmark's report).
uint64_t search_step_count();

// Starts the count of steps toward the next poll afresh, as at the start of
// the process (for stages run many times in one process).
void reset_search_poll_counter();

} // namespace compare
