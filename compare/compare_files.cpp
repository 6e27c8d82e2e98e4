/*
 * Compares origfile with one modified file and yields the edit script, either written out as a
 * difference file or handed back alone. Both routes point a context's tables at the inputs'
 * hashes, size the search state from the line counts and run find_script, which feeds runs of
 * common lines in increasing order through the marking to the writer. The tables only refer to the
 * inputs, so these must stay in place until find_script returns.
 */
#include "compare/compare_files.h"

#include "compare/background.h"
#include "compare/common_ends.h"
#include "compare/compare_context.h"
#include "compare/diff_writer.h"
#include "compare/edit_search.h"
#include "compare/match_marking.h"
#include "platform/interrupt.h"
#include "platform/run_error.h"

#include <algorithm>
#include <memory>
#include <new>

namespace compare {

namespace {

// Turns a failed allocation into false, so that the caller can raise its own error; on success all
// n elements are zero.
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
bool allocate_search_state(CompareContext& ctx, bool wide = false)
{
    bool ok = allocate(ctx.marks.flags_a, static_cast<std::size_t>(ctx.tables.n + 2));
    // The call stands left of the && so that it is made even after a failure, while ok keeps the
    // earlier result.
    ok = allocate(ctx.marks.flags_b, static_cast<std::size_t>(ctx.tables.m + 2)) && ok;
    return allocate_diagonals(ctx.space, ctx.tables.n, ctx.tables.m, wide) && ok;
}

// The search and the marking read the inputs' own hash tables, which stay
// unchanged while the comparison lasts.
void set_tables(LineTables& tables, const LoadedInput& origfile, const LoadedInput& modified)
{
    tables.table_a = origfile.hashes;
    tables.table_b = modified.hashes;
    tables.n = origfile.count;
    tables.m = modified.count;
    tables.input_a = &origfile;
    tables.input_b = &modified;
}

// The search (or the replay of a background search's runs) and the
// marking, into the context's script.
void find_script(CompareContext& ctx, const std::vector<MatchRun>* replay)
{
    LineTables& tables = ctx.tables;
    const int N = tables.n;
    const int M = tables.m;
    MarkingSink marking(ctx.marks, tables, ctx.writer);
    const int p = common_prefix(tables);
    emit_hunk(ctx.writer, tables, 0, 0, -1);
    marking.take_run(1, 1, p);

    // Stopping at p keeps a line from being matched twice: with 2 equal lines against 3, p is 2
    // and s is 0, and the box holds just the third modified line.
    const int s = common_suffix(tables, p);
    if (replay) {
        for (const MatchRun& run : *replay) {
            marking.take_run(run.a, run.b, run.n);
            // A replay runs no search, so it has to poll for a break itself.
            platform::poll_break();
        }
    } else {
        subdivide(tables, ctx.space, marking, p, p, N - s, M - s);
    }
    // Handed on even when s is 0: the run then lies past both ends, where an empty run still
    // counts and closes the last gap.
    marking.take_run(N - s + 1, M - s + 1, s);
    ctx.writer.script.origfile_lines = N;
}

} // namespace

std::unique_ptr<platform::Stream> create_difference_file(const std::string& path)
{
    auto diff = std::make_unique<platform::Stream>();
    if (!diff->create_exclusive(path))
        platform::fatal_error("couldn't create difference file %s", path.c_str());
    return diff;
}

Comparison compare_files(const LoadedInput& origfile, const std::string& modified,
                         std::unique_ptr<platform::Stream> diff, platform::Progress& progress,
                         BackgroundComparison* ahead)
{
    auto owned = std::make_unique<CompareContext>();
    CompareContext& ctx = *owned;
    ctx.space.progress = &progress;
    Comparison result;

    // origfile was loaded once for the whole run; each comparison shows its
    // reading all the same (after the load itself the same text draws
    // nothing).
    progress.show_status("Reading file " + origfile.path);
    std::vector<MatchRun> runs;
    // Any result but nothing means that take has filled result.modified; its runs are replayed
    // only for input_and_runs, otherwise the search is done here.
    const BackgroundComparison::Taken taken =
        ahead ? ahead->take(result.modified, runs, progress) : BackgroundComparison::Taken::nothing;
    if (taken == BackgroundComparison::Taken::nothing)
        result.modified = lines::load_input(modified, progress);
    // input_b will point into result, so result.modified must be complete first; the counts set
    // here size the allocation that follows.
    set_tables(ctx.tables, origfile, result.modified);
    if (!allocate_search_state(ctx))
        platform::fatal_error("not enough memory to process files");

    progress.show_status("");
    progress.show_status("Comparing files " + origfile.path + " and " + modified);
    find_script(ctx, taken == BackgroundComparison::Taken::input_and_runs ? &runs : nullptr);
    progress.show_status("");

    lines::write_difference_file(*diff, ctx.writer.script, result.modified);
    if (!diff->close())
        platform::fatal_error("output failed, disk probably full");
    result.script = std::move(ctx.writer.script);
    return result;
}

lines::EditScript compare_inputs(const LoadedInput& origfile, const LoadedInput& modified,
                                 platform::Progress& progress, const CompareOptions& options)
{
    const int max_lines = std::min(options.max_lines, lines::MOST_LINES);
    for (const LoadedInput* input : {&origfile, &modified})
        if (input->count > max_lines)
            platform::fatal_error("more than %d lines in file %s", max_lines, input->path.c_str());
    auto owned = std::make_unique<CompareContext>();
    CompareContext& ctx = *owned;
    ctx.space.progress = &progress;
    const uint64_t steps = search_step_count();
    if (options.step_budget != 0)
        ctx.space.step_limit =
            options.step_budget < UINT64_MAX - steps ? steps + options.step_budget : UINT64_MAX;
    set_tables(ctx.tables, origfile, modified);
    if (!allocate_search_state(ctx, options.wide_search))
        platform::fatal_error("not enough memory to process files");
    find_script(ctx, nullptr);
    return std::move(ctx.writer.script);
}

void compare_files(const std::string& origfile, const std::string& modified, const std::string& diff_path,
                   platform::Progress& progress)
{
    // Created first, so a path that cannot be created ends the run before either input is loaded.
    std::unique_ptr<platform::Stream> diff = create_difference_file(diff_path);
    const LoadedInput orig = lines::load_input(origfile, progress);
    compare_files(orig, modified, std::move(diff), progress);
}

} // namespace compare
