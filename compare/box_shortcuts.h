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
#include "compare/sparse_levels.h"

#include <cstdint>
#include <vector>

namespace compare {

// The middle snake of a box of p origfile lines and q modified lines, both
// at least 1, that have no line in common, relative to the box's start.
Snake unshared_middle_snake(int p, int q);

// Answers the boxes within one box of two line tables (the first box of a
// subdivide) whose middle snake is forced. Which lines of the two sides are
// equal is worked out only when a box first needs it. Index holds line
// numbers, distinct-line numbers and group offsets: 16 bits are enough for
// tables of at most MAX_LINES lines (BoxIndex), larger ones take 32 bits
// (WideBoxIndex).
template <class Index> class BasicBoxIndex {
  public:
    BasicBoxIndex(const LineTables& tables, int a, int b, int c, int d);

    // The middle snake that find_middle_snake would return for box (a, b,
    // c, d), which lies within the index's box, when that is known without
    // searching it; false when the box must be searched (always, while the
    // run options turn the shortcuts off).
    bool forced_middle_snake(int a, int b, int c, int d, Snake& snake);

    // The equal pairs of box (a, b, c, d), which lies within the index's,
    // when the box is large and has few of them, so that its search is
    // better taken level by level through SparseLevels; false otherwise
    // (always, while the run options turn sparse boxes off).
    bool few_equal_pairs(int a, int b, int c, int d, std::vector<EqualPair>& pairs);

  private:
    void build();
    bool shares_a_line(int a, int b, int c, int d) const;

    const LineTables& tables_;
    int a0_, b0_, c0_, d0_;
    bool built_ = false;
    bool usable_ = false; // false once built: memory ran short, so every box is searched

    // The distinct lines get numbers, and each side's lines are grouped by
    // number in increasing line order, so that whether a line occurs in a
    // range of the other side is one binary search in its group.
    std::vector<Index> id_a_; // number of origfile line a0 + 1 + t
    std::vector<Index> id_b_;
    // The origfile lines of number id are sorted_a_[group_a_[id] ..
    // group_a_[id + 1]), and likewise for the modified side.
    std::vector<Index> sorted_a_, group_a_;
    std::vector<Index> sorted_b_, group_b_;

    // The last box found to share no line: a box within it shares none
    // either, which answers every box of its recursion at once.
    bool have_unshared_ = false;
    int ua_ = 0, ub_ = 0, uc_ = 0, ud_ = 0;
};

using BoxIndex = BasicBoxIndex<uint16_t>;
using WideBoxIndex = BasicBoxIndex<uint32_t>;
extern template class BasicBoxIndex<uint16_t>;
extern template class BasicBoxIndex<uint32_t>;

} // namespace compare
