/*
 * Finds the edit script between two inputs in memory. edit_script checks the line counts, sets the
 * step limit, points the tables at the inputs' hashes and allocates the search state, in that
 * order since the sizes come from the tables. find_script then hands the common start, the
 * searched box and the common end to one marking sink, which works on the match flags and the
 * writer.
 */
#include "compare/edit_script.h"

#include "compare/common_ends.h"
#include "compare/compare_context.h"
#include "compare/edit_search.h"
#include "compare/match_marking.h"
#include "compare/script_writer.h"
#include "platform/run_error.h"

#include <algorithm>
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
    ScriptWriter writer;
};

// Sizes the match flags and the diagonal vectors for the tables' lines.
bool allocate_search_state(CompareContext& ctx, bool wide)
{
    bool ok = allocate(ctx.marks.flags_a, static_cast<std::size_t>(ctx.tables.n + 2));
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

// The search and the marking, into the context's script.
void find_script(CompareContext& ctx)
{
    LineTables& tables = ctx.tables;
    const int N = tables.n;
    const int M = tables.m;
    MarkingSink marking(ctx.marks, tables, ctx.writer);
    const int p = common_prefix(tables);
    marking.take_run(1, 1, p);
    const int s = common_suffix(tables, p);
    subdivide(tables, ctx.space, marking, p, p, N - s, M - s);
    marking.take_run(N - s + 1, M - s + 1, s);
    ctx.writer.script.origfile_lines = N;
}

} // namespace

lines::EditScript edit_script(const LoadedInput& orig, const LoadedInput& side, platform::Progress& progress,
                              const CompareOptions& options)
{
    const int max_lines = std::min(options.max_lines, lines::MOST_LINES);
    for (const LoadedInput* input : {&orig, &side})
        if (input->count > max_lines)
            platform::raise_run_error("more than %d lines in file %s", max_lines, input->path.c_str());
    auto owned = std::make_unique<CompareContext>();
    CompareContext& ctx = *owned;
    ctx.space.progress = &progress;
    const uint64_t steps = search_step_count();
    // The step count runs on across a thread's searches, so the limit is the count so far plus the
    // budget: 1000 steps taken and a budget of 500 give 1500. A sum too large for the type becomes
    // UINT64_MAX instead of wrapping to a small limit.
    if (options.step_budget != 0)
        ctx.space.step_limit =
            options.step_budget < UINT64_MAX - steps ? steps + options.step_budget : UINT64_MAX;
    set_tables(ctx.tables, orig, side);
    if (!allocate_search_state(ctx, options.wide_search))
        platform::raise_run_error("not enough memory to process files");
    find_script(ctx);
    // The script is a member of the context, so without the move it would be copied just before
    // the context is freed.
    return std::move(ctx.writer.script);
}

} // namespace compare
