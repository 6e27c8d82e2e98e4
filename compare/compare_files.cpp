#include "compare/compare_files.h"

#include "compare/background.h"
#include "compare/compare_context.h"
#include "compare/diff_writer.h"
#include "compare/edit_search.h"
#include "compare/line_table.h"
#include "compare/match_marking.h"
#include "driver/status_line.h"
#include "platform/interrupt.h"
#include "platform/run_error.h"

#include <cstdio>
#include <memory>
#include <new>

namespace compare {

namespace {

template <typename T> bool allocate(std::vector<T>& v, std::size_t n)
{
    try {
        v.assign(n, 0);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The origfile's table from the run's previous comparison.
LoadedTable g_last_origfile;

// Sizes the match flags and the diagonal vectors for ctx.n and ctx.m.
bool allocate_search_state(CompareContext& ctx)
{
    bool ok = allocate(ctx.flags_a, static_cast<std::size_t>(ctx.n + 2));
    ok = allocate(ctx.flags_b, static_cast<std::size_t>(ctx.m + 2)) && ok;
    return allocate_diagonals(ctx) && ok;
}

// The lengths of the common start and, short of it, the common end.
int common_prefix(const CompareContext& ctx)
{
    int p = 0;
    while (p < ctx.n && p < ctx.m && ctx.table_a[p + 1] == ctx.table_b[p + 1])
        ++p;
    return p;
}

int common_suffix(const CompareContext& ctx, int p)
{
    int s = 0;
    while (ctx.n - s > p && ctx.m - s > p && ctx.table_a[ctx.n - s] == ctx.table_b[ctx.m - s])
        ++s;
    return s;
}

} // namespace

bool allocate_diagonals(CompareContext& ctx)
{
    const std::size_t diagonals = static_cast<std::size_t>(ctx.n + ctx.m + 3);
    if (!ctx.diagonal_store.allocate(4 * diagonals * sizeof(int16_t)))
        return false;
    int16_t* base = static_cast<int16_t*>(ctx.diagonal_store.data());
    const std::size_t zero = static_cast<std::size_t>(ctx.n + 1);
    ctx.fv = base + zero;
    ctx.bv = base + diagonals + zero;
    ctx.level_f = base + 2 * diagonals + zero;
    ctx.level_b = base + 3 * diagonals + zero;
    return true;
}

void record_comparison_runs(CompareContext& ctx, const std::string& origfile, const std::string& modified,
                            std::vector<MatchRun>& runs)
{
    ctx.classes = char_class_table();
    ctx.n = load_line_table(origfile, ctx.table_a, ctx.classes);
    ctx.m = load_line_table(modified, ctx.table_b, ctx.line_ends_b, ctx.classes);
    // The worker marks nothing, so it needs no match flags.
    if (!allocate_diagonals(ctx))
        abandon_background();
    const int p = common_prefix(ctx);
    const int s = common_suffix(ctx, p);
    ctx.recorded_runs = &runs;
    subdivide(ctx, p, p, ctx.n - s, ctx.m - s);
}

void compare_files(const std::string& origfile, const std::string& modified, const std::string& diff_path)
{
    auto owned = std::make_unique<CompareContext>();
    CompareContext& ctx = *owned;
    ctx.classes = char_class_table();
    ctx.modified_path = modified;

    if (!ctx.diff_stream.create(diff_path))
        platform::fatal_error("couldn't create difference file %s", diff_path.c_str());

    std::vector<MatchRun> runs;
    const bool ahead = take_background_comparison(origfile, modified, ctx, runs);
    if (ahead) {
        driver::show_status("Reading file " + origfile);
        driver::show_status("Reading file " + modified);
    } else {
        ctx.n = load_line_table_reusing(origfile, ctx.table_a, ctx.classes, g_last_origfile);
        ctx.m = load_line_table(modified, ctx.table_b, ctx.line_ends_b, ctx.classes);
    }
    const int N = ctx.n;
    const int M = ctx.m;

    if (!allocate_search_state(ctx))
        platform::fatal_error("not enough memory to process files");

    ctx.marked_end_a = ctx.marked_end_b = 0;
    ctx.settled_end_a = ctx.settled_end_b = 0;

    if (!ctx.rereader.open_read(modified))
        platform::fatal_error("couldn't open file %s", modified.c_str());
    ctx.reread_count = 0;

    driver::show_status("");
    driver::show_status("Comparing files " + origfile + " and " + modified);

    const int p = common_prefix(ctx);
    emit_hunk(ctx, 0, 0, -1);
    mark_matches(ctx, 1, 1, p);

    const int s = common_suffix(ctx, p);
    if (ahead) {
        for (const MatchRun& run : runs) {
            mark_matches(ctx, run.a, run.b, run.n);
            platform::poll_break();
        }
    } else {
        subdivide(ctx, p, p, N - s, M - s);
    }
    mark_matches(ctx, N - s + 1, M - s + 1, s);

    char end_record[40];
    int length = std::snprintf(end_record, sizeof end_record, "%d,0,0\r\n", N);
    write_diff_text(ctx, std::string_view(end_record, static_cast<std::size_t>(length)));
    write_diff_text(ctx, "===\r\n");

    driver::show_status("");

    bool closed = ctx.rereader.close();
    closed = ctx.diff_stream.close() && closed;
    if (!closed)
        platform::fatal_error("output failed, disk probably full");
}

} // namespace compare
