// The second comparison of a run is searched ahead on a worker thread and
// replayed by compare_files. The replay must write the same difference file
// as a search in place, and must be refused whenever the worker's result
// could be of other contents.
#include "compare/background.h"
#include "compare/compare_files.h"
#include "compare/line_table.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>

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

struct Tables {
    std::vector<compare::LineHash> a, b;
    int n = 0, m = 0;
};

Tables load_tables(const testsupport::TempDir& dir, const std::string& modified)
{
    Tables t;
    std::vector<uint32_t> ends;
    const compare::CharClassTable classes = compare::char_class_table();
    t.n = compare::load_line_table(dir.file("orig"), t.a, classes);
    t.m = compare::load_line_table(dir.file(modified), t.b, ends, classes);
    return t;
}

} // namespace

TEST(BackgroundComparison, ReplayWritesTheSameDifferenceFile)
{
    if (!several_processors())
        GTEST_SKIP() << "one processor: no worker is started";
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
        compare::set_background_comparisons(false);
        compare::compare_files(dir.file("orig"), dir.file("mod"), dir.file("diff"));
        compare::set_background_comparisons(true);
        const std::string in_place = dir.read("diff");

        const int used = compare::background_results_used();
        compare::start_background_comparison(dir.file("orig"), dir.file("mod"));
        compare::compare_files(dir.file("orig"), dir.file("mod"), dir.file("diff"));
        EXPECT_EQ(compare::background_results_used(), used + 1) << shape.lines << " lines";
        EXPECT_EQ(dir.read("diff"), in_place) << shape.lines << " lines";
    }
}

TEST(BackgroundComparison, ResultIsTakenOnlyForTheSameFilesAndTables)
{
    if (!several_processors())
        GTEST_SKIP() << "one processor: no worker is started";
    testsupport::TempDir dir;
    dir.write("orig", "a\nb\nc\nd\n");
    dir.write("mod", "a\nB\nc\nd\ne\n");
    dir.write("other", "a\nB\nc\nD\ne\n");
    const Tables right = load_tables(dir, "mod");
    const Tables wrong = load_tables(dir, "other");
    std::vector<compare::MatchRun> runs;

    compare::start_background_comparison(dir.file("orig"), dir.file("mod"));
    // Another comparison of the run leaves the worker alone.
    EXPECT_FALSE(compare::take_background_runs(dir.file("orig"), dir.file("other"), right.a, right.n, right.b,
                                               right.m, runs));
    EXPECT_TRUE(
        compare::take_background_runs(dir.file("orig"), dir.file("mod"), right.a, right.n, right.b, right.m, runs));
    EXPECT_FALSE(runs.empty());
    // Taken once only.
    EXPECT_FALSE(
        compare::take_background_runs(dir.file("orig"), dir.file("mod"), right.a, right.n, right.b, right.m, runs));

    // The file changed between the worker's reading and the run's own.
    compare::start_background_comparison(dir.file("orig"), dir.file("mod"));
    EXPECT_FALSE(
        compare::take_background_runs(dir.file("orig"), dir.file("mod"), wrong.a, wrong.n, wrong.b, wrong.m, runs));
}

TEST(BackgroundComparison, FailuresOnTheWorkerOnlyAbandonIt)
{
    if (!several_processors())
        GTEST_SKIP() << "one processor: no worker is started";
    testsupport::TempDir dir;
    dir.write("orig", "a\n");
    std::string too_long;
    for (int i = 0; i <= compare::MAX_LINES; ++i)
        too_long += std::to_string(i) + "\n";
    dir.write("long", too_long);
    dir.write("short", "a\n");
    const Tables tables = load_tables(dir, "short");
    std::vector<compare::MatchRun> runs;
    // On the main thread this load ends the run; on the worker the test
    // process must go on, and nothing is taken.
    compare::start_background_comparison(dir.file("orig"), dir.file("long"));
    EXPECT_FALSE(compare::take_background_runs(dir.file("orig"), dir.file("long"), tables.a, tables.n, tables.b,
                                               tables.m, runs));
}
