/*
 * Checks how korvale treats its command line, mostly from outside: a test fills a fresh temporary
 * directory, runs the program there, and compares exit status, standard output, standard error and
 * the files left behind. Two functions of the driver, the help box text and the count parser, are
 * also called directly. The expected boxes are built once, as constants, by helpers that share
 * nothing with the program's own text, so a slip in either shows up as a difference. The merge
 * tests write numbered lines with a few replaced, so that the distance between two changes can be
 * read off their line numbers.
 */
#include "driver/command_line.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

using testsupport::crlf_lines;
using testsupport::error_line;
using testsupport::run_korvale;
using testsupport::TempDir;

namespace {

// The double-line glyphs in UTF-8.
const std::string H = "\u2550", V = "\u2551", TOP_LEFT = "\u2554", TOP_RIGHT = "\u2557",
                  BOTTOM_LEFT = "\u255A", BOTTOM_RIGHT = "\u255D";

// The horizontal run between two corners: 77 glyphs, which with the corners make the 79 characters
// of a box line. Each glyph takes three bytes in UTF-8, so the string is 231 bytes long and its
// size() is no measure of its width.
std::string rule()
{
    std::string r;
    for (int i = 0; i < 77; ++i)
        r += H;
    return r;
}

// A help box built from its content lines, independently of the program's
// own constant: 79-character lines drawn with the double-line glyphs in
// UTF-8, the banner in the second line 29 characters after its left bar,
// every line ended by LF, the last one too.
std::string box(const std::vector<std::string>& content)
{
    std::string text = TOP_LEFT + rule() + TOP_RIGHT + "\n";
    for (std::size_t i = 0; i < content.size(); ++i) {
        std::string inner = content[i];
        // Content is plain ASCII, so bytes equal characters here. The check has to come before the
        // resize, which would silently cut a longer line to 77 and hide the mistake.
        EXPECT_LE(inner.size(), 77u) << inner;
        inner.resize(77, ' ');
        // The banner overwrites blanks of the first content line, so that entry has to be left
        // empty by the caller. It is 19 characters long: 28 blanks + 19 + 30 blanks fill the 77
        // columns.
        if (i == 0)
            inner.replace(28, 19, "KORVALE version 1.0");
        text += V + inner + V + "\n";
    }
    text += BOTTOM_LEFT + rule() + BOTTOM_RIGHT + "\n";
    return text;
}

// The number of characters (not bytes) of UTF-8 text.
std::size_t characters(const std::string& text)
{
    // Counts the bytes that start a character by skipping UTF-8 continuation bytes, which have the
    // form 10xxxxxx. The glyph U+2550 is E2 95 90: only E2 is counted, so three bytes give one
    // character. The cast to unsigned char keeps the mask independent of whether char is signed.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Built during static initialization from the glyph constants, which therefore must stay above it
// in this file: constants of one source file are initialized in the order they are written. Eight
// content lines plus the top and bottom rules give 10 lines.
const std::string EXPECTED_INTRO = box({
    "",
    "",
    " KORVALE merges two sets of changes to an ASCII file into a single file.",
    " E.g. if two programmers have modified a program independently, KORVALE",
    " combines their changes into a single source file.  If the changes conflict,",
    " KORVALE identifies the conflicts so the programmers can resolve them.",
    "",
    " To learn how to use KORVALE, type \"korvale ?\".",
});

const std::string EXPECTED_USAGE = box({
    "",
    "",
    " KORVALE merges two sets of changes to an ASCII file into a single file.",
    " Invoke via:",
    "    korvale  options  origfile  file1  file2  outfile",
    " where:",
    "    origfile   original file",
    "    file1      first modified version of origfile",
    "    file2      second modified version of origfile",
    "    outfile    output file containing merged changes (if missing, output to",
    "                  standard output)",
    " and options are:",
    "    -c<n>      conflict proximity - if there are less than <n> lines between",
    "               a change in file1 and a change in file2, KORVALE indicates",
    "               that the changes conflict.  Default value of <n> is 5.",
    " For example, assume Dorn changed file qsort.old to make file qsort.dor and",
    " Ixa changed the same file to make file qsort.ixa.  Then:",
    "    korvale  -c8  qsort.old  qsort.dor  qsort.ixa  qsort.new",
    " merges Dorn's and Ixa's changes and places the result in file qsort.new.",
    " Changes that are separated by 8 lines or less are marked as conflicting.",
});

// The bare message; error_line turns it into what the program is expected to print on standard
// error.
const std::string CONFLICT_MESSAGE = "some changes conflict; search for \"<<<\" in the output file";

// Lines "line 1" .. "line n", with the given lines replaced.
std::vector<std::string> numbered_lines(int n, std::vector<std::pair<int, std::string>> changes = {})
{
    std::vector<std::string> lines;
    for (int i = 1; i <= n; ++i)
        lines.push_back("line " + std::to_string(i));
    // Line numbers in changes count from 1, so {10, "ONE"} replaces lines[9]. They must lie in
    // 1..n, as the index is not checked; if a line is given twice, the later text stays.
    for (const auto& [line, text] : changes)
        lines[static_cast<std::size_t>(line - 1)] = text;
    return lines;
}

} // namespace

TEST(HelpBoxes, ShapeOfTheExpectedBoxes)
{
    // The expected boxes themselves: 10 and 22 lines of 79 characters, the
    // banner with 28 blanks before it and 30 after it.
    for (const std::string* expected : {&EXPECTED_INTRO, &EXPECTED_USAGE}) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        // Splits at each LF and leaves start just past the last one. If start then equals the
        // size, no text follows the final LF, which is what the next check relies on.
        for (std::size_t eol; (eol = expected->find('\n', start)) != std::string::npos; start = eol + 1)
            lines.push_back(expected->substr(start, eol - start));
        EXPECT_EQ(start, expected->size()) << "the last line ends in LF";
        EXPECT_EQ(lines.size(), expected == &EXPECTED_INTRO ? 10u : 22u);
        for (const std::string& line : lines)
            EXPECT_EQ(characters(line), 79u);
        EXPECT_EQ(lines[1], V + std::string(28, ' ') + "KORVALE version 1.0" + std::string(30, ' ') + V);
    }
    // Only after the expected boxes have passed their own shape checks are they held against the
    // program's text, so a failure here alone points to a difference in wording or spacing.
    EXPECT_EQ(driver::help_box_text(driver::HelpBox::intro), EXPECTED_INTRO);
    EXPECT_EQ(driver::help_box_text(driver::HelpBox::usage), EXPECTED_USAGE);
}

TEST(HelpBoxes, NoArgumentsShowsTheIntroBoxAndTouchesNothing)
{
    TempDir dir;
    dir.write("KORVALE1.@@@", "left by an earlier run\r\n");
    dir.write("KORVALE2.@@@", "left by an earlier run\r\n");
    // Taken after the leftovers are written and before the run, so the later comparison notices a
    // difference file deleted as well as one added. Other failing runs without -k do delete them;
    // showing help must not.
    auto before = dir.files();
    auto r = run_korvale(dir, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, EXPECTED_INTRO);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.files(), before);
}

TEST(HelpBoxes, QuestionMarkFirstShowsTheUsageBoxWhateverFollows)
{
    // The first argument alone decides. Rows with too many files or with "-cbad" after the
    // question mark would end in an error message if the rest of the line were judged at all.
    const std::vector<std::vector<std::string>> rows = {
        {"?"},           {"-?"},
        {"/?"},          {"?x"},
        {"-?abc"},       {"?", "o", "1", "2", "out"},
        {"-?", "-cbad"}, {"/?", "a", "b", "c", "d", "e"},
    };
    for (const auto& args : rows) {
        TempDir dir;
        dir.write("KORVALE1.@@@", "kept\r\n");
        dir.write("KORVALE2.@@@", "kept\r\n");
        auto before = dir.files();
        auto r = run_korvale(dir, args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.out, EXPECTED_USAGE) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
        EXPECT_EQ(dir.files(), before) << args[0];
    }
}

// --help and --version as the first argument answer on standard output with
// status 0; anywhere else they are file names.
TEST(HelpBoxes, HelpAndVersionOptions)
{
    TempDir dir;
    auto help = run_korvale(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, EXPECTED_USAGE);
    EXPECT_EQ(help.err, "");
    auto version = run_korvale(dir, {"--version", "ignored"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "KORVALE version 1.0\n");
    EXPECT_EQ(version.err, "");
    EXPECT_TRUE(dir.files().empty());
    // With "o" in front, the two options become file1 and file2, which makes three files and a
    // valid count. The run then fails on "o", the first file it opens, since the directory is
    // empty.
    auto later = run_korvale(dir, {"o", "--help", "--version"});
    EXPECT_EQ(later.status, 1);
    EXPECT_EQ(later.out, "");
    EXPECT_EQ(later.err, error_line("couldn't open file o"));
}

TEST(CommandLineErrors, MessageStatusAndOrder)
{
    const std::string bad_c = "-c option value is not a number";
    const std::string fewer = "fewer than three files specified";
    const std::string more = "more than four files specified";
    struct Row {
        std::vector<std::string> args;
        std::string message;
    };
    // None of the named files exist, so a run that opened files before judging the line would
    // report "couldn't open file" instead. In {"-k", "?"} the question mark is not first and
    // counts as a file name, which leaves one file where three are needed.
    const std::vector<Row> rows = {
        {{"-c", "o", "1", "2"}, bad_c},
        {{"-c+5", "o", "1", "2"}, bad_c},
        {{"-c-1", "o", "1", "2"}, bad_c},
        {{"o", "1", "2", "-c5x"}, bad_c},
        {{"o", "-C 5", "1", "2"}, bad_c},
        {{"-cat", "o", "1", "2"}, bad_c},
        {{"-c\xB5", "o", "1", "2"}, bad_c},
        // The value of -c is the rest of its own argument: a separate 8 leaves it empty.
        {{"-c", "8", "o", "1", "2"}, bad_c},
        // A later good value does not rescue an earlier bad one.
        {{"-cx", "-c5", "o", "1", "2"}, bad_c},
        // A bad -c is reported when reached, before the count is judged.
        {{"a", "b", "c", "d", "e", "-cx"}, bad_c},
        {{"a", "-c"}, bad_c},
        {{"o", "1"}, fewer},
        {{"-k", "-c3"}, fewer},
        {{"-k", "?"}, fewer},
        {{"a", "b", "c", "d", "e"}, more},
        {{"a", "b", "c", "d", "e", "f", "-k"}, more},
    };
    for (const Row& row : rows) {
        std::string label;
        for (const std::string& a : row.args)
            label += "[" + a + "] ";
        // A new empty directory for each row, so that the check for no files at the end sees only
        // what this run created.
        TempDir dir;
        auto r = run_korvale(dir, row.args);
        EXPECT_EQ(r.status, 1) << label;
        EXPECT_EQ(r.out, "") << label;
        EXPECT_EQ(r.err, error_line(row.message)) << label;
        EXPECT_TRUE(dir.files().empty()) << label;
    }
}

TEST(ParseCount, ValueOrNone)
{
    struct Row {
        const char* text;
        std::optional<int16_t> expected;
    };
    // A count is one or more decimal digits and nothing else, with no sign, blank or prefix.
    // Values above 32767, the largest int16_t, are held at that limit rather than refused.
    // Reaching the limit must not end the scan: "99999x" still has to give no value because of its
    // last character.
    const std::vector<Row> rows = {
        {"", std::nullopt},
        {"0", 0},
        {"5", 5},
        {"007", 7},
        {"32766", 32766},
        {"32767", 32767},
        {"32768", 32767},
        {"99999", 32767},
        {"4294967301", 32767}, // would wrap a 32-bit value to 5
        {"99999999999999999999999999999999", 32767},
        {"+5", std::nullopt},
        {"-1", std::nullopt},
        {"5x", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"at", std::nullopt},
        {"0x10", std::nullopt},
        {"1\xB9", std::nullopt},
        {"\xB5", std::nullopt},
        {"99999x", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(driver::parse_count(row.text), row.expected) << "\"" << row.text << "\"";
}

TEST(CommandLineOptions, ConflictProximityAsSeenInTheMerge)
{
    // file1 changes line 10 of a 30-line origfile; file2 changes one other
    // line. The changes conflict when at most the proximity of unchanged
    // lines lies between them.
    struct Row {
        std::vector<std::string> args; // "O", "1", "2", "OUT" stand for the files
        int file2_line;
        bool conflict;
    };
    const std::vector<Row> rows = {
        {{"O", "1", "2", "OUT"}, 16, true}, // default 5: five lines between
        {{"O", "1", "2", "OUT"}, 17, false},
        {{"-C7", "O", "1", "2", "OUT"}, 18, true},
        {{"-c6", "O", "1", "2", "OUT"}, 18, false},
        {{"O", "-c7", "1", "2", "OUT"}, 18, true},
        {{"O", "1", "2", "OUT", "-C7"}, 18, true},
        {{"-c0", "O", "1", "2", "OUT"}, 11, true},
        {{"-c0", "O", "1", "2", "OUT"}, 12, false},
        {{"-c00007", "O", "1", "2", "OUT"}, 18, true},
        {{"-c0", "-c7", "O", "1", "2", "OUT"}, 18, true}, // the last -c counts
        {{"-c7", "O", "1", "2", "OUT", "-c6"}, 18, false},
        {{"-c18", "O", "1", "2", "OUT"}, 30, false}, // 19 lines between
        {{"-c99999", "O", "1", "2", "OUT"}, 30, true},
        {{"O", "1", "2"}, 16, true}, // conflicts are reported for standard output too
    };
    for (const Row& row : rows) {
        std::string label;
        for (const std::string& a : row.args)
            label += a + " ";
        label += "/ file2 changes line " + std::to_string(row.file2_line);
        TempDir dir;
        dir.write("orig.txt", crlf_lines(numbered_lines(30)));
        dir.write("one.txt", crlf_lines(numbered_lines(30, {{10, "ONE"}})));
        dir.write("two.txt", crlf_lines(numbered_lines(30, {{row.file2_line, "TWO"}})));
        const std::map<std::string, std::string> names = {
            {"O", "orig.txt"}, {"1", "one.txt"}, {"2", "two.txt"}, {"OUT", "out.txt"}};
        std::vector<std::string> args;
        for (const std::string& a : row.args)
            args.push_back(names.count(a) ? names.at(a) : a);
        bool to_file = std::find(row.args.begin(), row.args.end(), "OUT") != row.args.end();
        auto r = run_korvale(dir, args);
        // If an output file was asked for but never made, standard output is used instead of
        // reading a missing file, and the checks below then fail with the row's label.
        std::string merged = to_file && dir.exists("out.txt") ? dir.read("out.txt") : r.out;
        if (row.conflict) {
            EXPECT_EQ(r.status, 1) << label;
            EXPECT_EQ(r.err, error_line(CONFLICT_MESSAGE)) << label;
            // A conflict gives status 1 but still writes the merged text, with the conflict marked
            // in it, so the output is examined here as well.
            EXPECT_NE(merged.find("<<<"), std::string::npos) << label;
        } else {
            EXPECT_EQ(r.status, 0) << label;
            EXPECT_EQ(r.err, "") << label;
            EXPECT_EQ(merged, crlf_lines(numbered_lines(30, {{10, "ONE"}, {row.file2_line, "TWO"}})))
                << label;
        }
        if (to_file) {
            EXPECT_EQ(r.out, "") << label;
        }
    }
}

TEST(CommandLineOptions, KeepFlagKeepsTheDifferenceFiles)
{
    struct Row {
        std::vector<std::string> args;
        bool keep;
    };
    const std::vector<Row> rows = {
        {{"orig.txt", "one.txt", "two.txt", "out.txt"}, false},
        {{"-k", "orig.txt", "one.txt", "two.txt", "out.txt"}, true},
        {{"-K", "orig.txt", "one.txt", "two.txt", "out.txt"}, true},
        {{"-kxyz", "orig.txt", "one.txt", "two.txt", "out.txt"}, true},
        {{"orig.txt", "one.txt", "-k", "two.txt", "out.txt"}, true},
        {{"orig.txt", "one.txt", "two.txt", "out.txt", "-k"}, true},
    };
    for (const Row& row : rows) {
        TempDir dir;
        dir.write("orig.txt", crlf_lines(numbered_lines(20)));
        dir.write("one.txt", crlf_lines(numbered_lines(20, {{2, "ONE"}})));
        dir.write("two.txt", crlf_lines(numbered_lines(20, {{19, "TWO"}})));
        auto r = run_korvale(dir, row.args);
        EXPECT_EQ(r.status, 0) << row.args[0];
        EXPECT_EQ(r.err, "") << row.args[0];
        EXPECT_EQ(dir.read("out.txt"), crlf_lines(numbered_lines(20, {{2, "ONE"}, {19, "TWO"}})))
            << row.args[0];
        // The directory starts without difference files, so their presence afterwards depends on
        // this run alone.
        EXPECT_EQ(dir.exists("KORVALE1.@@@"), row.keep) << row.args[0];
        EXPECT_EQ(dir.exists("KORVALE2.@@@"), row.keep) << row.args[0];
        if (row.keep) {
            // Each holds one change of its own side.
            EXPECT_NE(dir.read("KORVALE1.@@@").find("ONE"), std::string::npos);
            EXPECT_NE(dir.read("KORVALE2.@@@").find("TWO"), std::string::npos);
        }
    }
}

TEST(CommandLineOptions, ArgumentsThatLookLikeOptionsAreFileNames)
{
    // Only "-c" and "-k" are options: "-x", a lone "-" and "/c5" name files.
    TempDir dir;
    dir.write("-x", crlf_lines(numbered_lines(20)));
    dir.write("-", crlf_lines(numbered_lines(20, {{2, "ONE"}})));
    dir.write("two", crlf_lines(numbered_lines(20, {{19, "TWO"}})));
    auto r = run_korvale(dir, {"-x", "-", "two", "-y"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("-y"), crlf_lines(numbered_lines(20, {{2, "ONE"}, {19, "TWO"}})));

    // Runs in the same directory, where "-x" and "-" still exist, so "/c5" is the only name that
    // cannot be opened. There is no fourth name, so a merge would go to standard output; that
    // stays empty because the error comes first.
    r = run_korvale(dir, {"-x", "-", "/c5"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, error_line("couldn't open file /c5"));
}
