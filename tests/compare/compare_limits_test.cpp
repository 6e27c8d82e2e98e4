// The size limits of a comparison: the largest file, and the worst cases
// of the search at that size.
#include "lines/line_hash.h"
#include "lines/loaded_input.h"
#include "platform/run_error.h"

#include "support/diff_file_support.h"
#include "support/reference_diff.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

using testsupport::crlf_lines;

namespace {

std::vector<std::string> numbered(const std::string& prefix, int count)
{
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i)
        lines.push_back(prefix + std::to_string(i));
    return lines;
}

std::vector<std::string> alternating(const std::string& first, const std::string& second, int count)
{
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i)
        lines.push_back(i % 2 ? second : first);
    return lines;
}

TEST(LineTable, LargestFileFitsItsBlock)
{
    testsupport::TempDir dir;
    const std::vector<std::string> lines = numbered("line ", lines::MAX_LINES);
    dir.write("big", crlf_lines(lines));
    const lines::LoadedInput input = lines::load_input(dir.file("big"), platform::quiet_progress());
    const std::vector<lines::LineHash>& table = input.hashes;
    const int count = input.count;
    ASSERT_EQ(count, lines::MAX_LINES);
    EXPECT_LE(table.capacity() * sizeof(lines::LineHash), 65212u);
    ASSERT_GE(table.size(), static_cast<std::size_t>(count) + 1);
    EXPECT_EQ(table[1], lines::hash_line("line 1"));
    EXPECT_EQ(table[8000], lines::hash_line("line 8000"));
    EXPECT_EQ(table[16301], lines::hash_line("line 16301"));
}

// Long lines first and short ones after.
TEST(LineTable, LongLinesThenShortOnes)
{
    testsupport::TempDir dir;
    std::vector<std::string> lines = numbered(std::string(300, 'L'), 600);
    const std::vector<std::string> short_lines = numbered("s", 9000);
    lines.insert(lines.end(), short_lines.begin(), short_lines.end());
    dir.write("mixed", crlf_lines(lines));
    const lines::LoadedInput input = lines::load_input(dir.file("mixed"), platform::quiet_progress());
    const std::vector<lines::LineHash>& table = input.hashes;
    const int count = input.count;
    ASSERT_EQ(count, 9600);
    ASSERT_GE(table.size(), 9601u);
    EXPECT_LE(table.capacity() * sizeof(lines::LineHash), 65212u);
    for (int k : {1, 600, 601, 5000, 9600})
        EXPECT_EQ(table[static_cast<std::size_t>(k)],
                  lines::hash_line(lines[static_cast<std::size_t>(k - 1)].c_str()))
            << "line " << k;
}

TEST(LineTable, LargestFileThroughTheProgram)
{
    testsupport::TempDir dir;
    std::vector<std::string> orig = numbered("line ", lines::MAX_LINES);
    std::vector<std::string> mod = orig;
    mod[7999] = "changed";
    dir.write("orig", crlf_lines(orig));
    dir.write("mod", crlf_lines(mod));
    auto r = testsupport::run_korvale(dir, {"-k", "orig", "mod", "mod", "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string expected = crlf_lines({"7999,1,1", "changed", "16301,0,0", "==="});
    EXPECT_EQ(dir.read("KORVALE1.@@@"), expected);
    EXPECT_EQ(dir.read("KORVALE2.@@@"), expected);
    EXPECT_EQ(dir.read("out"), crlf_lines(mod));
}

TEST(LineTable, OneLineTooManyEndsTheRun)
{
    // The second file's last two lines are one physical line of 2001
    // characters: the limit counts lines as the reader splits them.
    std::vector<std::string> split = numbered("", lines::MAX_LINES - 1);
    split.push_back(std::string(2001, 'z'));
    struct Row {
        std::string name;
        std::string big;
        bool big_orig; // otherwise file1 is the big one
    };
    const std::vector<Row> rows = {
        {"origfile of 16302 lines", crlf_lines(numbered("", lines::MAX_LINES + 1)), true},
        {"file1 of 16302 lines, two of them from one", crlf_lines(split), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempDir dir;
        dir.write("big", row.big);
        dir.write("small", crlf_lines({"a"}));
        const std::string orig = row.big_orig ? "big" : "small";
        const std::string file1 = row.big_orig ? "small" : "big";
        auto r = testsupport::run_korvale(dir, {orig, file1, "small", "out"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, testsupport::error_line("more than 16301 lines in file big"));
        EXPECT_FALSE(dir.exists("KORVALE1.@@@"));
        EXPECT_FALSE(dir.exists("KORVALE2.@@@"));
        EXPECT_FALSE(dir.exists("out"));
    }
}

// A file of more bytes than 16301 lines of 2000 characters and a two-byte
// line end can hold is refused before it is read: a sparse file of that
// size, which reading would take a while, ends the run at once. One byte
// less is read (and its lines counted) as usual.
TEST(LineTable, FileTooLargeToBeComparedIsRefusedBeforeItIsRead)
{
    testsupport::TempDir dir;
    dir.write("small", crlf_lines({"a"}));
    dir.write("big", "");
    ASSERT_EQ(truncate(dir.file("big").c_str(), static_cast<off_t>(lines::MAX_INPUT_BYTES) + 1), 0);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"big", "small", "small", "out"},
                                                 {"small", "small", "big", "out"}}) {
        auto r = testsupport::run_korvale(dir, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, testsupport::error_line("more than 16301 lines in file big"));
        EXPECT_FALSE(dir.exists("out"));
    }
    // At the limit the file is read: its NUL bytes read as blanks, 2000 to
    // a line, which makes more than 16301 lines.
    ASSERT_EQ(truncate(dir.file("big").c_str(), static_cast<off_t>(lines::MAX_INPUT_BYTES)), 0);
    lines::LoadedInput small = lines::load_input(dir.file("small"), platform::quiet_progress());
    EXPECT_EQ(small.count, 1);
    try {
        lines::load_input(dir.file("big"), platform::quiet_progress());
        ADD_FAILURE() << "no error";
    } catch (const platform::RunError& error) {
        EXPECT_EQ(error.message(), "more than 16301 lines in file " + dir.file("big"));
    }
}

// A file of 16301 lines plus a blank last line that the reader drops still loads.
TEST(LineTable, DroppedBlankLastLineDoesNotCount)
{
    testsupport::TempDir dir;
    std::vector<std::string> lines = numbered("", lines::MAX_LINES);
    dir.write("orig", crlf_lines(lines) + "   \n");
    dir.write("mod", crlf_lines(lines));
    auto r = testsupport::run_korvale(dir, {"-k", "orig", "mod", "mod", "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("KORVALE1.@@@"), crlf_lines({"16301,0,0", "==="}));
}

// The largest box there is: no line is common, so its middle snake comes
// from its line counts alone, and the recursion cuts boxes down to single
// lines.
TEST(CompareLimits, LargestFilesWithNothingInCommon)
{
    testsupport::TempDir dir;
    const std::vector<std::string> orig = numbered("o", lines::MAX_LINES);
    const std::vector<std::string> mod = numbered("m", lines::MAX_LINES);
    dir.write("orig", crlf_lines(orig));
    dir.write("mod", crlf_lines(mod));
    const auto start = std::chrono::steady_clock::now();
    auto r = testsupport::run_korvale(dir, {"-k", "orig", "mod", "mod", "out"});
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "[ timing   ] two comparisons of 16301 unequal lines: " << seconds << " s\n";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> expected = {"0,16301,16301"};
    expected.insert(expected.end(), mod.begin(), mod.end());
    expected.push_back("16301,0,0");
    expected.push_back("===");
    EXPECT_EQ(dir.read("KORVALE1.@@@"), crlf_lines(expected));
    EXPECT_EQ(dir.read("KORVALE2.@@@"), crlf_lines(expected));
    EXPECT_EQ(dir.read("out"), crlf_lines(mod));
}

// Patterns whose every line has many equal partners: shifted by one line the
// search meets at once even at the largest size; against a different mix the
// search runs through thousands of levels, the realignment pass has many equal
// lines to move marks over, and thousands of records are written.
TEST(CompareLimits, RepeatingLines)
{
    struct Row {
        std::string name;
        std::vector<std::string> orig, mod;
        int common; // length of a longest common subsequence
    };
    const int n = lines::MAX_LINES;
    const std::vector<Row> rows = {
        {"a b a b against b a b a", alternating("a", "b", n), alternating("b", "a", n), n - 1},
        {"a b a b against a a a a", alternating("a", "b", 4001), alternating("a", "a", 4001), 2001},
        {"all blank against blank x blank x", alternating("", "", 4001), alternating("", "x", 4001), 2001},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempDir dir;
        dir.write("orig", crlf_lines(row.orig));
        dir.write("mod", crlf_lines(row.mod));
        auto r = testsupport::run_korvale(dir, {"-k", "orig", "mod", "mod", "out"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::string diff = dir.read("KORVALE1.@@@");
        EXPECT_EQ(diff, comparetest::ReferenceDiff(row.orig, row.mod).run());
        EXPECT_EQ(dir.read("KORVALE2.@@@"), diff);
        const comparetest::ParsedDiff parsed = comparetest::parse_diff(diff);
        const int orig_lines = static_cast<int>(row.orig.size());
        EXPECT_EQ(comparetest::check_records(parsed, orig_lines), "");
        EXPECT_EQ(comparetest::apply_diff(parsed, row.orig), row.mod);
        EXPECT_EQ(orig_lines - comparetest::total_deleted(parsed), row.common);
    }
}

} // namespace
