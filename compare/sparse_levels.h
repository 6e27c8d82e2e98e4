// The levels of a middle-snake search over a box with few equal pairs,
// taken without visiting every diagonal.
//
// Away from the equal pairs no slide moves, and every step of either
// direction takes a reach one line further along its antidiagonal; so a
// level's reaches follow from the level before and a handful of numbers
// per diagonal range, not per diagonal. SparseLevels keeps them in that
// form while the two searches cannot yet meet, then writes out the last two
// levels as the search keeps them, and the search goes on from there in
// the usual way. The reaches are the search's own, so the middle snake it
// finds is too. (The argument is in sparse_levels.cpp.)
#pragma once

#include "compare/compare_context.h"

#include <cstdint>
#include <vector>

namespace compare {

// Origfile line x equals modified line y (the tables' numbering).
struct EqualPair {
    int x, y;
};

class SparseLevels {
  public:
    // pairs: every equal pair of box (a, b, c, d), in any order; both sides
    // of the box at least one line.
    SparseLevels(const LineTables& tables, std::vector<EqualPair> pairs, int a, int b, int c, int d);

    // Takes the next level when neither search can meet the other by its
    // end; false, with nothing taken, when they may.
    bool take_level();

    // The next level to take: every level before it has been taken.
    int level() const { return next_; }

    // What the last take_level cost, in units of about one search step
    // (the ranges and pairs it went through), for the caller's step count.
    int last_work() const { return work_; }

    // Writes the reaches of the last two levels taken (at least one) into
    // fv and bv, indexed by diagonal as the search indexes them (16-bit or
    // 32-bit reaches), and the ranges of diagonals each direction has
    // visited.
    template <class Reach>
    void write_reaches(Reach* fv, Reach* bv, int& lo_f, int& hi_f, int& lo_b, int& hi_b) const;

    // A run of diagonals lo, lo + 2, ..., hi.
    struct Range {
        int lo, hi;
    };

  private:
    // One direction at one level: run[v - 1] holds, in increasing order and
    // apart, the ranges of diagonals that have passed at least v equal
    // pairs (so run[v] lies within run[v - 1]).
    struct Level {
        std::vector<std::vector<Range>> run;
    };

    Range forward_range(int level) const;
    Range backward_range(int level) const;
    int passed(const Level& at, int k) const;
    void spread(const Level& before, Range within, Level& out) const;
    static void add_passed(Level& at, int k, int from, int count);
    void slide_forward_pairs(Level& fwd, Range f, int D);
    void slide_backward_pairs(Level& bwd, Range r, int D);

    const LineTables& tables_;
    int a_, b_, p_, q_, delta_;
    // The pairs relative to the box's start, by x + y.
    std::vector<EqualPair> pairs_;
    int next_ = 0;
    int work_ = 0;
    // The last level taken and the one before.
    Level forward_, backward_, forward_before_, backward_before_;
    // As the search keeps them, relative: every forward reach so far has
    // i + j <= front_f_, every backward one i + j >= front_b_.
    int front_f_, front_b_;
    int lo_f_ = 0, hi_f_ = 0, lo_b_ = 0, hi_b_ = 0;
};

} // namespace compare
