#include "compare/edit_search.h"

#include "compare/match_marking.h"
#include "platform/interrupt.h"

#include <algorithm>

namespace compare {

namespace {

int g_search_poll_counter = 0;  // shared by every search of the run
uint64_t g_search_steps = 0;

// Widens a visited range [lo, hi] by diagonal k; a range starts empty with
// hi = -32768, so the first step makes it [k, k].
inline void widen(int& lo, int& hi, int k)
{
    if (k < lo)
        lo = k;
    else if (k > hi)
        hi = k;
}

}  // namespace

uint64_t search_step_count()
{
    return g_search_steps;
}

Snake find_middle_snake(CompareContext& ctx, int a, int b, int c, int d)
{
    if (c == a || d == b)
        return Snake{(a + c) / 2, (b + d) / 2, (a + c) / 2, (b + d) / 2};

    const LineHash* A = ctx.table_a.data();
    const LineHash* B = ctx.table_b.data();
    int16_t* FV = ctx.fv;
    int16_t* BV = ctx.bv;
    const int P = c - a;
    const int Q = d - b;
    const int delta = Q - P;
    const int offset = b - a;  // j = i + k + offset on diagonal k

    FV[1] = static_cast<int16_t>(a - 1);
    BV[delta + 1] = static_cast<int16_t>(c);
    int lo_f = 0, hi_f = -32768, lo_b = delta, hi_b = -32768;

    const int max_level = std::max(P, Q) + 1;
    for (int D = 0; D <= max_level; ++D) {
        for (int k = -D; k <= D; k += 2) {
            ++g_search_steps;
            if (++g_search_poll_counter > SEARCH_POLL_STEPS) {
                platform::poll_break();
                g_search_poll_counter = 0;
            }

            if (k >= -P && k <= Q) {
                // Forward step on diagonal k; equal reaches favour deletion.
                int i;
                if (k == -D || k == -P)
                    i = FV[k + 1] + 1;
                else if (k == D || k == Q)
                    i = FV[k - 1];
                else if (FV[k + 1] >= FV[k - 1])
                    i = FV[k + 1] + 1;
                else
                    i = FV[k - 1];
                int j = i + k + offset;
                const int start_i = i;
                while (i < c && j < d && A[i + 1] == B[j + 1]) {
                    ++i;
                    ++j;
                }
                FV[k] = static_cast<int16_t>(i);
                widen(lo_f, hi_f, k);
                if (k >= lo_b && k <= hi_b && i >= BV[k]) {
                    int x = start_i, y = start_i + k + offset;
                    while (x > a && y > b && A[x] == B[y]) {
                        --x;
                        --y;
                    }
                    return Snake{x, y, i, j};
                }
            }

            const int r = k + delta;
            if (r >= -P && r <= Q) {
                // Backward step on diagonal r; equal reaches favour the step
                // back over an origfile line.
                int i;
                if (k == -D || r == -P)
                    i = BV[r + 1];
                else if (k == D || r == Q)
                    i = BV[r - 1] - 1;
                else if (BV[r + 1] < BV[r - 1])
                    i = BV[r + 1];
                else
                    i = BV[r - 1] - 1;
                int j = i + r + offset;
                const int start_i = i;
                while (i > a && j > b && A[i] == B[j]) {
                    --i;
                    --j;
                }
                BV[r] = static_cast<int16_t>(i);
                widen(lo_b, hi_b, r);
                if (r >= lo_f && r <= hi_f && FV[r] >= i) {
                    int u = start_i, v = start_i + r + offset;
                    while (u < c && v < d && A[u + 1] == B[v + 1]) {
                        ++u;
                        ++v;
                    }
                    return Snake{i, j, u, v};
                }
            }
        }
    }
    // Not reached for a box with both sides non-empty: the searches always
    // meet by level ceil(S / 2). An empty snake at the start keeps the
    // recursion finite should that ever fail.
    return Snake{a, b, a, b};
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
