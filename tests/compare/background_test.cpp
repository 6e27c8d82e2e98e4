// The second comparison of a run is searched ahead on a worker thread and
// replayed by compare_files. The replay must write the same difference file
// as a search in place, and a failure on the worker must not end the run.
#include "compare/background.h"
#include "compare/compare_files.h"
#include "compare/line_table.h"
#include "support/run_binary.h"
#include "support/run_options_guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <sched.h>

namespace {

bool several_processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

// lines lines drawn from alphabet values; a copy keeps each line with
// probability keep_percent and otherwise replaces, drops or adds one.
std::pair<std::string, std::string> random_pair(std::mt19937& rng, int lines, int alphabet, int keep_percent)
{
    std::string orig, mod;
    auto line = [&](char tag) {
        std::string l(1, tag);
        l += std::to_string(rng() % static_cast<unsigned>(alphabet));
        l += '\n';
        return l;
    };
    for (int i = 0; i < lines; ++i) {
        const std::string l = line('x');
        orig += l;
        const int roll = static_cast<int>(rng() % 100);
        if (roll < keep_percent)
            mod += l;
        else if (roll % 3 == 0)
            mod += line('y');
        else if (roll % 3 == 1)
            mod += l + line('z');
    }
    return {orig, mod};
}

// The run takes a job back from a worker that has not started yet; these
// tests need the worker's own result, so they wait for it.
class BackgroundComparison : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!several_processors())
            GTEST_SKIP() << "one processor: no worker is started";
        guard_.emplace(testsupport::options_with([](platform::RunOptions& o) {
            o.background_takeover = false;
            o.background_eager_bytes = 0;
        }));
    }
    void TearDown() override { guard_.reset(); }

    std::optional<testsupport::RunOptionsGuard> guard_;
};

platform::RunOptions with_background(bool on)
{
    return testsupport::options_with([&](platform::RunOptions& o) { o.background_comparisons = on; });
}

platform::RunOptions with_takeover(bool on)
{
    return testsupport::options_with([&](platform::RunOptions& o) { o.background_takeover = on; });
}

} // namespace

TEST_F(BackgroundComparison, ReplayWritesTheSameDifferenceFile)
{
    testsupport::TempDir dir;
    std::mt19937 rng(2718);
    struct Shape {
        int lines, alphabet, keep_percent;
    };
    // Small and wide alphabets, light edits and rewrites.
    const Shape shapes[] = {{0, 5, 50}, {40, 3, 70}, {500, 10, 90}, {2000, 2000, 20}, {3000, 30, 60}};
    for (const Shape& shape : shapes) {
        const auto [orig, mod] = random_pair(rng, shape.lines, shape.alphabet, shape.keep_percent);
        dir.write("orig", orig);
        dir.write("mod", mod);
        {
            testsupport::RunOptionsGuard in_place_only(with_background(false));
            compare::compare_files(dir.file("orig"), dir.file("mod"), dir.file("diff"));
        }
        const std::string in_place = dir.read("diff");

        const int used = compare::background_results_used();
        compare::start_background_comparison(dir.file("orig"), dir.file("mod"));
        compare::compare_files(dir.file("orig"), dir.file("mod"), dir.file("diff"));
        EXPECT_EQ(compare::background_results_used(), used + 1) << shape.lines << " lines";
        EXPECT_EQ(dir.read("diff"), in_place) << shape.lines << " lines";

        // Taken back or waited for, whichever the scheduling gives.
        {
            testsupport::RunOptionsGuard may_take_back(with_takeover(true));
            compare::start_background_comparison(dir.file("orig"), dir.file("mod"));
            compare::compare_files(dir.file("orig"), dir.file("mod"), dir.file("diff"));
        }
        EXPECT_EQ(dir.read("diff"), in_place) << shape.lines << " lines, run may take the job back";
    }
}

TEST_F(BackgroundComparison, ResultIsTakenOnceAndOnlyForTheSameFiles)
{
    testsupport::TempDir dir;
    dir.write("orig", "a\nb\nc\nd\n");
    dir.write("mod", "a\nB\nc\nd\ne\n");
    dir.write("other", "a\nB\nc\nD\ne\n");
    compare::LineTables tables;
    std::vector<compare::MatchRun> runs;

    compare::start_background_comparison(dir.file("orig"), dir.file("mod"));
    // Another comparison of the run leaves the worker alone.
    EXPECT_FALSE(compare::take_background_comparison(dir.file("orig"), dir.file("other"), tables, runs));
    ASSERT_TRUE(compare::take_background_comparison(dir.file("orig"), dir.file("mod"), tables, runs));
    EXPECT_EQ(tables.n, 4);
    EXPECT_EQ(tables.m, 5);
    EXPECT_EQ(tables.line_ends_b.at(5), 10u);
    EXPECT_EQ(tables.table_a.at(1), tables.table_b.at(1));
    EXPECT_NE(tables.table_a.at(2), tables.table_b.at(2));
    // The search's box is b c d against B c d e (the common "a" is left out
    // before it): its one common run is "c d".
    int common = 0;
    for (const compare::MatchRun& run : runs) {
        if (run.n > 0) {
            EXPECT_EQ(run.a, 3);
            EXPECT_EQ(run.b, 3);
            EXPECT_EQ(run.n, 2);
            ++common;
        }
    }
    EXPECT_EQ(common, 1);
    EXPECT_FALSE(compare::take_background_comparison(dir.file("orig"), dir.file("mod"), tables, runs));
}

TEST_F(BackgroundComparison, SmallFilesWaitForACostlySearchBeforeTheWorkerStarts)
{
    testsupport::TempDir dir;
    std::mt19937 rng(99);
    const auto [orig, mod] = random_pair(rng, 300, 40, 80);
    dir.write("orig", orig);
    dir.write("mod", mod);
    // No line in common: a search of some million steps.
    std::string x, y;
    for (int i = 0; i < 1500; ++i) {
        const std::string number = std::to_string(i);
        x += 'x';
        x += number;
        x += '\n';
        y += 'y';
        y += number;
        y += '\n';
    }
    dir.write("x", x);
    dir.write("y", y);
    testsupport::RunOptionsGuard usual_size(testsupport::options_with(
        [](platform::RunOptions& o) { o.background_eager_bytes = platform::EAGER_BACKGROUND_BYTES; }));
    compare::LineTables tables;
    std::vector<compare::MatchRun> runs;

    compare::start_background_comparison(dir.file("orig"), dir.file("mod"));
    compare::compare_files(dir.file("orig"), dir.file("orig"), dir.file("diff")); // no search at all
    EXPECT_FALSE(compare::take_background_comparison(dir.file("orig"), dir.file("mod"), tables, runs));

    compare::start_background_comparison(dir.file("orig"), dir.file("mod"));
    compare::compare_files(dir.file("x"), dir.file("y"), dir.file("diff"));
    EXPECT_TRUE(compare::take_background_comparison(dir.file("orig"), dir.file("mod"), tables, runs));
}

TEST_F(BackgroundComparison, FailuresOnTheWorkerOnlyAbandonIt)
{
    testsupport::TempDir dir;
    dir.write("orig", "a\n");
    std::string too_long;
    for (int i = 0; i <= compare::MAX_LINES; ++i)
        too_long += std::to_string(i) + "\n";
    dir.write("long", too_long);
    compare::LineTables tables;
    std::vector<compare::MatchRun> runs;
    // On the main thread this load ends the run; on the worker the test
    // process must go on, and nothing is taken.
    compare::start_background_comparison(dir.file("orig"), dir.file("long"));
    EXPECT_FALSE(compare::take_background_comparison(dir.file("orig"), dir.file("long"), tables, runs));
    EXPECT_EQ(tables.m, 0);
}
