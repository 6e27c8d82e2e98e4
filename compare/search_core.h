// The state of one middle-snake search and the steps every way of taking its
// levels shares: the start rules, the slides, the step count and the level
// in the exact order. The reaches are 16-bit for inputs within MAX_LINES
// (the fast path, whose vector blocks hold sixteen or thirty-two of them in
// a register) and 32-bit for larger inputs; one template serves both, so
// both take every step by the same rules.
#pragma once

#include "compare/edit_search.h"
#include "platform/progress.h"
#include "platform/run_options.h"

#include <algorithm>
#include <cstdint>

namespace compare::search {

// Shared by every search of the thread: the run's own, or a helper's.
extern constinit thread_local int t_search_poll_counter;
extern constinit thread_local uint64_t t_search_steps;

// Throws SearchBudgetExceeded (kept out of line, off the search's path).
[[noreturn]] void budget_exceeded();

// One middle-snake search: the box, its tables and vectors, and the visited
// ranges of both directions.
template <class Reach> struct SearchOf {
    const LineHash* A;
    const LineHash* B;
    Reach* FV;
    Reach* BV;
    // A batched level writes its reaches into FV and BV in place and keeps
    // the reaches they replace here, so that a level which may meet can be
    // put back and redone in the exact order (16-bit searches only).
    Reach* UF;
    Reach* UB;
    int n, m; // the tables' last entries
    int a, b, c, d;
    int P, Q, delta, offset; // j = i + k + offset on diagonal k
    int lo_f, hi_f, lo_b, hi_b;
    // Bounds on how far the fronts have come, as i + j less a constant:
    // every forward reach written has 2i + k <= f_front and every backward
    // one 2i + r >= b_front. On one diagonal the reaches meet exactly when
    // the forward one has come as far as the backward one, so while
    // f_front < b_front no overlap test can succeed.
    int f_front, b_front;
    platform::Kernel kernel;  // of the batched levels
    int avx512_min_diagonals; // narrower levels take the AVX2 blocks
    bool windows;             // vector blocks may read lines as windows
    platform::Progress* progress;
    // The thread's step count past which the search gives up (the budget).
    uint64_t step_limit;
};

using Search = SearchOf<int16_t>;
using WideSearch = SearchOf<int32_t>;

constexpr int FRONT_UNSET = 1 << 30;
// The upper end of a visited range that is still empty: below every
// diagonal of either width.
constexpr int EMPTY_RANGE_HI = -FRONT_UNSET;

// Widens a visited range [lo, hi] by diagonal k; a range starts empty with
// hi = EMPTY_RANGE_HI, so the first step makes it [k, k].
inline void widen(int& lo, int& hi, int k)
{
    if (k < lo)
        lo = k;
    else if (k > hi)
        hi = k;
}

// Counts the steps of a level for the caller's poll: one poll on every
// 5001st step, counted across all searches of the thread. The budget is
// looked at with the poll, so it costs the steps nothing.
template <class S> inline void count_steps(const S& s, int steps)
{
    t_search_steps += static_cast<uint64_t>(steps);
    t_search_poll_counter += steps;
    while (t_search_poll_counter > SEARCH_POLL_STEPS) {
        s.progress->search_poll();
        t_search_poll_counter -= SEARCH_POLL_STEPS + 1;
        if (t_search_steps > s.step_limit)
            budget_exceeded();
    }
}

// The furthest i reached by sliding forward from (i, j) over equal pairs.
// Points just outside the box (from the forced edge steps) do not slide.
template <class S> inline int slide_forward(const S& s, int i, int j)
{
    const int n = std::min(s.c - i, s.d - j);
    const LineHash* pa = s.A + i + 1;
    const LineHash* pb = s.B + j + 1;
    int t = 0;
    while (t < n && pa[t] == pb[t])
        ++t;
    return i + t;
}

template <class S> inline int slide_backward(const S& s, int i, int j)
{
    const int n = std::min(i - s.a, j - s.b);
    const LineHash* pa = s.A + i;
    const LineHash* pb = s.B + j;
    int t = 0;
    while (t < n && pa[-t] == pb[-t])
        ++t;
    return i - t;
}

// Start point of the forward step on diagonal k at level D; equal reaches
// favour the deletion step.
template <class S> inline int forward_start(const S& s, int k, int D)
{
    const auto* FV = s.FV;
    if (k == -D || k == -s.P)
        return FV[k + 1] + 1;
    if (k == D || k == s.Q)
        return FV[k - 1];
    return FV[k + 1] >= FV[k - 1] ? FV[k + 1] + 1 : FV[k - 1];
}

// Start point of the backward step on diagonal r = k + delta at level D;
// equal reaches favour the step back over an origfile line.
template <class S> inline int backward_start(const S& s, int k, int r, int D)
{
    const auto* BV = s.BV;
    if (k == -D || r == -s.P)
        return BV[r + 1];
    if (k == D || r == s.Q)
        return BV[r - 1] - 1;
    return BV[r + 1] < BV[r - 1] ? BV[r + 1] : BV[r - 1] - 1;
}

// One level in the exact order: for each k, the forward step on k, then the
// backward step on k + delta, each followed by its overlap test against the
// other direction's visited range as it stands. True when they met.
template <class Reach> [[gnu::always_inline]] inline bool exact_level(SearchOf<Reach>& s, int D, Snake& snake)
{
    for (int k = -D; k <= D; k += 2) {
        count_steps(s, 1);
        if (k >= -s.P && k <= s.Q) {
            const int start = forward_start(s, k, D);
            const int i = slide_forward(s, start, start + k + s.offset);
            s.FV[k] = static_cast<Reach>(i);
            s.f_front = std::max(s.f_front, 2 * i + k);
            widen(s.lo_f, s.hi_f, k);
            if (k >= s.lo_b && k <= s.hi_b && i >= s.BV[k]) {
                // The snake ends here; extend its start back over the whole run.
                int x = start, y = start + k + s.offset;
                while (x > s.a && y > s.b && s.A[x] == s.B[y]) {
                    --x;
                    --y;
                }
                snake = Snake{x, y, i, i + k + s.offset};
                return true;
            }
        }
        const int r = k + s.delta;
        if (r >= -s.P && r <= s.Q) {
            const int start = backward_start(s, k, r, D);
            const int i = slide_backward(s, start, start + r + s.offset);
            s.BV[r] = static_cast<Reach>(i);
            s.b_front = std::min(s.b_front, 2 * i + r);
            widen(s.lo_b, s.hi_b, r);
            if (r >= s.lo_f && r <= s.hi_f && s.FV[r] >= i) {
                int u = start, v = start + r + s.offset;
                while (u < s.c && v < s.d && s.A[u + 1] == s.B[v + 1]) {
                    ++u;
                    ++v;
                }
                snake = Snake{i, i + r + s.offset, u, v};
                return true;
            }
        }
    }
    return false;
}

} // namespace compare::search
