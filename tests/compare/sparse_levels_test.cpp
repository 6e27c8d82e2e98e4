// A box with few equal pairs takes the levels of its search before the two
// directions may meet from its pairs. The middle snake must be the one the
// plain search finds on every box, and a comparison must write the same
// difference file and report the same runs with sparse boxes on and off.
#include "compare/box_shortcuts.h"
#include "compare/edit_search.h"
#include "compare/sparse_levels.h"
#include "support/run_binary.h"
#include "support/run_options_guard.h"

#include "recorded_comparison.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

struct Box {
    std::vector<lines::LineHash> hashes_a, hashes_b; // what tables views
    compare::LineTables tables;
    compare::SearchSpace space;
};

std::string snake_text(const compare::Snake& s)
{
    char text[64];
    std::snprintf(text, sizeof text, "(%d, %d, %d, %d)", s.x, s.y, s.u, s.v);
    return text;
}

// Lines of their own on each side but for a few shared values, some of
// them in runs of several lines alike on both sides, so that slides of
// more than one pair come up.
std::vector<compare::LineHash> sparse_table(std::mt19937& rng, int lines, compare::LineHash own, int shared_in)
{
    std::vector<compare::LineHash> t(static_cast<std::size_t>(lines) + 1);
    for (int i = 1; i <= lines; ++i) {
        if (static_cast<int>(rng() % 1000) < shared_in) {
            const auto base = static_cast<compare::LineHash>(1 + rng() % 12);
            const int run = rng() % 4 == 0 ? 1 + static_cast<int>(rng() % 4) : 1;
            for (int r = 0; r < run && i <= lines; ++r, ++i)
                t[static_cast<std::size_t>(i)] = base + static_cast<compare::LineHash>(r);
            --i;
        } else {
            t[static_cast<std::size_t>(i)] = own + static_cast<compare::LineHash>(i);
        }
    }
    return t;
}

std::vector<compare::EqualPair> pairs_of(const compare::LineTables& tables, int a, int b, int c, int d)
{
    std::vector<compare::EqualPair> pairs;
    for (int i = a + 1; i <= c; ++i)
        for (int j = b + 1; j <= d; ++j)
            if (tables.table_a[static_cast<std::size_t>(i)] == tables.table_b[static_cast<std::size_t>(j)])
                pairs.push_back({i, j});
    return pairs;
}

TEST(SparseLevels, SameMiddleSnakeAsTheSearchOnRandomBoxes)
{
    std::mt19937 rng(4242);
    int mismatches = 0, boxes = 0, levels_taken = 0, with_pairs = 0;
    for (const bool batching : {true, false}) {
        testsupport::RunOptionsGuard guard(
            testsupport::options_with([&](testsupport::Options& o) { o.search.search_batching = batching; }));
        for (int round = 0; round < 60; ++round) {
            Box ctx;
            // Every shape: small and large, either side far the longer.
            const int n = 1 + static_cast<int>(rng() % (round % 3 == 0 ? 40 : 1200));
            const int m = 1 + static_cast<int>(rng() % (round % 4 == 0 ? 40 : 1200));
            const int density = 5 + static_cast<int>(rng() % 60); // shared lines per thousand
            ctx.hashes_a = sparse_table(rng, n, 1000000, density);
            ctx.hashes_b = sparse_table(rng, m, 2000000, density);
            ctx.tables.table_a = ctx.hashes_a;
            ctx.tables.table_b = ctx.hashes_b;
            ctx.tables.n = n;
            ctx.tables.m = m;
            ASSERT_TRUE(compare::allocate_diagonals(ctx.space, n, m));
            for (int box = 0; box < 8; ++box) {
                const bool whole = box % 2 == 0;
                const int a = whole ? 0 : static_cast<int>(rng() % static_cast<unsigned>(n));
                const int b = whole ? 0 : static_cast<int>(rng() % static_cast<unsigned>(m));
                const int c = whole ? n : a + 1 + static_cast<int>(rng() % static_cast<unsigned>(n - a));
                const int d = whole ? m : b + 1 + static_cast<int>(rng() % static_cast<unsigned>(m - b));
                std::vector<compare::EqualPair> pairs = pairs_of(ctx.tables, a, b, c, d);
                with_pairs += !pairs.empty();
                const compare::Snake plain = compare::find_middle_snake(ctx.tables, ctx.space, a, b, c, d);
                compare::SparseLevels sparse(ctx.tables, std::move(pairs), a, b, c, d);
                const compare::Snake fast = compare::find_middle_snake(ctx.tables, ctx.space, a, b, c, d, &sparse);
                ++boxes;
                levels_taken += sparse.level();
                if (snake_text(plain) != snake_text(fast) && ++mismatches <= 5)
                    ADD_FAILURE() << "box (" << a << ", " << b << ", " << c << ", " << d << "), batching "
                                  << batching << ": search " << snake_text(plain) << ", from the pairs "
                                  << snake_text(fast) << " after " << sparse.level() << " levels";
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    // Many boxes must have had pairs, and the pairs carried many levels.
    EXPECT_GT(with_pairs, boxes / 3);
    EXPECT_GT(levels_taken, 100 * boxes);
}

// Each side's own lines with a few shared ones, some repeated: the
// recursion meets boxes with few pairs at every depth.
std::string few_shared_file(std::mt19937& rng, const std::string& own, int lines)
{
    std::string text;
    for (int i = 0; i < lines; ++i) {
        if (rng() % 150 == 0)
            text += "shared" + std::to_string(rng() % 9);
        else
            text += own + std::to_string(i);
        text += '\n';
    }
    return text;
}

comparetest::RecordedComparison compare_with(const testsupport::TempDir& dir, bool sparse)
{
    testsupport::RunOptionsGuard guard(
        testsupport::options_with([&](testsupport::Options& o) { o.search.sparse_boxes = sparse; }));
    return comparetest::record_comparison(dir);
}

TEST(SparseLevels, ComparisonReportsTheSameRunsOnAndOff)
{
    testsupport::TempDir dir;
    std::mt19937 rng(8086);
    int fewer_steps = 0;
    const int cases = 24;
    for (int t = 0; t < cases; ++t) {
        std::string orig = few_shared_file(rng, "o", 300 + static_cast<int>(rng() % 3000));
        std::string mod = few_shared_file(rng, "m", 300 + static_cast<int>(rng() % 3000));
        if (t % 3 == 1) {
            orig = "head\n" + orig + "tail\n";
            mod = "head\n" + mod + "tail\n";
        }
        dir.write("orig", orig);
        dir.write("mod", mod);
        const comparetest::RecordedComparison off = compare_with(dir, false);
        const comparetest::RecordedComparison on = compare_with(dir, true);
        ASSERT_EQ(on.diff, off.diff) << "case " << t;
        ASSERT_TRUE(comparetest::same_runs(on.runs, off.runs))
            << "case " << t << ": " << on.runs.size() << " runs on, " << off.runs.size() << " off";
        fewer_steps += on.steps * 10 < off.steps;
    }
    // Most cases must have been taken from their pairs, at a tenth of the steps.
    EXPECT_GE(fewer_steps, cases / 2);
}

} // namespace
