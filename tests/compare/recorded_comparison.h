// One comparison of the files "orig" and "mod" of a test directory, kept
// whole for tests that compare two ways of searching: the difference file,
// the runs the search reports as a background comparison records them, and
// the search steps it took.
#pragma once

#include "compare/compare_files.h"
#include "compare/edit_search.h"
#include "support/run_binary.h"

#include <string>
#include <vector>

namespace comparetest {

struct RecordedComparison {
    std::string diff;
    std::vector<compare::MatchRun> runs;
    unsigned long long steps = 0;
};

inline RecordedComparison record_comparison(const testsupport::TempDir& dir)
{
    RecordedComparison out;
    const unsigned long long before = compare::search_step_count();
    compare::compare_files(dir.file("orig"), dir.file("mod"), dir.file("diff"));
    out.steps = compare::search_step_count() - before;
    out.diff = dir.read("diff");
    compare::CompareContext ctx;
    compare::record_comparison_runs(ctx, dir.file("orig"), dir.file("mod"), out.runs);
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
