// The shortest-edit-script search: linear-space divide and conquer around
// middle snakes (the O(ND) difference algorithm), with fixed tie rules so
// that the same edit script is chosen every time.
#pragma once

#include "compare/compare_context.h"

#include <cstdint>

namespace compare {

// A pending interruption is looked for on every 5001st search step.
inline constexpr int SEARCH_POLL_STEPS = 5000;

struct Snake {
    int x, y, u, v; // from point (x, y) to point (u, v), u - x == v - y
};

// The middle snake of box (a, b, c, d): origfile lines a+1..c against
// modified lines b+1..d. For a box with an empty side, an empty snake in the
// middle of the other side.
Snake find_middle_snake(CompareContext& ctx, int a, int b, int c, int d);

// Reports the common runs of the box to mark_matches, in increasing order.
// Precondition: unless one side is empty, the box neither begins nor ends
// with an equal pair; otherwise the corner rule below would stop the search
// early and lose common lines.
void subdivide(CompareContext& ctx, int a, int b, int c, int d);

// Search steps made so far in this process (for the benchmark's report).
uint64_t search_step_count();

} // namespace compare
