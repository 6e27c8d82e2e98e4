// A level of a search taken a direction at a time: each direction's
// pass over its diagonals, in vector blocks where the processor allows, and
// the test that keeps the level only when no order of its steps could have
// met (the argument is in edit_search.cpp).
#include "compare/batched_levels.h"

namespace compare::search {

namespace {

using platform::Kernel;
using platform::KernelSite;

// Whether some t in lo, lo + 2, ... up to hi has X[t] >= Y[t].
template <class Reach> bool any_reach_meets(const Reach* X, const Reach* Y, int lo, int hi)
{
    bool met = false;
    for (int t = lo; t <= hi; t += 2)
        met |= X[t] >= Y[t];
    return met;
}

// Puts back the reaches a level replaced: V[t] = U[t] for t = lo, lo + 2,
// ... up to hi.
template <class Reach> void restore_reaches(Reach* V, const Reach* U, int lo, int hi, Kernel kernel)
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
template <class Dir> int pass(const typename Dir::S& s, Kernel kernel, int D, int lo, int hi)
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

} // namespace

// The same level, computed direction by direction without overlap tests.
// Within a level every forward step reads only reaches of the level before
// (diagonals of the other parity), and so does every backward step, so the
// new reaches do not depend on the order. The order matters only for which
// overlap is met first; so the level is kept only when no overlap is
// possible in any order, and otherwise put back as it was for exact_level.
// Needs D >= 1, when both visited ranges are [min, max] of their steps.
template <class Reach> bool batched_level(SearchOf<Reach>& s, int D)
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

template bool batched_level(Search& s, int D);
template bool batched_level(WideSearch& s, int D);

} // namespace compare::search
