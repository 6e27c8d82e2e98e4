// The search computes most levels a direction at a time (sixteen or eight
// diagonals at once where the processor allows, their lines fetched as
// windows or by gathers) and only the level where the searches may meet in the exact step
// order. Every way must choose the same edit script.
#include "compare/compare_context.h"
#include "compare/edit_search.h"
#include "driver/comparison.h"
#include "support/run_binary.h"
#include "support/run_options_guard.h"

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <vector>

namespace {

std::string random_file(std::mt19937& rng, int lines, int alphabet)
{
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += "line " + std::to_string(rng() % static_cast<unsigned>(alphabet)) + "\n";
    return text;
}

// A copy of base with runs of lines replaced, deleted or inserted.
std::string edited(std::mt19937& rng, const std::string& base, int alphabet, int edits)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < base.size()) {
        std::size_t end = base.find('\n', at);
        lines.push_back(base.substr(at, end - at + 1));
        at = end + 1;
    }
    for (int e = 0; e < edits; ++e) {
        std::size_t where = lines.empty() ? 0 : rng() % lines.size();
        int run = static_cast<int>(rng() % 6);
        switch (rng() % 3) {
        case 0:
            for (int t = 0; t < run && where < lines.size(); ++t)
                lines[where + 0] = "new " + std::to_string(rng() % static_cast<unsigned>(alphabet)) + "\n",
                              ++where;
            break;
        case 1:
            lines.erase(lines.begin() + static_cast<long>(where),
                        lines.begin() +
                            static_cast<long>(std::min(lines.size(), where + static_cast<std::size_t>(run))));
            break;
        default:
            for (int t = 0; t < run; ++t)
                lines.insert(lines.begin() + static_cast<long>(where),
                             "ins " + std::to_string(rng() % static_cast<unsigned>(alphabet)) + "\n");
        }
    }
    std::string text;
    for (const std::string& l : lines)
        text += l;
    return text;
}

// The ways of a kernel: with windows and, for the vector kernels, with
// gathers only.
std::vector<bool> window_settings(platform::Kernel kernel)
{
    if (kernel == platform::Kernel::plain)
        return {true};
    return {true, false};
}

// Every level in the exact step order: the reference every kernel is held to.
testsupport::Options exact_order()
{
    return testsupport::options_with([](testsupport::Options& o) { o.search.search_batching = false; });
}

testsupport::Options with_windows(bool windows)
{
    return testsupport::options_with([&](testsupport::Options& o) { o.search.search_windows = windows; });
}

std::string diff_with(const testsupport::TempDir& dir, const testsupport::Options& options)
{
    testsupport::RunOptionsGuard guard(options);
    driver::compare_side(dir.file("orig"), dir.file("mod"), dir.file("diff"), platform::quiet_progress());
    return dir.read("diff");
}

bool same_snake(const compare::Snake& p, const compare::Snake& q)
{
    return p.x == q.x && p.y == q.y && p.u == q.u && p.v == q.v;
}

// A line table of lines entries (and entry 0) from alphabet distinct lines,
// exactly as large as it needs to be.
std::vector<lines::LineHash> random_table(std::mt19937& rng, int lines, int alphabet)
{
    std::vector<lines::LineHash> table(static_cast<std::size_t>(lines) + 1);
    for (int i = 1; i <= lines; ++i)
        table[i] = static_cast<lines::LineHash>(1 + rng() % static_cast<unsigned>(alphabet));
    return table;
}

// Searches box (a, b, c, d) in the exact order, then under the kernel in
// force with every window setting; counts the ways that find another snake
// in mismatches, and reports the first few.
void search_every_way(const compare::LineTables& tables, compare::SearchSpace& space, int a, int b, int c,
                      int d, int& mismatches)
{
    compare::Snake exact;
    {
        testsupport::RunOptionsGuard guard(exact_order());
        exact = compare::find_middle_snake(tables, space, a, b, c, d);
    }
    for (const bool windows : window_settings(platform::run_options().kernel(platform::KernelSite::search))) {
        testsupport::RunOptionsGuard guard(with_windows(windows));
        const compare::Snake found = compare::find_middle_snake(tables, space, a, b, c, d);
        if (!same_snake(found, exact) && ++mismatches <= 5)
            ADD_FAILURE() << (windows ? "windows" : "gathers only") << ", box (" << a << ", " << b << ", "
                          << c << ", " << d << "): snake (" << found.x << ", " << found.y << ", " << found.u
                          << ", " << found.v << "), exact (" << exact.x << ", " << exact.y << ", " << exact.u
                          << ", " << exact.v << ")";
    }
}

// The batched levels once per kernel: plain code, blocks of eight diagonals
// (AVX2) and blocks of sixteen (AVX-512, which leaves a level's rest to
// blocks of eight).
class SearchKernel : public testsupport::KernelTest {
  protected:
    SearchKernel() : KernelTest({platform::KernelSite::search}) {}
};

// The vector kernels only, for what only their blocks do.
class SearchVectorKernel : public SearchKernel {};

} // namespace

TEST_P(SearchKernel, ChoosesTheExactScript)
{
    testsupport::TempDir dir;
    std::mt19937 rng(7331);
    struct Shape {
        int lines, alphabet, edits;
    };
    // Few distinct lines make long snakes and many ties; many distinct lines
    // make wide levels with few matches; both give levels wider than sixteen
    // diagonals, where the vector blocks run.
    const Shape shapes[] = {{60, 3, 8},     {300, 4, 40},  {300, 50, 60},
                            {800, 400, 30}, {500, 8, 200}, {1500, 12, 400}};
    for (const Shape& shape : shapes) {
        for (int round = 0; round < 12; ++round) {
            const std::string orig = random_file(rng, shape.lines, shape.alphabet);
            const std::string mod =
                round % 3 == 0
                    ? random_file(rng, shape.lines / 2 + static_cast<int>(rng() % 200), shape.alphabet)
                    : edited(rng, orig, shape.alphabet, shape.edits);
            dir.write("orig", orig);
            dir.write("mod", mod);
            const std::string exact = diff_with(dir, exact_order());
            for (const bool windows : window_settings(GetParam()))
                ASSERT_EQ(diff_with(dir, with_windows(windows)), exact)
                    << shape.lines << "/" << shape.alphabet << " round " << round
                    << (windows ? "" : " (gathers only)");
        }
    }
}

// The middle snake itself: a level that may meet is put back and redone in
// the exact order, and a fault there can pick another snake on an equally
// short path, which the script built from it often hides. Random boxes of
// random tables (few distinct lines, so that many levels end in slides) of
// both length parities, searched every way.
TEST_P(SearchKernel, FindsTheExactMiddleSnake)
{
    std::mt19937 rng(4242);
    compare::LineTables tables;
    compare::SearchSpace space;
    int mismatches = 0;
    for (int round = 0; round < 60; ++round) {
        const int alphabet = 2 + static_cast<int>(rng() % 12);
        tables.n = 40 + static_cast<int>(rng() % 500);
        tables.m = 40 + static_cast<int>(rng() % 500);
        const std::vector<lines::LineHash> hashes_a = random_table(rng, tables.n, alphabet);
        const std::vector<lines::LineHash> hashes_b = random_table(rng, tables.m, alphabet);
        tables.table_a = hashes_a;
        tables.table_b = hashes_b;
        ASSERT_TRUE(compare::allocate_diagonals(space, tables.n, tables.m));
        for (int box = 0; box < 4; ++box) {
            int a = 0, b = 0, c = tables.n, d = tables.m;
            if (box > 0) {
                a = static_cast<int>(rng() % static_cast<unsigned>(tables.n / 2));
                b = static_cast<int>(rng() % static_cast<unsigned>(tables.m / 2));
                c = a + 1 + static_cast<int>(rng() % static_cast<unsigned>(tables.n - a));
                d = b + 1 + static_cast<int>(rng() % static_cast<unsigned>(tables.m - b));
            }
            search_every_way(tables, space, a, b, c, d, mismatches);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The vector blocks read lines as windows of thirty-two, and a window may
// start anywhere its lanes allow: next to the ends of the tables it must
// still lie within them. Each round gets tables of exactly their size, so
// that the sanitizer build sees any read past an end; boxes reach both ends.
TEST_P(SearchVectorKernel, WindowsStayWithinTheTables)
{
    std::mt19937 rng(9090);
    int mismatches = 0;
    for (int round = 0; round < 80; ++round) {
        compare::LineTables tables;
        compare::SearchSpace space;
        const int alphabet = 2 + static_cast<int>(rng() % 6);
        tables.n = 33 + static_cast<int>(rng() % 300);
        tables.m = 33 + static_cast<int>(rng() % 300);
        const std::vector<lines::LineHash> hashes_a = random_table(rng, tables.n, alphabet);
        const std::vector<lines::LineHash> hashes_b = random_table(rng, tables.m, alphabet);
        ASSERT_EQ(hashes_a.capacity(), hashes_a.size());
        ASSERT_EQ(hashes_b.capacity(), hashes_b.size());
        tables.table_a = hashes_a;
        tables.table_b = hashes_b;
        ASSERT_TRUE(compare::allocate_diagonals(space, tables.n, tables.m));
        // Whole tables, then boxes that end at the tables' ends or start at their starts.
        const int from_a = round % 3 == 1 ? static_cast<int>(rng() % static_cast<unsigned>(tables.n / 2)) : 0;
        const int from_b = round % 3 == 1 ? static_cast<int>(rng() % static_cast<unsigned>(tables.m / 2)) : 0;
        const int to_a = round % 3 == 2
                             ? tables.n - static_cast<int>(rng() % static_cast<unsigned>(tables.n / 2))
                             : tables.n;
        const int to_b = round % 3 == 2
                             ? tables.m - static_cast<int>(rng() % static_cast<unsigned>(tables.m / 2))
                             : tables.m;
        search_every_way(tables, space, from_a, from_b, to_a, to_b, mismatches);
    }
    EXPECT_EQ(mismatches, 0);
}

// Where AVX-512 may run, levels narrower than the measured crossover take
// the AVX2 blocks and wider ones the AVX-512 blocks; the script is the
// exact order's either way. A block of 40 replaced lines has levels up to
// 41 diagonals wide, one of 400 replaced lines up to 401.
TEST(SearchKernelChoice, NarrowLevelsTakeAvx2AndWideOnesAvx512)
{
    if (platform::usable_kernel(platform::KernelSite::search, platform::Kernel::avx512) !=
        platform::Kernel::avx512)
        GTEST_SKIP() << "this processor cannot run the AVX-512 kernel: the choice between it and AVX2 is not made";
    static_assert(compare::SEARCH_AVX512_MIN_DIAGONALS > 41);
    testsupport::TempDir dir;
    auto replaced = [](int lines, int from, int count, const char* what) {
        std::string text;
        for (int i = 0; i < lines; ++i)
            text += (i >= from && i < from + count ? what : "line ") + std::to_string(i) + "\n";
        return text;
    };
    auto avx512_ran = [&](int min_diagonals) {
        const testsupport::Options options = testsupport::options_with([&](testsupport::Options& o) {
            o.run.kernel(platform::KernelSite::search) = platform::Kernel::avx512;
            o.search.search_avx512_min_diagonals = min_diagonals;
            // every level on this thread, where the kernels run are noted
            o.search.box_threads = false;
            // searched, though the replaced lines share nothing
            o.search.box_shortcuts = false;
            o.search.sparse_boxes = false;
            o.ahead.background_comparisons = false;
        });
        platform::forget_kernels_run();
        EXPECT_EQ(diff_with(dir, options), diff_with(dir, exact_order()));
        return platform::kernel_ran(platform::KernelSite::search, platform::Kernel::avx512);
    };
    dir.write("orig", replaced(1000, 0, 0, ""));
    dir.write("mod", replaced(1000, 300, 40, "new "));
    EXPECT_FALSE(avx512_ran(compare::SEARCH_AVX512_MIN_DIAGONALS));
    EXPECT_TRUE(avx512_ran(0)); // the same levels can take the AVX-512 blocks
    dir.write("mod", replaced(1000, 300, 400, "new "));
    EXPECT_TRUE(avx512_ran(compare::SEARCH_AVX512_MIN_DIAGONALS));
}

INSTANTIATE_TEST_SUITE_P(Kernels, SearchKernel,
                         ::testing::Values(platform::Kernel::plain, platform::Kernel::avx2,
                                           platform::Kernel::avx512),
                         testsupport::KernelParamName());
INSTANTIATE_TEST_SUITE_P(Kernels, SearchVectorKernel,
                         ::testing::Values(platform::Kernel::avx2, platform::Kernel::avx512),
                         testsupport::KernelParamName());
