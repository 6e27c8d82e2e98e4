// Levels of a 16-bit search taken a direction at a time (batched_level), and
// the two direction policies that its passes and their vector blocks share.
#pragma once

#include "compare/search_core.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace compare::search {

// The two directions of a batched pass. The reaches of diagonal k are
// reaches(s)[k]; a pass keeps the ones it replaces in replaced(s).
//
// Forward: an inner step takes the larger of the deletion from k + 1
// (above + 1) and the insertion from k - 1 (below); the first pair it
// compares from reach i is origfile line i + 1 with modified line j + 1; it
// slides towards (c, d), and its front is the largest 2i + k.
template <class Reach> struct ForwardOf {
    using S = SearchOf<Reach>;
    static constexpr bool FORWARD = true;
    static constexpr int LINE = 1;
    static constexpr int FRONT_START = -FRONT_UNSET;
    static Reach* reaches(const S& s) { return s.FV; }
    static Reach* replaced(const S& s) { return s.UF; }
    static int step(int above, int below) { return std::max(above + 1, below); }
    static int edge_start(const S& s, int k, int D) { return forward_start(s, k, D); }
    static bool inside(const S& s, int i, int j) { return i < s.c && j < s.d; }
    // The end of the slide from reach i, whose first pair is known equal.
    static int slide(const S& s, int i, int j) { return slide_forward(s, i + 1, j + 1); }
    static int further(int front, int reach) { return std::max(front, reach); }
};

// Backward, on r = k + delta: the smaller of above (one modified line back
// from r + 1) and below - 1 (one origfile line back from r - 1); the first
// pair is line i with line j; it slides towards (a, b), and its front is the
// smallest 2i + r.
template <class Reach> struct BackwardOf {
    using S = SearchOf<Reach>;
    static constexpr bool FORWARD = false;
    static constexpr int LINE = 0;
    static constexpr int FRONT_START = FRONT_UNSET;
    static Reach* reaches(const S& s) { return s.BV; }
    static Reach* replaced(const S& s) { return s.UB; }
    static int step(int above, int below) { return std::min(above, below - 1); }
    static int edge_start(const S& s, int r, int D) { return backward_start(s, r - s.delta, r, D); }
    static bool inside(const S& s, int i, int j) { return i > s.a && j > s.b; }
    static int slide(const S& s, int i, int j) { return slide_backward(s, i - 1, j - 1); }
    static int further(int front, int reach) { return std::min(front, reach); }
};

// The 16-bit search's, which the vector blocks take.
using Forward = ForwardOf<int16_t>;
using Backward = BackwardOf<int16_t>;

// One diagonal of a pass, by the exact start rules (the edges of the level)
// or as the policy's inner step (every inner diagonal, where the start rules
// give the same: forward, above + 1 > below exactly when above >= below).
// A step that ends in a slide moves front to the slide's end (2i + k); every
// other step comes at most one further than the level before.
template <class Dir> inline void step_one(const typename Dir::S& s, int k, int D, bool edge, int& front)
{
    auto* R = Dir::reaches(s);
    int i = edge ? Dir::edge_start(s, k, D) : Dir::step(R[k + 1], R[k - 1]);
    const int j = i + k + s.offset;
    if (Dir::inside(s, i, j) && s.A[i + Dir::LINE] == s.B[j + Dir::LINE]) {
        i = Dir::slide(s, i, j);
        front = Dir::further(front, 2 * i + k);
    }
    Dir::replaced(s)[k] = R[k];
    R[k] = static_cast<std::remove_pointer_t<decltype(R)>>(i);
}

// The same level as exact_level, computed direction by direction without
// overlap tests; false, with nothing changed, when the searches may meet in
// it (then exact_level takes it). Needs D >= 1. A 32-bit search takes it
// in plain code.
template <class Reach> bool batched_level(SearchOf<Reach>& s, int D);

#if defined(__x86_64__)
// The vector blocks of each instruction set (search_lanes_x86.cpp): a pass's
// inner diagonals from k on in whole blocks before hi, returning the first
// diagonal not done; the restore and the meeting test of batched_level over
// whole groups of entries, returning or moving to where the groups stop.
namespace avx2 {
template <class Dir> int blocks(const Search& s, int k, int hi, int& front);
int restore_reaches_blocks(int16_t* V, const int16_t* U, int t, int hi);
bool any_reach_meets_blocks(const int16_t* X, const int16_t* Y, int& from, int hi);
} // namespace avx2
namespace avx512 {
template <class Dir> int blocks(const Search& s, int k, int hi, int& front);
int restore_reaches_blocks(int16_t* V, const int16_t* U, int t, int hi);
bool any_reach_meets_blocks(const int16_t* X, const int16_t* Y, int& from, int hi);
} // namespace avx512
#endif

} // namespace compare::search
