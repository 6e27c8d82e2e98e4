#include "compare/match_marking.h"

#include "compare/script_writer.h"

namespace compare {

void realign(std::vector<uint8_t>& flags_vec, std::span<const LineHash> table_vec, const LoadedInput* input,
             int first, int last)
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
        if (table[s] == table[i] && (!input || lines::same_line(*input, s, *input, i))) {
            flags[i] = 1;
            flags[s] = 0;
        }
    }
}

namespace {

// Writes a settled run of n pairs (a, b), n >= 0, splitting it at every pair
// whose lines differ (two lines that only share a hash): the gap that such a
// pair leaves is written as a change by the next piece, or here when the run
// ends both files.
void emit_checked_run(ScriptWriter& writer, const LineTables& tables, int a, int b, int n)
{
    int start = 0;
    for (int k = 0; k < n; ++k) {
        // Most pairs are the same bytes: a stretch of them is compared at once.
        k += lines::identical_lines(*tables.input_a, a + k, *tables.input_b, b + k, n - k);
        if (k == n)
            break;
        if (tables.same_pair(a + k, b + k))
            continue;
        if (k > start)
            emit_hunk(writer, tables, a + start, b + start, k - start);
        start = k + 1;
    }
    if (start < n || n == 0)
        emit_hunk(writer, tables, a + start, b + start, n - start);
    else if (a + n > tables.n && b + n > tables.m)
        emit_hunk(writer, tables, a + n, b + n, 0);
}

} // namespace

void mark_matches(MatchMarks& marks, const LineTables& tables, ScriptWriter& writer, int a, int b, int n)
{
    const int N = tables.n;
    const int M = tables.m;
    if (n <= 0 && (a < N || b < M))
        return;
    const int end_a = a + n - 1;
    const int end_b = b + n - 1;
    uint8_t* fa = marks.flags_a.data();
    uint8_t* fb = marks.flags_b.data();

    for (int i = marks.marked_end_a + 1; i < a; ++i)
        fa[i] = 0;
    for (int j = marks.marked_end_b + 1; j < b; ++j)
        fb[j] = 0;
    for (int i = a; i <= end_a; ++i)
        fa[i] = 1;
    for (int j = b; j <= end_b; ++j)
        fb[j] = 1;
    marks.marked_end_a = end_a;
    marks.marked_end_b = end_b;

    realign(marks.flags_a, tables.table_a, tables.input_a, marks.settled_end_a + 1, end_a);
    realign(marks.flags_b, tables.table_b, tables.input_b, marks.settled_end_b + 1, end_b);

    // The settle point lies just before the last run of pairs of the pending
    // stretch: that run and the unmatched lines after it may still move.
    int sa, sb;
    if (end_a >= N && end_b >= M) {
        sa = N;
        sb = M;
    } else {
        sa = end_a;
        while (sa > marks.settled_end_a && fa[sa] == 0)
            --sa;
        sb = end_b;
        while (sb > marks.settled_end_b && fb[sb] == 0)
            --sb;
        while (sa > marks.settled_end_a && sb > marks.settled_end_b && fa[sa] == 1 && fb[sb] == 1) {
            --sa;
            --sb;
        }
    }

    int i = marks.settled_end_a + 1;
    int j = marks.settled_end_b + 1;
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
        emit_checked_run(writer, tables, run_a, run_b, i - run_a);
        // The settled part holds as many common lines in each file, so every
        // pass moves on; stop rather than loop should that ever not hold.
        if (i == run_a && j == run_b && (i <= sa || j <= sb))
            break;
    }
    marks.settled_end_a = sa;
    marks.settled_end_b = sb;
}

} // namespace compare
