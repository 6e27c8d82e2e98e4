#include "compare/compare_files.h"

#include "compare/background.h"
#include "compare/common_ends.h"
#include "compare/diff_writer.h"
#include "compare/edit_search.h"
#include "compare/line_table.h"
#include "compare/match_marking.h"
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

// Sizes the match flags and the diagonal vectors for ctx.n and ctx.m.
bool allocate_search_state(CompareContext& ctx)
{
    bool ok = allocate(ctx.flags_a, static_cast<std::size_t>(ctx.n + 2));
    ok = allocate(ctx.flags_b, static_cast<std::size_t>(ctx.m + 2)) && ok;
    return allocate_diagonals(ctx) && ok;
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

std::unique_ptr<platform::Stream> create_difference_file(const std::string& path)
{
    auto diff = std::make_unique<platform::Stream>();
    if (!diff->create(path))
        platform::fatal_error("couldn't create difference file %s", path.c_str());
    return diff;
}

void compare_files(const LineTable& origfile, const std::string& modified,
                   std::unique_ptr<platform::Stream> diff, platform::Progress& progress,
                   BackgroundComparison* ahead)
{
    auto owned = std::make_unique<CompareContext>();
    CompareContext& ctx = *owned;
    ctx.classes = char_class_table();
    ctx.modified_path = modified;
    ctx.diff_stream = std::move(diff);
    ctx.progress = &progress;

    // origfile was loaded once for the whole run; each comparison shows its
    // reading all the same (after the load itself the same text draws
    // nothing).
    progress.show_status("Reading file " + origfile.path);
    std::vector<MatchRun> runs;
    const bool replay = ahead && ahead->take(ctx, runs, progress);
    if (!replay)
        ctx.m = load_line_table(modified, ctx.table_b, ctx.line_ends_b, ctx.classes, progress);
    // The comparison's own copy: match marking and the search read it as
    // the context's, and it costs a few microseconds next to the load.
    if (!allocate(ctx.table_a, origfile.hashes.size()))
        platform::fatal_error("not enough memory to process files");
    std::copy(origfile.hashes.begin(), origfile.hashes.end(), ctx.table_a.begin());
    ctx.n = origfile.count;
    const int N = ctx.n;
    const int M = ctx.m;

    if (!allocate_search_state(ctx))
        platform::fatal_error("not enough memory to process files");

    ctx.marked_end_a = ctx.marked_end_b = 0;
    ctx.settled_end_a = ctx.settled_end_b = 0;

    if (!ctx.rereader.open_read(modified))
        platform::fatal_error("couldn't open file %s", modified.c_str());
    ctx.reread_count = 0;

    progress.show_status("");
    progress.show_status("Comparing files " + origfile.path + " and " + modified);

    const int p = common_prefix(ctx);
    emit_hunk(ctx, 0, 0, -1);
    mark_matches(ctx, 1, 1, p);

    const int s = common_suffix(ctx, p);
    if (replay) {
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

    progress.show_status("");

    bool closed = ctx.rereader.close();
    closed = ctx.diff_stream->close() && closed;
    if (!closed)
        platform::fatal_error("output failed, disk probably full");
}

void compare_files(const std::string& origfile, const std::string& modified, const std::string& diff_path,
                   platform::Progress& progress)
{
    std::unique_ptr<platform::Stream> diff = create_difference_file(diff_path);
    const LineTable orig = load_line_table(origfile, char_class_table(), progress);
    compare_files(orig, modified, std::move(diff), progress);
}

} // namespace compare
