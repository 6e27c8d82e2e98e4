#include "compare/edit_search.h"

#include "compare/match_marking.h"
#include "platform/interrupt.h"

#include <algorithm>

namespace compare {

namespace {

int g_search_poll_counter = 0;  // shared by every search of the run
uint64_t g_search_steps = 0;
bool g_batch_levels = true;

// One middle-snake search: the box, its tables and vectors, and the visited
// ranges of both directions.
struct Search {
    const LineHash* A;
    const LineHash* B;
    int16_t* FV;
    int16_t* BV;
    int16_t* LF;  // a level's forward reaches before they are committed
    int16_t* LB;
    int a, b, c, d;
    int P, Q, delta, offset;  // j = i + k + offset on diagonal k
    int lo_f, hi_f, lo_b, hi_b;
};

// Widens a visited range [lo, hi] by diagonal k; a range starts empty with
// hi = -32768, so the first step makes it [k, k].
inline void widen(int& lo, int& hi, int k)
{
    if (k < lo)
        lo = k;
    else if (k > hi)
        hi = k;
}

// Counts the steps of a level for the interruption poll: one poll on every
// 5001st step, counted across all searches.
inline void count_steps(int steps)
{
    g_search_steps += static_cast<uint64_t>(steps);
    g_search_poll_counter += steps;
    while (g_search_poll_counter > SEARCH_POLL_STEPS) {
        platform::poll_break();
        g_search_poll_counter -= SEARCH_POLL_STEPS + 1;
    }
}

// The furthest i reached by sliding forward from (i, j) over equal pairs.
// Points just outside the box (from the forced edge steps) do not slide.
inline int slide_forward(const Search& s, int i, int j)
{
    const int n = std::min(s.c - i, s.d - j);
    const LineHash* pa = s.A + i + 1;
    const LineHash* pb = s.B + j + 1;
    int t = 0;
    while (t < n && pa[t] == pb[t])
        ++t;
    return i + t;
}

inline int slide_backward(const Search& s, int i, int j)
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
inline int forward_start(const Search& s, int k, int D)
{
    const int16_t* FV = s.FV;
    if (k == -D || k == -s.P)
        return FV[k + 1] + 1;
    if (k == D || k == s.Q)
        return FV[k - 1];
    return FV[k + 1] >= FV[k - 1] ? FV[k + 1] + 1 : FV[k - 1];
}

// Start point of the backward step on diagonal r = k + delta at level D;
// equal reaches favour the step back over an origfile line.
inline int backward_start(const Search& s, int k, int r, int D)
{
    const int16_t* BV = s.BV;
    if (k == -D || r == -s.P)
        return BV[r + 1];
    if (k == D || r == s.Q)
        return BV[r - 1] - 1;
    return BV[r + 1] < BV[r - 1] ? BV[r + 1] : BV[r - 1] - 1;
}

// One level in the exact order: for each k, the forward step on k, then the
// backward step on k + delta, each followed by its overlap test against the
// other direction's visited range as it stands. True when they met.
bool exact_level(Search& s, int D, Snake& snake)
{
    for (int k = -D; k <= D; k += 2) {
        count_steps(1);
        if (k >= -s.P && k <= s.Q) {
            const int start = forward_start(s, k, D);
            const int i = slide_forward(s, start, start + k + s.offset);
            s.FV[k] = static_cast<int16_t>(i);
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
            s.BV[r] = static_cast<int16_t>(i);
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

// The same level, computed direction by direction without overlap tests.
// Within a level every forward step reads only reaches of the level before
// (diagonals of the other parity), and so does every backward step, so the
// new reaches do not depend on the order. The order matters only for which
// overlap is met first; so the level is committed only when no overlap is
// possible in any order, and otherwise left untouched for exact_level.
// Needs D >= 1, when both visited ranges are [min, max] of their steps.
bool batched_level(Search& s, int D)
{
    // Forward diagonals of this level: parity of D, within [-D, D] and [-P, Q].
    int f_lo = -D, f_hi = D;
    if (f_lo < -s.P)
        f_lo = -s.P + ((D - s.P) & 1);
    if (f_hi > s.Q)
        f_hi = s.Q - ((D - s.Q) & 1);
    // Backward steps of this level run on r = k + delta for the same k.
    int b_lo = -D, b_hi = D;
    if (b_lo + s.delta < -s.P)
        b_lo = -s.P - s.delta + ((D - s.P - s.delta) & 1);
    if (b_hi + s.delta > s.Q)
        b_hi = s.Q - s.delta - ((D - s.Q + s.delta) & 1);
    const int r_lo = b_lo + s.delta, r_hi = b_hi + s.delta;

    for (int k = f_lo; k <= f_hi; k += 2) {
        const int start = forward_start(s, k, D);
        s.LF[k] = static_cast<int16_t>(slide_forward(s, start, start + k + s.offset));
    }
    for (int k = b_lo; k <= b_hi; k += 2) {
        const int r = k + s.delta;
        const int start = backward_start(s, k, r, D);
        s.LB[r] = static_cast<int16_t>(slide_backward(s, start, start + r + s.offset));
    }

    // Ranges after the level; every test of the exact order uses a sub-range.
    const int lo_f = f_lo <= f_hi ? std::min(s.lo_f, f_lo) : s.lo_f;
    const int hi_f = f_lo <= f_hi ? std::max(s.hi_f, f_hi) : s.hi_f;
    const int lo_b = r_lo <= r_hi ? std::min(s.lo_b, r_lo) : s.lo_b;
    const int hi_b = r_lo <= r_hi ? std::max(s.hi_b, r_hi) : s.hi_b;
    // A forward test on k compares with BV[k] as before the level or as this
    // level's backward step left it; a backward test on r with FV[r] as
    // before or after. Any of these meeting makes an overlap possible.
    for (int k = std::max(f_lo, lo_b); k <= std::min(f_hi, hi_b); ++k) {
        if (((k - f_lo) & 1) != 0)
            continue;
        if (k >= s.lo_b && k <= s.hi_b && s.LF[k] >= s.BV[k])
            return false;
        if (k >= r_lo && k <= r_hi && ((k - r_lo) & 1) == 0 && s.LF[k] >= s.LB[k])
            return false;
    }
    for (int r = std::max(r_lo, lo_f); r <= std::min(r_hi, hi_f); ++r) {
        if (((r - r_lo) & 1) != 0)
            continue;
        if (r >= s.lo_f && r <= s.hi_f && s.FV[r] >= s.LB[r])
            return false;
        if (r >= f_lo && r <= f_hi && ((r - f_lo) & 1) == 0 && s.LF[r] >= s.LB[r])
            return false;
    }

    for (int k = f_lo; k <= f_hi; k += 2)
        s.FV[k] = s.LF[k];
    for (int r = r_lo; r <= r_hi; r += 2)
        s.BV[r] = s.LB[r];
    s.lo_f = lo_f;
    s.hi_f = hi_f;
    s.lo_b = lo_b;
    s.hi_b = hi_b;
    count_steps(D + 1);
    return true;
}

}  // namespace

uint64_t search_step_count()
{
    return g_search_steps;
}

void set_search_batching(bool on)
{
    g_batch_levels = on;
}

Snake find_middle_snake(CompareContext& ctx, int a, int b, int c, int d)
{
    if (c == a || d == b)
        return Snake{(a + c) / 2, (b + d) / 2, (a + c) / 2, (b + d) / 2};

    Search s;
    s.A = ctx.table_a.data();
    s.B = ctx.table_b.data();
    s.FV = ctx.fv;
    s.BV = ctx.bv;
    s.LF = ctx.level_f;
    s.LB = ctx.level_b;
    s.a = a;
    s.b = b;
    s.c = c;
    s.d = d;
    s.P = c - a;
    s.Q = d - b;
    s.delta = s.Q - s.P;
    s.offset = b - a;
    s.FV[1] = static_cast<int16_t>(a - 1);
    s.BV[s.delta + 1] = static_cast<int16_t>(c);
    s.lo_f = 0;
    s.hi_f = -32768;
    s.lo_b = s.delta;
    s.hi_b = -32768;

    Snake snake{a, b, a, b};
    const int max_level = std::max(s.P, s.Q) + 1;
    for (int D = 0; D <= max_level; ++D) {
        if (D >= 1 && g_batch_levels && batched_level(s, D))
            continue;
        if (exact_level(s, D, snake))
            return snake;
    }
    // Not reached for a box with both sides non-empty: the searches always
    // meet by level ceil(S / 2). An empty snake at the start keeps the
    // recursion finite should that ever fail.
    return snake;
}

void subdivide(CompareContext& ctx, int a, int b, int c, int d)
{
    if (c - a + 1 <= 0 || d - b + 1 <= 0)
        return;
    Snake s = find_middle_snake(ctx, a, b, c, d);
    if ((s.x == a && s.y == b) || (s.u == c && s.v == d)) {
        mark_matches(ctx, s.x + 1, s.y + 1, s.u - s.x);
        return;
    }
    subdivide(ctx, a, b, s.x, s.y);
    mark_matches(ctx, s.x + 1, s.y + 1, s.u - s.x);
    subdivide(ctx, s.u, s.v, c, d);
}

}  // namespace compare
