// Match marking: takes in the common runs in increasing order, realigns the
// marks of the lines still open, and hands the runs that can no longer change
// to the difference-file writer.
#pragma once

#include "compare/compare_context.h"

namespace compare {

// A run of n common lines: origfile lines a..a+n-1 equal modified lines
// b..b+n-1. An empty run is ignored unless it lies at the end of both files.
void mark_matches(CompareContext& ctx, int a, int b, int n);

// Realigns the flags of lines first..last of one file: every unmatched line,
// in increasing order, takes over the mark of the first common line after it
// when the two are equal. Exposed for tests.
void realign(std::vector<uint8_t>& flags, const std::vector<LineHash>& table, int first, int last);

} // namespace compare
