// Levels of a search taken a direction at a time (batched_level): each
// direction's pass over its diagonals, in vector blocks where the processor
// allows, and the test that keeps the level only when no order of its steps
// could have met (the argument is in edit_search.cpp). Defined here, for
// edit_search.cpp alone, so that the level is compiled into the search's
// loop as one piece with it.
#pragma once

#include "compare/search_core.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace compare::search {

using platform::Kernel;
using platform::KernelSite;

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

// Whether some t in lo, lo + 2, ... up to hi has X[t] >= Y[t].
template <class Reach> inline bool any_reach_meets(const Reach* X, const Reach* Y, int lo, int hi)
{
    bool met = false;
    for (int t = lo; t <= hi; t += 2)
        met |= X[t] >= Y[t];
    return met;
}

// Puts back the reaches a level replaced: V[t] = U[t] for t = lo, lo + 2,
// ... up to hi.
template <class Reach> inline void restore_reaches(Reach* V, const Reach* U, int lo, int hi, Kernel kernel)
{
    int t = lo;
#if defined(__x86_64__)
    if constexpr (std::is_same_v<Reach, int16_t>) {
        if (kernel == Kernel::avx512)
            t = avx512::restore_reaches_blocks(V, U, t, hi);
        if (kernel >= Kernel::avx2)
            t = avx2::restore_reaches_blocks(V, U, t, hi);
    }
#endif
    (void)kernel;
    for (; t <= hi; t += 2)
        V[t] = U[t];
}

// One direction's pass of a level over its diagonals lo .. hi (lo <= hi);
// returns the furthest a slide took them (2i + k), or Dir::FRONT_START.
template <class Dir> inline int pass(const typename Dir::S& s, Kernel kernel, int D, int lo, int hi)
{
    int front = Dir::FRONT_START;
    step_one<Dir>(s, lo, D, true, front);
    int k = lo + 2;
#if defined(__x86_64__)
    if constexpr (std::is_same_v<Dir, Forward> || std::is_same_v<Dir, Backward>) {
        if (kernel == Kernel::avx512)
            k = avx512::blocks<Dir>(s, k, hi, front);
        if (kernel >= Kernel::avx2)
            k = avx2::blocks<Dir>(s, k, hi, front);
    }
#endif
    (void)kernel;
    for (; k < hi; k += 2)
        step_one<Dir>(s, k, D, false, front);
    if (hi > lo)
        step_one<Dir>(s, hi, D, true, front);
    return front;
}

// The same level, computed direction by direction without overlap tests.
// Within a level every forward step reads only reaches of the level before
// (diagonals of the other parity), and so does every backward step, so the
// new reaches do not depend on the order. The order matters only for which
// overlap is met first; so the level is kept only when no overlap is
// possible in any order, and otherwise put back as it was for exact_level.
// Needs D >= 1, when both visited ranges are [min, max] of their steps.
template <class Reach> [[gnu::always_inline]] inline bool batched_level(SearchOf<Reach>& s, int D)
{
    // Forward diagonals of this level: parity of D, within [-D, D] and [-P, Q].
    int f_lo = -D, f_hi = D;
    if (f_lo < -s.P)
        f_lo = -s.P + ((D - s.P) & 1);
    if (f_hi > s.Q)
        f_hi = s.Q - ((D - s.Q) & 1);
    // Backward steps of this level run on r = k + delta for the same k.
    int r_lo = -D + s.delta, r_hi = D + s.delta;
    if (r_lo < -s.P)
        r_lo = -s.P + ((r_lo + s.P) & 1);
    if (r_hi > s.Q)
        r_hi = s.Q - ((r_hi - s.Q) & 1);

    // The kernel of this level: a narrow one takes the AVX2 blocks.
    const Kernel kernel = s.kernel == Kernel::avx512 && (f_hi - f_lo) / 2 + 1 < s.avx512_min_diagonals
                              ? Kernel::avx2
                              : s.kernel;
    if (kernel == Kernel::plain)
        platform::note_kernel(KernelSite::search, Kernel::plain);
    int f_slid = -FRONT_UNSET, b_slid = FRONT_UNSET;
    if (f_lo <= f_hi)
        f_slid = pass<ForwardOf<Reach>>(s, kernel, D, f_lo, f_hi);
    if (r_lo <= r_hi)
        b_slid = pass<BackwardOf<Reach>>(s, kernel, D, r_lo, r_hi);
    s.f_front = std::max(s.f_front + 1, f_slid);
    s.b_front = std::min(s.b_front - 1, b_slid);

    // A forward test on k compares with BV[k] as it was before the level
    // (when k was visited before) or as this level's backward step leaves it;
    // a backward test on r with FV[r] before or after. If none of these can
    // meet, no order of the steps finds an overlap at this level.
    auto meets = [&](const Reach* X, const Reach* Y, int set_lo, int set_hi, int lo, int hi) {
        // t runs over the set's diagonals (set_lo, set_lo + 2, ...) within [lo, hi].
        int from = std::max(set_lo, lo);
        from += (from - set_lo) & 1;
        const int to = std::min(set_hi, hi);
        if (from > to)
            return false;
#if defined(__x86_64__)
        if constexpr (std::is_same_v<Reach, int16_t>) {
            if (kernel == Kernel::avx512 && avx512::any_reach_meets_blocks(X, Y, from, to))
                return true;
            if (kernel >= Kernel::avx2 && avx2::any_reach_meets_blocks(X, Y, from, to))
                return true;
        }
#endif
        return any_reach_meets(X, Y, from, to);
    };
    //
    // When the two directions' diagonals have different parities, neither
    // pass wrote a diagonal the other direction's tests read, so FV and BV
    // hold what every test compares with. When they share a parity, every
    // diagonal a test reads as it was before the level lies in the other
    // direction's diagonals of this level (visited ranges only grow, within
    // [-D, D] around their centre and [-P, Q]), so UF and UB hold it.
    const bool same_parity = ((r_lo - f_lo) & 1) == 0;
    const Reach* old_f = same_parity ? s.UF : s.FV;
    const Reach* old_b = same_parity ? s.UB : s.BV;
    if (s.f_front >= s.b_front &&
        (meets(s.FV, old_b, f_lo, f_hi, s.lo_b, s.hi_b) || meets(old_f, s.BV, r_lo, r_hi, s.lo_f, s.hi_f) ||
         (same_parity && meets(s.FV, s.BV, f_lo, f_hi, r_lo, r_hi)))) {
        restore_reaches(s.FV, s.UF, f_lo, f_hi, kernel);
        restore_reaches(s.BV, s.UB, r_lo, r_hi, kernel);
        return false;
    }
    if (f_lo <= f_hi) {
        s.lo_f = std::min(s.lo_f, f_lo);
        s.hi_f = std::max(s.hi_f, f_hi);
    }
    if (r_lo <= r_hi) {
        s.lo_b = std::min(s.lo_b, r_lo);
        s.hi_b = std::max(s.hi_b, r_hi);
    }
    count_steps(s, D + 1);
    return true;
}

} // namespace compare::search
