// One comparison of the files "orig" and "mod" of a test directory, kept
// whole for tests that compare two ways of searching: the difference file,
// the runs the search reports that match marking acts on, and the search
// steps it took.
#pragma once

#include "compare/common_ends.h"
#include "compare/edit_search.h"
#include "driver/comparison.h"
#include "lines/loaded_input.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace comparetest {

struct RecordedComparison {
    std::string diff;
    std::vector<compare::MatchRun> runs; // those that match marking acts on
    unsigned long long steps = 0;
};

inline RecordedComparison record_comparison(const testsupport::TempDir& dir)
{
    RecordedComparison out;
    const unsigned long long before = compare::search_step_count();
    driver::compare_side(dir.file("orig"), dir.file("mod"), dir.file("diff"), platform::quiet_progress());
    out.steps = compare::search_step_count() - before;
    out.diff = dir.read("diff");
    // The search's runs as the comparison reports them, recorded instead of
    // marked.
    compare::LineTables tables;
    const lines::LoadedInput orig = lines::load_input(dir.file("orig"), platform::quiet_progress());
    const lines::LoadedInput mod = lines::load_input(dir.file("mod"), platform::quiet_progress());
    tables.table_a = orig.hashes;
    tables.table_b = mod.hashes;
    tables.n = orig.count;
    tables.m = mod.count;
    tables.input_a = &orig;
    tables.input_b = &mod;
    compare::SearchSpace space;
    EXPECT_TRUE(compare::allocate_diagonals(space, tables.n, tables.m));
    std::vector<compare::MatchRun> runs;
    compare::RunRecorder recorder(runs);
    const int p = compare::common_prefix(tables);
    const int s = compare::common_suffix(tables, p);
    compare::subdivide(tables, space, recorder, p, p, tables.n - s, tables.m - s);
    // Match marking ignores an empty run that does not reach the end of
    // both files, and the helpers of a search leave such runs out.
    for (const compare::MatchRun& run : runs)
        if (run.n > 0 || (run.a >= tables.n && run.b >= tables.m))
            out.runs.push_back(run);
    return out;
}

inline bool same_runs(const std::vector<compare::MatchRun>& p, const std::vector<compare::MatchRun>& q)
{
    if (p.size() != q.size())
        return false;
    for (std::size_t t = 0; t < p.size(); ++t)
        if (p[t].a != q[t].a || p[t].b != q[t].b || p[t].n != q[t].n)
            return false;
    return true;
}

} // namespace comparetest
