// The box after a middle snake may be searched on a helper thread and its
// runs replayed in their place: the difference file and the runs reported
// must be those of one thread.
#include "compare/box_threads.h"
#include "compare/edit_search.h"
#include "driver/comparison.h"
#include "support/run_binary.h"
#include "support/run_options_guard.h"
#include "support/stopping_progress.h"

#include "recorded_comparison.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Helpers for every box that took any search at all, two at a time
// whatever the processors. (A box that took no steps is one whose parts are
// all known without a search.)
testsupport::Options eager_helpers(bool threads)
{
    return testsupport::options_with([&](testsupport::Options& o) {
        o.search.box_threads = threads;
        o.search.box_thread_min_steps = 1;
        o.search.box_helpers = 2;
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

// A helper reads the caller's tables in place, so a job dropped while its
// helper searches must stop that helper and wait for it: the tables go away
// right after (which the sanitizer build checks), and the helper's place is
// free again at once for the next job.
TEST(BoxThreads, ADroppedJobEndsItsHelperBeforeItReturns)
{
    testsupport::RunOptionsGuard guard(testsupport::options_with([](testsupport::Options& o) {
        o.search.box_threads = true;
        o.search.box_thread_min_steps = 1;
        o.search.box_helpers = 1;
    }));
    std::mt19937 rng(2718);
    for (int round = 0; round < 3; ++round) {
        // Lines of a few dozen kinds: a search of many thousand polls.
        const int n = 6000, m = 6000;
        auto hashes_a = std::make_unique<std::vector<lines::LineHash>>(n + 1);
        auto hashes_b = std::make_unique<std::vector<lines::LineHash>>(m + 1);
        for (auto& h : *hashes_a)
            h = static_cast<lines::LineHash>(1 + rng() % 30);
        for (auto& h : *hashes_b)
            h = static_cast<lines::LineHash>(1 + rng() % 30);
        // The box neither begins nor ends with an equal pair.
        (*hashes_a)[1] = 1001;
        (*hashes_b)[1] = 1002;
        (*hashes_a)[n] = 1003;
        (*hashes_b)[m] = 1004;
        compare::LineTables tables;
        tables.table_a = *hashes_a;
        tables.table_b = *hashes_b;
        tables.n = n;
        tables.m = m;

        std::unique_ptr<compare::BoxJob> dropped =
            compare::start_box_job(tables, 0, 0, n, m, 1, platform::quiet_progress());
        ASSERT_NE(dropped, nullptr) << "round " << round;
        dropped.reset();
        hashes_a.reset();
        hashes_b.reset();

        // The one helper allowed is free again: a small job starts, and its
        // result is that of the box.
        const std::vector<lines::LineHash> small_a{0, 1, 2, 3, 4};
        const std::vector<lines::LineHash> small_b{0, 5, 2, 3, 6};
        compare::LineTables small;
        small.table_a = small_a;
        small.table_b = small_b;
        small.n = 4;
        small.m = 4;
        std::unique_ptr<compare::BoxJob> next =
            compare::start_box_job(small, 0, 0, 4, 4, 1, platform::quiet_progress());
        ASSERT_NE(next, nullptr) << "round " << round << ": the dropped job's helper still holds its place";
        std::vector<compare::MatchRun> runs;
        uint64_t steps = 0;
        ASSERT_TRUE(compare::finish_box_job(*next, runs, steps));
        bool found = false;
        for (const compare::MatchRun& run : runs)
            found = found || (run.a == 2 && run.b == 2 && run.n == 2);
        EXPECT_TRUE(found) << "round " << round << ": lines 2..3 are common";
    }
}

// A helper gives up its box once the progress of the search it helps says
// the run is stopping, without any signal: the caller then searches the box
// itself and acts on the stop at its own poll.
TEST(BoxThreads, AHelperGivesUpWhenItsCallerIsStopping)
{
    testsupport::RunOptionsGuard guard(testsupport::options_with([](testsupport::Options& o) {
        o.search.box_threads = true;
        o.search.box_thread_min_steps = 1;
        o.search.box_helpers = 1;
    }));
    testsupport::StoppingProgress stopping;
    std::mt19937 rng(31);
    const int n = 6000, m = 6000;
    std::vector<lines::LineHash> a(n + 1), b(m + 1);
    for (auto& h : a)
        h = static_cast<lines::LineHash>(1 + rng() % 30);
    for (auto& h : b)
        h = static_cast<lines::LineHash>(1 + rng() % 30);
    a[1] = 1001;
    b[1] = 1002;
    a[n] = 1003;
    b[m] = 1004;
    compare::LineTables tables;
    tables.table_a = a;
    tables.table_b = b;
    tables.n = n;
    tables.m = m;
    std::unique_ptr<compare::BoxJob> job = compare::start_box_job(tables, 0, 0, n, m, 1, stopping);
    ASSERT_NE(job, nullptr);
    std::vector<compare::MatchRun> runs;
    uint64_t steps = 0;
    EXPECT_FALSE(compare::finish_box_job(*job, runs, steps))
        << "the helper finished a search it was to give up";
}

} // namespace
