#include "compare/compare_files.h"

#include "compare/background.h"
#include "compare/common_ends.h"
#include "compare/compare_context.h"
#include "compare/diff_writer.h"
#include "compare/edit_search.h"
#include "compare/line_table.h"
#include "compare/match_marking.h"
#include "platform/input_watch.h"
#include "platform/interrupt.h"
#include "platform/run_error.h"

#include <algorithm>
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

} // namespace

std::unique_ptr<platform::Stream> create_difference_file(const std::string& path)
{
    auto diff = std::make_unique<platform::Stream>();
    if (!diff->create_exclusive(path))
        platform::fatal_error("couldn't create difference file %s", path.c_str());
    return diff;
}

void compare_files(const LoadedFile& origfile, const std::string& modified,
                   std::unique_ptr<platform::Stream> diff, platform::Progress& progress,
                   BackgroundComparison* ahead)
{
    auto owned = std::make_unique<CompareContext>();
    CompareContext& ctx = *owned;
    LineTables& tables = ctx.tables;
    DiffWriter& writer = ctx.writer;
    writer.classes = char_class_table();
    writer.diff_stream = std::move(diff);
    ctx.space.progress = &progress;

    // origfile was loaded once for the whole run; each comparison shows its
    // reading all the same (after the load itself the same text draws
    // nothing).
    progress.show_status("Reading file " + origfile.path);
    std::vector<MatchRun> runs;
    const bool replay = ahead && ahead->take(tables, runs, progress);
    if (!replay)
        tables.m = load_line_table(modified, tables.table_b, tables.checks_b, tables.line_ends_b,
                                   writer.classes, progress);
    // The comparison's own copy of origfile's table, which the search and
    // the marking read beside the modified file's; it costs a few
    // microseconds next to the load.
    if (!allocate(tables.table_a, origfile.hashes.size()))
        platform::fatal_error("not enough memory to process files");
    std::copy(origfile.hashes.begin(), origfile.hashes.end(), tables.table_a.begin());
    tables.checks_a = origfile.checks;
    tables.n = origfile.count;
    const int N = tables.n;
    const int M = tables.m;

    if (!allocate_search_state(ctx))
        platform::fatal_error("not enough memory to process files");

    if (!writer.rereader.open_read(modified))
        platform::fatal_error("couldn't open file %s", modified.c_str());
    // The inserted lines are read again from the file the table was made of.
    if (!platform::input_unchanged(modified, writer.rereader.fd()))
        platform::fatal_error("file %s changed during the run", modified.c_str());

    progress.show_status("");
    progress.show_status("Comparing files " + origfile.path + " and " + modified);

    MarkingSink marking(ctx.marks, tables, writer);
    const int p = common_prefix(tables);
    emit_hunk(writer, tables, 0, 0, -1);
    marking.take_run(1, 1, p);

    const int s = common_suffix(tables, p);
    if (replay) {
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

    progress.show_status("");

    if (!platform::input_unchanged(modified, writer.rereader.fd()))
        platform::fatal_error("file %s changed during the run", modified.c_str());
    bool closed = writer.rereader.close();
    closed = writer.diff_stream->close() && closed;
    if (!closed)
        platform::fatal_error("output failed, disk probably full");
}

void compare_files(const std::string& origfile, const std::string& modified, const std::string& diff_path,
                   platform::Progress& progress)
{
    std::unique_ptr<platform::Stream> diff = create_difference_file(diff_path);
    const LoadedFile orig = load_line_table(origfile, char_class_table(), progress);
    compare_files(orig, modified, std::move(diff), progress);
}

} // namespace compare
