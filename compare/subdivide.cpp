// The recursion over boxes: the middle snake of a box splits it into the box
// before the snake and the box after it. The box before is taken by a call
// and the box after by the loop itself (as the other half of a quicksort
// is), so the stack grows only with the boxes before, and the runs come out
// in increasing order all the same.
#include "compare/box_shortcuts.h"
#include "compare/box_threads.h"
#include "compare/edit_search.h"
#include "compare/search_core.h"
#include "compare/sparse_levels.h"

#include <memory>
#include <vector>

namespace compare {

namespace {

using search::t_search_steps;

// What every box of one subdivide shares, passed down as one argument. The
// index of the boxes whose middle snake is forced has 16-bit tables for a
// 16-bit search and 32-bit ones for a 32-bit search.
template <class Index> struct Subdivision {
    const LineTables& tables;
    SearchSpace& space;
    RunSink& sink;
    BasicBoxIndex<Index>& forced;
    // Whether the box after a snake may go to a helper: only for a 16-bit
    // search, whose helpers finish a box of at most MAX_LINES lines soon
    // enough; a 32-bit one keeps its step budget to itself.
    static constexpr bool HELPERS = sizeof(Index) == sizeof(uint16_t);
};

template <class Index> void subdivide_box(const Subdivision<Index>& job, int a, int b, int c, int d);

// Takes the runs of box (a, b, c, d) from the helper that searched it, in
// their place; searches the box here when the helper gave up.
template <class Index>
void take_box_job(const Subdivision<Index>& job, BoxJob& helper, int a, int b, int c, int d)
{
    std::vector<MatchRun> runs;
    uint64_t steps = 0;
    if (!finish_box_job(helper, runs, steps)) {
        job.space.progress->poll(); // a pending interruption is acted on here
        subdivide_box(job, a, b, c, d);
        return;
    }
    t_search_steps += steps;
    for (const MatchRun& run : runs)
        job.sink.take_run(run.a, run.b, run.n);
}

// The middle snake of a box: forced, or from its equal pairs where it has
// few, else by the search alone. Not inlined, so that what it holds is not
// on the stack of every level of subdivide_box's recursion.
template <class Index>
[[gnu::noinline]] Snake box_middle_snake(const Subdivision<Index>& job, int a, int b, int c, int d)
{
    Snake s;
    if (job.forced.forced_middle_snake(a, b, c, d, s))
        return s;
    std::vector<EqualPair> pairs;
    if (job.forced.few_equal_pairs(a, b, c, d, pairs)) {
        SparseLevels sparse(job.tables, std::move(pairs), a, b, c, d);
        return find_middle_snake(job.tables, job.space, a, b, c, d, &sparse);
    }
    return find_middle_snake(job.tables, job.space, a, b, c, d);
}

template <class Index> void subdivide_box(const Subdivision<Index>& job, int a, int b, int c, int d)
{
    while (c - a + 1 > 0 && d - b + 1 > 0) {
        const uint64_t steps_before = t_search_steps;
        const Snake s = box_middle_snake(job, a, b, c, d);
        if ((s.x == a && s.y == b) || (s.u == c && s.v == d)) {
            job.sink.take_run(s.x + 1, s.y + 1, s.u - s.x);
            return;
        }
        // The box after the snake may go to a helper while this thread does
        // the box before it.
        std::unique_ptr<BoxJob> after;
        if constexpr (Subdivision<Index>::HELPERS)
            after =
                start_box_job(job.tables, s.u, s.v, c, d, t_search_steps - steps_before, *job.space.progress);
        subdivide_box(job, a, b, s.x, s.y);
        job.sink.take_run(s.x + 1, s.y + 1, s.u - s.x);
        if (after) {
            take_box_job(job, *after, s.u, s.v, c, d);
            return;
        }
        a = s.u;
        b = s.v;
    }
}

} // namespace

void subdivide(const LineTables& tables, SearchSpace& space, RunSink& sink, int a, int b, int c, int d)
{
    if (space.wide()) {
        WideBoxIndex forced(tables, a, b, c, d);
        subdivide_box(Subdivision<uint32_t>{tables, space, sink, forced}, a, b, c, d);
    } else {
        BoxIndex forced(tables, a, b, c, d);
        subdivide_box(Subdivision<uint16_t>{tables, space, sink, forced}, a, b, c, d);
    }
}

} // namespace compare
