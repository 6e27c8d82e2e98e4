// Boxes whose middle snake is known without a search.
//
// The search depends on the lines of a box only through its slides, so in
// a box where no origfile line equals any modified line it always takes the
// same path for the same line counts, and its middle snake follows from them
// alone. In a box with one line on a side it follows from where the long
// side's copies of that line lie around its middle. (The proofs are in
// box_shortcuts.cpp.) subdivide asks here first and searches only the boxes
// this cannot answer.
#pragma once

#include "compare/compare_context.h"
#include "compare/edit_search.h"

#include <memory>

namespace compare {

// The middle snake that find_middle_snake would return for box (a, b, c,
// d), when that is known without searching it; false when the box must be
// searched. The box must lie within the one of the comparison's first call
// (the first box of subdivide), for which the first call sets up an index
// of the lines of both sides in ctx.
bool forced_middle_snake(CompareContext& ctx, int a, int b, int c, int d, Snake& snake);

// The middle snake of a box of p origfile lines and q modified lines, both
// at least 1, that have no line in common, relative to the box's start.
Snake unshared_middle_snake(int p, int q);

// Off, forced_middle_snake answers nothing and every box is searched (for
// tests that compare the two ways).
void set_box_shortcuts(bool on);

} // namespace compare
