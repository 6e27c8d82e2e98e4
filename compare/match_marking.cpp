#include "compare/match_marking.h"

#include "compare/diff_writer.h"

namespace compare {

void realign(std::vector<uint8_t>& flags_vec, const std::vector<LineHash>& table_vec, int first, int last)
{
    uint8_t* flags = flags_vec.data();
    const LineHash* table = table_vec.data();
    int s = first;
    while (s <= last && flags[s] == 1)
        ++s;
    for (int i = s; i < last; ++i) {
        if (flags[i] != 0)
            continue;
        if (s < i)
            s = i;
        while (s <= last && flags[s] == 0)
            ++s;
        if (s > last)
            return;
        if (table[s] == table[i]) {
            flags[i] = 1;
            flags[s] = 0;
        }
    }
}

void mark_matches(CompareContext& ctx, int a, int b, int n)
{
    const int N = ctx.n;
    const int M = ctx.m;
    if (n <= 0 && (a < N || b < M))
        return;
    const int end_a = a + n - 1;
    const int end_b = b + n - 1;
    uint8_t* fa = ctx.flags_a.data();
    uint8_t* fb = ctx.flags_b.data();

    for (int i = ctx.marked_end_a + 1; i < a; ++i)
        fa[i] = 0;
    for (int j = ctx.marked_end_b + 1; j < b; ++j)
        fb[j] = 0;
    for (int i = a; i <= end_a; ++i)
        fa[i] = 1;
    for (int j = b; j <= end_b; ++j)
        fb[j] = 1;
    ctx.marked_end_a = end_a;
    ctx.marked_end_b = end_b;

    realign(ctx.flags_a, ctx.table_a, ctx.settled_end_a + 1, end_a);
    realign(ctx.flags_b, ctx.table_b, ctx.settled_end_b + 1, end_b);

    // The settle point lies just before the last run of pairs of the pending
    // stretch: that run and the unmatched lines after it may still move.
    int sa, sb;
    if (end_a >= N && end_b >= M) {
        sa = N;
        sb = M;
    } else {
        sa = end_a;
        while (sa > ctx.settled_end_a && fa[sa] == 0)
            --sa;
        sb = end_b;
        while (sb > ctx.settled_end_b && fb[sb] == 0)
            --sb;
        while (sa > ctx.settled_end_a && sb > ctx.settled_end_b && fa[sa] == 1 && fb[sb] == 1) {
            --sa;
            --sb;
        }
    }

    int i = ctx.settled_end_a + 1;
    int j = ctx.settled_end_b + 1;
    while (i <= sa || j <= sb) {
        while (i <= sa && fa[i] == 0)
            ++i;
        while (j <= sb && fb[j] == 0)
            ++j;
        const int run_a = i, run_b = j;
        while (i <= sa && j <= sb && fa[i] == 1 && fb[j] == 1) {
            ++i;
            ++j;
        }
        emit_hunk(ctx, run_a, run_b, i - run_a);
        // The settled part holds as many common lines in each file, so every
        // pass moves on; stop rather than loop should that ever not hold.
        if (i == run_a && j == run_b && (i <= sa || j <= sb))
            break;
    }
    ctx.settled_end_a = sa;
    ctx.settled_end_b = sb;
}

} // namespace compare
