// The box after a middle snake may be searched on a helper thread and its
// runs replayed in their place: the difference file and the runs reported
// must be those of one thread.
#include "compare/box_threads.h"
#include "compare/compare_files.h"
#include "compare/edit_search.h"
#include "support/run_binary.h"
#include "support/run_options_guard.h"

#include "recorded_comparison.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Helpers for every box that took any search at all, two at a time
// whatever the processors. (A box that took no steps is one whose parts are
// all known without a search.)
platform::RunOptions eager_helpers(bool threads)
{
    return testsupport::options_with([&](platform::RunOptions& o) {
        o.box_threads = threads;
        o.box_thread_min_steps = 1;
        o.box_helpers = 2;
    });
}

std::string random_file(std::mt19937& rng, int lines, int alphabet)
{
    std::string text;
    for (int i = 0; i < lines; ++i) {
        text += "line ";
        text += std::to_string(rng() % static_cast<unsigned>(alphabet));
        text += '\n';
    }
    return text;
}

comparetest::RecordedComparison compare_with(const testsupport::TempDir& dir, bool threads)
{
    testsupport::RunOptionsGuard guard(eager_helpers(threads));
    return comparetest::record_comparison(dir);
}

TEST(BoxThreads, HelpersGiveTheSameRunsAsOneThread)
{
    testsupport::TempDir dir;
    std::mt19937 rng(8128);
    for (int round = 0; round < 24; ++round) {
        // Few distinct lines make deep recursions with many ties; many
        // make wide searches with few common lines.
        const int alphabet = round % 3 == 0 ? 4 : round % 3 == 1 ? 40 : 2000;
        dir.write("orig", random_file(rng, 200 + static_cast<int>(rng() % 1500), alphabet));
        dir.write("mod", random_file(rng, 200 + static_cast<int>(rng() % 1500), alphabet));
        const comparetest::RecordedComparison one = compare_with(dir, false);
        const int started = compare::box_jobs_started();
        const comparetest::RecordedComparison helped = compare_with(dir, true);
        // Every helper has ended before a comparison returns, so the first
        // middle snake of each finds one free and hands it the box after it;
        // how many more start depends on how soon helpers end.
        EXPECT_GT(compare::box_jobs_started(), started) << "round " << round << ": no helper started";
        ASSERT_EQ(helped.diff, one.diff) << "round " << round;
        ASSERT_TRUE(comparetest::same_runs(helped.runs, one.runs)) << "round " << round;
        // The helpers' steps are counted as the run's own.
        EXPECT_EQ(helped.steps, one.steps) << "round " << round;
    }
}

} // namespace
