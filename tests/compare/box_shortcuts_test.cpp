// A box whose origfile and modified lines share nothing, or that has one
// line on a side, gets its middle snake without a search. The snake must be
// the one the search finds, the shortcut must be taken exactly for such
// boxes, and a comparison must report the same runs with the shortcut on
// and off.
#include "compare/box_shortcuts.h"
#include "compare/edit_search.h"
#include "driver/comparison.h"
#include "support/run_binary.h"
#include "support/run_options_guard.h"

#include "recorded_comparison.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Two line tables and the search's vectors for them.
struct Box {
    std::vector<lines::LineHash> hashes_a, hashes_b; // what tables views
    compare::LineTables tables;
    compare::SearchSpace space;
};

void make_tables(Box& ctx, std::vector<lines::LineHash> a, std::vector<lines::LineHash> b)
{
    ctx.tables.n = static_cast<int>(a.size()) - 1;
    ctx.tables.m = static_cast<int>(b.size()) - 1;
    ctx.hashes_a = std::move(a);
    ctx.hashes_b = std::move(b);
    ctx.tables.table_a = ctx.hashes_a;
    ctx.tables.table_b = ctx.hashes_b;
    ASSERT_TRUE(compare::allocate_diagonals(ctx.space, ctx.tables.n, ctx.tables.m));
}

// Tables whose lines are all different, within each side and across.
void distinct_tables(Box& ctx, int n, int m)
{
    std::vector<lines::LineHash> a(static_cast<std::size_t>(n) + 1), b(static_cast<std::size_t>(m) + 1);
    for (int i = 0; i <= n; ++i)
        a[static_cast<std::size_t>(i)] = static_cast<lines::LineHash>(i + 1);
    for (int j = 0; j <= m; ++j)
        b[static_cast<std::size_t>(j)] =
            static_cast<lines::LineHash>(0x80000000u + static_cast<unsigned>(j));
    make_tables(ctx, std::move(a), std::move(b));
}

std::string snake_text(const compare::Snake& s)
{
    char text[64];
    std::snprintf(text, sizeof text, "(%d, %d, %d, %d)", s.x, s.y, s.u, s.v);
    return text;
}

TEST(BoxShortcuts, UnsharedSnakeIsTheSearchesOnEveryBoxShape)
{
    Box ctx;
    distinct_tables(ctx, 4000, 4000);
    int mismatches = 0;
    auto check = [&](int a, int b, int p, int q) {
        const compare::Snake searched = compare::find_middle_snake(ctx.tables, ctx.space, a, b, a + p, b + q);
        const compare::Snake at = compare::unshared_middle_snake(p, q);
        const compare::Snake forced{a + at.x, b + at.y, a + at.u, b + at.v};
        if (snake_text(searched) != snake_text(forced) && ++mismatches <= 5)
            ADD_FAILURE() << p << " x " << q << " at (" << a << ", " << b << "): search "
                          << snake_text(searched) << ", shortcut " << snake_text(forced);
    };
    // Every shape up to 90 lines a side covers both parities of P + Q with
    // either side the longer, and thin boxes of one line on a side.
    for (int p = 1; p <= 90; ++p)
        for (int q = 1; q <= 90; ++q)
            check(p % 7, q % 5, p, q);
    std::mt19937 rng(515);
    for (int round = 0; round < 12; ++round) {
        const int p = 1 + static_cast<int>(rng() % 1500), q = 1 + static_cast<int>(rng() % 1500);
        check(static_cast<int>(rng() % 2000), static_cast<int>(rng() % 2000), p, q);
    }
    check(0, 0, 1, 3000);
    check(0, 0, 3000, 1);
    EXPECT_EQ(mismatches, 0);
}

// A box of one line against many: the snake depends on where the long
// side's copies of that line lie relative to its middle. Every set of
// copies of boxes up to fourteen lines long, both ways round, then random
// long boxes with few copies.
TEST(BoxShortcuts, OneLineAgainstManyGetsTheSearchesSnake)
{
    int mismatches = 0;
    auto check = [&](const std::vector<bool>& copies, bool one_origfile_line, int shift) {
        const int length = static_cast<int>(copies.size());
        std::vector<lines::LineHash> one(static_cast<std::size_t>(shift) + 2, 5);
        std::vector<lines::LineHash> many(static_cast<std::size_t>(shift + length) + 1, 6);
        one.back() = 7;
        for (int t = 1; t <= length; ++t)
            many[static_cast<std::size_t>(shift + t)] =
                copies[static_cast<std::size_t>(t - 1)] ? 7 : static_cast<lines::LineHash>(1000 + t);
        Box ctx;
        if (one_origfile_line)
            make_tables(ctx, one, many);
        else
            make_tables(ctx, many, one);
        const int c = one_origfile_line ? shift + 1 : shift + length;
        const int d = one_origfile_line ? shift + length : shift + 1;
        compare::Snake forced{};
        compare::BoxIndex index(ctx.tables, shift, shift, c, d);
        const bool known = index.forced_middle_snake(shift, shift, c, d, forced);
        const compare::Snake exact = compare::find_middle_snake(ctx.tables, ctx.space, shift, shift, c, d);
        if ((!known || snake_text(forced) != snake_text(exact)) && ++mismatches <= 5) {
            std::string where;
            for (int t = 0; t < length; ++t)
                if (copies[static_cast<std::size_t>(t)])
                    where += ' ' + std::to_string(t + 1);
            ADD_FAILURE() << (one_origfile_line ? "1 x " : "x 1, ") << length << ", copies at" << where
                          << ": " << (known ? snake_text(forced) : std::string("not known")) << ", search "
                          << snake_text(exact);
        }
    };
    for (bool one_origfile_line : {true, false})
        for (int length = 1; length <= 14; ++length) {
            // Copies only strictly inside: the recursion never makes a box
            // that begins or ends with an equal pair.
            const unsigned inner = length > 2 ? static_cast<unsigned>(length - 2) : 0;
            for (unsigned mask = 0; mask < (1u << inner); ++mask) {
                std::vector<bool> copies(static_cast<std::size_t>(length), false);
                for (unsigned t = 0; t < inner; ++t)
                    copies[t + 1] = (mask >> t & 1) != 0;
                check(copies, one_origfile_line, static_cast<int>(mask % 3));
            }
        }
    std::mt19937 rng(606);
    for (int round = 0; round < 40; ++round) {
        const int length = 15 + static_cast<int>(rng() % 1200);
        std::vector<bool> copies(static_cast<std::size_t>(length), false);
        const int count = static_cast<int>(rng() % 4);
        for (int t = 0; t < count; ++t)
            copies[1 + rng() % static_cast<unsigned>(length - 2)] = true;
        // Now and then a copy right at the middle.
        if (round % 5 == 0)
            copies[static_cast<std::size_t>(length / 2)] = true;
        check(copies, round % 2 == 0, static_cast<int>(rng() % 4));
    }
    EXPECT_EQ(mismatches, 0);
}

// Boxes that begin or end with an equal pair are not made by the recursion;
// for them the search is left to decide.
TEST(BoxShortcuts, OneLineBoxWithAnEqualCornerIsLeftToTheSearch)
{
    compare::Snake snake{};
    Box one_origfile_line;
    make_tables(one_origfile_line, {0, 7}, {0, 7, 1, 2, 3});
    EXPECT_FALSE(
        compare::BoxIndex(one_origfile_line.tables, 0, 0, 1, 4).forced_middle_snake(0, 0, 1, 4, snake));
    Box one_modified_line;
    make_tables(one_modified_line, {0, 1, 2, 3, 7}, {0, 7});
    EXPECT_FALSE(
        compare::BoxIndex(one_modified_line.tables, 0, 0, 4, 1).forced_middle_snake(0, 0, 4, 1, snake));
}

// Random tables in which some stretches of each side draw on lines of their
// own: many random boxes then share nothing, others share a line or many.
TEST(BoxShortcuts, TakenExactlyForUnsharedBoxesAndSameSnakeAsTheSearch)
{
    std::mt19937 rng(2718);
    int taken = 0, searched = 0, mismatches = 0;
    for (int round = 0; round < 40; ++round) {
        Box ctx;
        const int n = 40 + static_cast<int>(rng() % 400), m = 40 + static_cast<int>(rng() % 400);
        auto table = [&](int lines, lines::LineHash own) {
            std::vector<lines::LineHash> t(static_cast<std::size_t>(lines) + 1);
            bool shared_stretch = false;
            for (int i = 1; i <= lines; ++i) {
                if (rng() % 40 == 0)
                    shared_stretch = !shared_stretch;
                t[static_cast<std::size_t>(i)] =
                    static_cast<lines::LineHash>(shared_stretch ? 1 + rng() % 30 : own + rng() % 100000);
            }
            return t;
        };
        make_tables(ctx, table(n, 1000), table(m, 1000000));
        compare::BoxIndex index(ctx.tables, 0, 0, n, m);
        for (int box = 0; box < 30; ++box) {
            const int a = static_cast<int>(rng() % static_cast<unsigned>(n)),
                      b = static_cast<int>(rng() % static_cast<unsigned>(m));
            const int c = a + 1 + static_cast<int>(rng() % static_cast<unsigned>(n - a)),
                      d = b + 1 + static_cast<int>(rng() % static_cast<unsigned>(m - b));
            bool shares = false;
            for (int i = a + 1; i <= c && !shares; ++i)
                for (int j = b + 1; j <= d && !shares; ++j)
                    shares = ctx.tables.table_a[static_cast<std::size_t>(i)] ==
                             ctx.tables.table_b[static_cast<std::size_t>(j)];
            compare::Snake forced{};
            const bool known = index.forced_middle_snake(a, b, c, d, forced);
            // Never for a box that shares a line, unless it has one line on
            // a side; always for one that does not, unless it is small
            // (small boxes are left to the search, but for parts of a box
            // already found to share nothing).
            EXPECT_FALSE(known && shares && c - a > 1 && d - b > 1)
                << "box (" << a << ", " << b << ", " << c << ", " << d << ")";
            EXPECT_FALSE(!known && !shares && (c - a) + (d - b) >= 32 && c - a > 1 && d - b > 1)
                << "box (" << a << ", " << b << ", " << c << ", " << d << ")";
            if (!known) {
                ++searched;
                continue;
            }
            ++taken;
            const compare::Snake exact = compare::find_middle_snake(ctx.tables, ctx.space, a, b, c, d);
            if (snake_text(forced) != snake_text(exact) && ++mismatches <= 5)
                ADD_FAILURE() << "box (" << a << ", " << b << ", " << c << ", " << d << "): shortcut "
                              << snake_text(forced) << ", search " << snake_text(exact);
        }
    }
    EXPECT_EQ(mismatches, 0);
    // Both kinds of box must have come up for the test to say anything.
    EXPECT_GT(taken, 100);
    EXPECT_GT(searched, 100);
}

// Lines "o<k>" only in origfile, "m<k>" only in the modified file, and a
// few shared lines that repeat, laid out in stretches so that the recursion
// meets boxes that share nothing at every depth.
std::string stretch_file(std::mt19937& rng, const std::string& own, int lines)
{
    std::string text;
    bool shared = rng() % 2 == 0;
    for (int i = 0; i < lines; ++i) {
        if (rng() % 25 == 0)
            shared = !shared;
        text += shared ? "s" : own;
        text += std::to_string(rng() % (shared ? 6 : 5000));
        text += '\n';
    }
    return text;
}

comparetest::RecordedComparison compare_both_ways(const testsupport::TempDir& dir, bool shortcuts)
{
    testsupport::RunOptionsGuard guard(
        testsupport::options_with([&](testsupport::Options& o) { o.search.box_shortcuts = shortcuts; }));
    return comparetest::record_comparison(dir);
}

TEST(BoxShortcuts, ComparisonReportsTheSameRunsOnAndOff)
{
    testsupport::TempDir dir;
    std::mt19937 rng(31337);
    struct Case {
        std::string orig, mod;
    };
    std::vector<Case> cases;
    // Nothing in common at all, of both length parities; and one side a
    // single line against many.
    cases.push_back({stretch_file(rng, "o", 0) + "o1\no2\no3\n", ""});
    std::string many_o, many_m;
    for (int i = 0; i < 301; ++i)
        many_o += 'o' + std::to_string(i) + '\n';
    for (int i = 0; i < 240; ++i)
        many_m += 'm' + std::to_string(i) + '\n';
    cases.push_back({many_o, many_m});
    cases.push_back({many_o, many_m + "m-last\n"});
    cases.push_back({"only\n", many_m});
    // One line against many that hold copies of it: a line replaced by a
    // block around it, and the other way round.
    std::string block;
    for (int i = 0; i < 2000; ++i)
        block += i == 700 || i == 1500 ? std::string("kept\n") : 'n' + std::to_string(i) + '\n';
    cases.push_back({"head\nkept\ntail\n", "head\n" + block + "tail\n"});
    cases.push_back({"head\n" + block + "tail\n", "head\nkept\ntail\n"});
    for (int round = 0; round < 30; ++round) {
        std::string orig = stretch_file(rng, "o", 50 + static_cast<int>(rng() % 900));
        std::string mod = stretch_file(rng, "m", 50 + static_cast<int>(rng() % 900));
        // A shared head or tail now and then, so that the first box does
        // not start at the files' starts.
        if (round % 3 == 1) {
            orig = "head\n" + orig + "tail\n";
            mod = "head\n" + mod + "tail\n";
        }
        cases.push_back({orig, mod});
    }
    int fewer_steps = 0;
    for (std::size_t t = 0; t < cases.size(); ++t) {
        dir.write("orig", cases[t].orig);
        dir.write("mod", cases[t].mod);
        const comparetest::RecordedComparison off = compare_both_ways(dir, false);
        const comparetest::RecordedComparison on = compare_both_ways(dir, true);
        ASSERT_EQ(on.diff, off.diff) << "case " << t;
        ASSERT_TRUE(comparetest::same_runs(on.runs, off.runs))
            << "case " << t << ": " << on.runs.size() << " runs on, " << off.runs.size() << " off";
        EXPECT_LE(on.steps, off.steps) << "case " << t;
        fewer_steps += on.steps < off.steps;
    }
    // The files with nothing in common take no search step at all.
    dir.write("orig", many_o);
    dir.write("mod", many_m);
    EXPECT_EQ(compare_both_ways(dir, true).steps, 0u);
    // The shortcut must have come into play in many of the cases.
    EXPECT_GE(fewer_steps, static_cast<int>(cases.size()) / 3);
}

} // namespace
