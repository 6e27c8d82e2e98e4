// The search computes most levels a direction at a time (sixteen or eight
// diagonals at once where the processor allows, their lines fetched as
// windows or by gathers) and only the level where the searches may meet in the exact step
// order. Every way must choose the same edit script.
#include "compare/compare_files.h"
#include "compare/edit_search.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <random>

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

std::string diff_with(const testsupport::TempDir& dir, bool batched, bool vectors, bool windows = true,
                      bool avx512 = true)
{
    compare::set_search_batching(batched);
    compare::set_search_vectors(vectors);
    compare::set_search_windows(windows);
    compare::set_search_avx512(avx512);
    compare::compare_files(dir.file("orig"), dir.file("mod"), dir.file("diff"));
    compare::set_search_batching(true);
    compare::set_search_vectors(true);
    compare::set_search_windows(true);
    compare::set_search_avx512(true);
    return dir.read("diff");
}

} // namespace

TEST(SearchPaths, BatchedAndVectorLevelsChooseTheExactScript)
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
            const std::string exact = diff_with(dir, false, false);
            ASSERT_EQ(diff_with(dir, true, false), exact)
                << shape.lines << "/" << shape.alphabet << " round " << round;
            ASSERT_EQ(diff_with(dir, true, true), exact)
                << shape.lines << "/" << shape.alphabet << " round " << round;
            ASSERT_EQ(diff_with(dir, true, true, false), exact)
                << shape.lines << "/" << shape.alphabet << " round " << round << " (gathers only)";
            ASSERT_EQ(diff_with(dir, true, true, true, false), exact)
                << shape.lines << "/" << shape.alphabet << " round " << round << " (AVX2 only)";
            ASSERT_EQ(diff_with(dir, true, true, false, false), exact)
                << shape.lines << "/" << shape.alphabet << " round " << round << " (AVX2 gathers only)";
        }
    }
}
