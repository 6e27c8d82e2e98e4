#include "compare/compare_files.h"

#include "compare/background.h"
#include "compare/compare_context.h"
#include "compare/diff_writer.h"
#include "compare/edit_search.h"
#include "compare/line_table.h"
#include "compare/match_marking.h"
#include "control/error_exit.h"
#include "control/status_line.h"
#include "platform/interrupt.h"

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

// The working state of one comparison, in the parts its stages take.
struct CompareContext {
    LineTables tables;
    SearchSpace space;
    MatchMarks marks;
    DiffWriter writer;
};

// Sizes the match flags and the diagonal vectors for the tables' lines.
bool allocate_search_state(CompareContext& ctx)
{
    bool ok = allocate(ctx.marks.flags_a, static_cast<std::size_t>(ctx.tables.n + 2));
    ok = allocate(ctx.marks.flags_b, static_cast<std::size_t>(ctx.tables.m + 2)) && ok;
    return allocate_diagonals(ctx.space, ctx.tables.n, ctx.tables.m) && ok;
}

// The lengths of the common start and, short of it, the common end.
int common_prefix(const LineTables& t)
{
    int p = 0;
    while (p < t.n && p < t.m && t.table_a[p + 1] == t.table_b[p + 1])
        ++p;
    return p;
}

int common_suffix(const LineTables& t, int p)
{
    int s = 0;
    while (t.n - s > p && t.m - s > p && t.table_a[t.n - s] == t.table_b[t.m - s])
        ++s;
    return s;
}

} // namespace

void record_comparison_runs(LineTables& tables, const std::string& origfile, const std::string& modified,
                            std::vector<MatchRun>& runs)
{
    const CharClassTable classes = char_class_table();
    tables.n = load_line_table(origfile, tables.table_a, tables.line_ends_a, classes);
    tables.m = load_line_table(modified, tables.table_b, tables.line_ends_b, classes);
    // The worker marks nothing, so it needs no match flags.
    SearchSpace space;
    if (!allocate_diagonals(space, tables.n, tables.m))
        abandon_background();
    const int p = common_prefix(tables);
    const int s = common_suffix(tables, p);
    RunRecorder recorder(runs);
    subdivide(tables, space, recorder, p, p, tables.n - s, tables.m - s);
}

void compare_files(const std::string& origfile, const std::string& modified, const std::string& diff_path,
                   std::vector<uint32_t>* origfile_line_ends)
{
    auto owned = std::make_unique<CompareContext>();
    CompareContext& ctx = *owned;
    LineTables& tables = ctx.tables;
    DiffWriter& writer = ctx.writer;
    writer.classes = char_class_table();

    if (!writer.diff_stream.create(diff_path))
        control::fatal_error("couldn't create difference file %s", diff_path.c_str());

    std::vector<MatchRun> runs;
    const bool ahead = take_background_comparison(origfile, modified, tables, runs);
    if (ahead) {
        control::show_status("Reading file " + origfile);
        control::show_status("Reading file " + modified);
    } else {
        tables.n = load_line_table_reusing(origfile, tables.table_a, tables.line_ends_a, writer.classes,
                                           g_last_origfile);
        tables.m = load_line_table(modified, tables.table_b, tables.line_ends_b, writer.classes);
    }
    const int N = tables.n;
    const int M = tables.m;

    if (!allocate_search_state(ctx))
        control::fatal_error("not enough memory to process files");

    if (!writer.rereader.open_read(modified))
        control::fatal_error("couldn't open file %s", modified.c_str());

    control::show_status("");
    control::show_status("Comparing files " + origfile + " and " + modified);

    MarkingSink marking(ctx.marks, tables, writer);
    const int p = common_prefix(tables);
    emit_hunk(writer, tables, 0, 0, -1);
    marking.take_run(1, 1, p);

    const int s = common_suffix(tables, p);
    if (ahead) {
        for (const MatchRun& run : runs) {
            marking.take_run(run.a, run.b, run.n);
            platform::poll_break();
        }
    } else {
        subdivide(tables, ctx.space, marking, p, p, N - s, M - s);
    }
    marking.take_run(N - s + 1, M - s + 1, s);

    char end_record[40];
    int length = std::snprintf(end_record, sizeof end_record, "%d,0,0\r\n", N);
    write_diff_text(writer, std::string_view(end_record, static_cast<std::size_t>(length)));
    write_diff_text(writer, "===\r\n");

    control::show_status("");

    bool closed = writer.rereader.close();
    closed = writer.diff_stream.close() && closed;
    if (!closed)
        control::fatal_error("output failed, disk probably full");

    if (origfile_line_ends) {
        tables.line_ends_a.resize(static_cast<std::size_t>(N) + 2);
        *origfile_line_ends = std::move(tables.line_ends_a);
    }
}

} // namespace compare
