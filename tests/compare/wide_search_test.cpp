// Comparisons of inputs of any size: the 32-bit search must give the very
// scripts the 16-bit one gives, inputs over the line limit are refused
// unless the caller raises it, and the step budget stops a comparison with
// an error of its own.
#include "compare/edit_script.h"
#include "compare/edit_search.h"
#include "platform/run_error.h"
#include "support/run_options_guard.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

namespace {

using compare::CompareOptions;
using lines::EditRecord;
using lines::LoadedInput;

LoadedInput load(const std::string& text, int max_lines = lines::MAX_LINES)
{
    return lines::load_input_bytes("in", text, platform::quiet_progress(), max_lines);
}

lines::EditScript compare_with(const LoadedInput& a, const LoadedInput& b, const CompareOptions& options)
{
    return compare::edit_script(a, b, platform::quiet_progress(), options);
}

std::string numbered_lines(int first, int last)
{
    std::string text;
    for (int k = first; k <= last; ++k)
        text += "line " + std::to_string(k) + "\n";
    return text;
}

// Pairs of the shapes that take the 16-bit search's other ways: many equal
// lines (batched levels and vector blocks), a rewrite with a few lines kept
// (sparse levels, unshared boxes), few edits in long files (helpers).
std::pair<std::string, std::string> random_pair(std::mt19937& rng, int shape)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::string a, b;
    if (shape == 0) {
        const int n = pick(400), m = pick(400), letters = 2 + pick(6);
        for (int k = 0; k < n; ++k)
            a += std::string(1, static_cast<char>('a' + pick(letters))) + "\n";
        for (int k = 0; k < m; ++k)
            b += std::string(1, static_cast<char>('a' + pick(letters))) + "\n";
    } else if (shape == 1) {
        const int n = 500 + pick(2500);
        a = numbered_lines(1, n);
        for (int k = 1; k <= n; ++k)
            b += pick(40) == 0 ? "line " + std::to_string(k) + "\n" : "new " + std::to_string(pick(n)) + "\n";
    } else {
        const int n = 2000 + pick(12000);
        for (int k = 1; k <= n; ++k) {
            const std::string line = "line " + std::to_string(k % 997) + "\n";
            a += line;
            const int edit = pick(200);
            if (edit == 0)
                b += "changed\n";
            else if (edit == 1)
                b += line + "inserted\n";
            else if (edit != 2)
                b += line;
        }
    }
    return {a, b};
}

// With the shortcuts, both widths answer the same boxes from their equal
// pairs; without them, the 32-bit search's exact levels meet the 16-bit
// one's batched levels and vector blocks alone.
TEST(WideSearch, GivesTheSameScriptsAsThe16BitSearch)
{
    CompareOptions wide;
    wide.wide_search = true;
    for (const bool shortcuts : {true, false}) {
        SCOPED_TRACE(shortcuts ? "shortcuts on" : "shortcuts off");
        testsupport::RunOptionsGuard guard(testsupport::options_with([&](testsupport::Options& o) {
            o.search.box_shortcuts = shortcuts;
            o.search.sparse_boxes = shortcuts;
        }));
        std::mt19937 rng(20270105);
        for (int round = 0; round < 60; ++round) {
            const auto [a_text, b_text] = random_pair(rng, round % 3);
            const LoadedInput a = load(a_text), b = load(b_text);
            ASSERT_EQ(compare_with(a, b, wide), compare_with(a, b, {})) << "round " << round;
            ASSERT_EQ(compare_with(b, a, wide), compare_with(b, a, {})) << "round " << round << " swapped";
        }
    }
}

TEST(WideSearch, ComparesFilesOfMoreThan65536Lines)
{
    const int n = 70000;
    const std::string orig = numbered_lines(1, n);
    struct Case {
        const char* what;
        std::string modified;
        std::vector<EditRecord> expected;
    };
    const std::vector<Case> cases = {
        {"scattered edits",
         // Line 10 replaced, lines 30000..30002 deleted, two lines inserted
         // after line 65600, the last line replaced.
         numbered_lines(1, 9) + "ten\n" + numbered_lines(11, 29999) + numbered_lines(30003, 65600) +
             "x\ny\n" + numbered_lines(65601, n - 1) + "end\n",
         {{9, 1, 1, 10}, {29999, 3, 0, 30000}, {65600, 0, 2, 65598}, {n - 1, 1, 1, n - 1}}},
        // A box far wider on one side than 16-bit diagonals reach.
        {"all but the ends replaced by one line",
         numbered_lines(1, 50) + "x\n" + numbered_lines(n - 49, n),
         {{50, n - 100, 1, 51}}},
    };
    CompareOptions any_size;
    any_size.max_lines = 100000;
    const LoadedInput a = load(orig, any_size.max_lines);
    ASSERT_EQ(a.count, n);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LoadedInput b = load(c.modified, any_size.max_lines);
        const lines::EditScript script = compare_with(a, b, any_size);
        EXPECT_EQ(script.records, c.expected);
        EXPECT_EQ(script.origfile_lines, n);
        // And the other way round: deletions become insertions.
        std::vector<EditRecord> back;
        for (const EditRecord& r : c.expected)
            back.push_back({r.first_inserted - 1, r.inserted, r.deleted, r.base_line + 1});
        EXPECT_EQ(compare_with(b, a, any_size).records, back);
    }
}

TEST(WideSearch, InputsOverTheLimitAreRefusedUnlessTheCallerRaisesIt)
{
    const std::string text = numbered_lines(1, lines::MAX_LINES + 1);
    try {
        load(text);
        FAIL() << "the loader took more than MAX_LINES lines";
    } catch (const platform::RunError& error) {
        EXPECT_EQ(error.message(), "more than 16301 lines in file in");
    }
    const LoadedInput big = load(text, lines::MAX_LINES + 1);
    try {
        compare_with(big, big, {});
        FAIL() << "the comparison took more than max_lines lines";
    } catch (const platform::RunError& error) {
        EXPECT_EQ(error.message(), "more than 16301 lines in file in");
    }
    CompareOptions raised;
    raised.max_lines = lines::MAX_LINES + 1;
    EXPECT_TRUE(compare_with(big, big, raised).records.empty());

    // No limit a caller gives lets the line numbers outgrow the search's
    // ints: past MOST_LINES an input is refused before it is looked at.
    LoadedInput huge;
    huge.path = "huge";
    huge.count = lines::MOST_LINES + 1;
    raised.max_lines = INT_MAX;
    try {
        compare_with(huge, big, raised);
        FAIL() << "the comparison took more than MOST_LINES lines";
    } catch (const platform::RunError& error) {
        EXPECT_EQ(error.message(), "more than " + std::to_string(lines::MOST_LINES) + " lines in file huge");
    }
}

// A rewrite with few equal lines costs many steps on either width.
TEST(WideSearch, StepBudgetStopsTheComparisonWithItsOwnError)
{
    std::mt19937 rng(7);
    std::string a_text, b_text;
    for (int k = 0; k < 3000; ++k) {
        a_text += std::string(1, static_cast<char>('a' + rng() % 4)) + "\n";
        b_text += std::string(1, static_cast<char>('a' + rng() % 4)) + "\n";
    }
    const LoadedInput a = load(a_text), b = load(b_text);
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "32-bit" : "16-bit");
        CompareOptions options;
        options.wide_search = wide;
        const uint64_t before = compare::search_step_count();
        const lines::EditScript unbounded = compare_with(a, b, options);
        const uint64_t steps = compare::search_step_count() - before;
        ASSERT_GT(steps, 4u * compare::SEARCH_POLL_STEPS);

        options.step_budget = steps / 2;
        EXPECT_THROW(compare_with(a, b, options), compare::SearchBudgetExceeded);
        options.step_budget = 2 * steps;
        EXPECT_EQ(compare_with(a, b, options), unbounded);
        // The budget is for each comparison, not for the thread's count.
        EXPECT_EQ(compare_with(a, b, options), unbounded);
    }
}

} // namespace
