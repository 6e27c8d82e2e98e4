// Every byte the merge writes is a byte of one of the user's files: lines
// keep their tabs, trailing blanks and line ends; a change of only those is
// kept; markers and added line ends follow the output's line end; what a
// file holds after its last counted line is not dropped.
#include "merge_support.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using mergetest::block;
using testsupport::run_korvale;
using testsupport::TempDir;

TEST(FaithfulMerge, EveryLineAsItsFileHasIt)
{
    const std::string long_line = std::string(4511, 'j');
    const std::vector<mergetest::MergeRow> rows = {
        // Tabs, trailing blanks and long lines are the file's own.
        {"a Makefile recipe line keeps its tab and LF", "all:\n\techo a\n\techo b\n",
         "all:\n\techo A\n\techo b\n", "all:\n\techo a\n\techo b\n", "all:\n\techo A\n\techo b\n"},
        {"a Markdown hard break keeps its two trailing blanks",
         "one  \ntwo\nmid\nthree\n",
         "one  \ntwo\nmid\nTHREE\n",
         "one  \nTWO\nmid\nthree\n",
         "one  \nTWO\nmid\nTHREE\n",
         0,
         {"-c0"}},
        {"a TSV row keeps its tab separators", "a\tb\tc\n1\t2\t3\n", "a\tb\tc\n1\t2\t4\n",
         "a\tb\tc\n1\t2\t3\n", "a\tb\tc\n1\t2\t4\n"},
        {"a 4511-character line stays one line", "x\n" + long_line + "\nz\n", "x\n" + long_line + "k\nz\n",
         "x\n" + long_line + "\nz\n", "x\n" + long_line + "k\nz\n"},
        // Line ends of either kind, and changes of only blanks or line ends.
        {"an LF file with a CR LF side", "a\nb\nc\nd\ne\n", "a\r\nb\r\nc\nd\ne\n", "a\nb\nc\nd\nE\n",
         "a\r\nb\r\nc\nd\nE\n"},
        {"a CR LF file with an LF side", "a\r\nb\r\nc\r\nd\r\n", "a\nb\nc\r\nd\r\n", "a\r\nb\r\nc\r\nD\r\n",
         "a\nb\nc\r\nD\r\n"},
        // A change next to a line the other side respaced conflicts with it.
        {"a change next to lines the other side turned into CR LF", "a\nb\nc\n", "a\r\nb\r\nc\r\n",
         "a\nB\nc\n", block("a\nb\nc\n", "a\r\nb\r\nc\r\n", "a\nB\nc\n", "\n"), 1},
        {"a side that only re-indents", "f:\n        y\n", "f:\n\ty\n", "f:\n        y\n", "f:\n\ty\n"},
        {"a side that only removes trailing blanks", "a  \nb \n", "a  \nb \n", "a\nb\n", "a\nb\n"},
        {"a side that only turns CR LF into LF", "a\r\nb\r\n", "a\nb\n", "a\r\nb\r\n", "a\nb\n"},
        {"both sides make the same change of blanks", "a  \nb\n", "a\nb\n", "a\nb\n", "a\nb\n"},
        {"both sides make the same change with different blanks: file1's bytes", "a\nb\nc\n", "a\nB \nc\n",
         "a\nB\t\nc\n", "a\nB \nc\n"},
        {"two different changes of blanks in one line conflict", "a \nb\n", "a  \nb\n", "a\t\nb\n",
         block("a \n", "a  \n", "a\t\n", "\n") + "b\n", 1},
        {"a side's unterminated last line, then the other side's appended lines", "a\nb\n", "a\nb",
         "a\nb\nc\n", "a\n" + block("b\n", "b\n", "b\nc\n", "\n"), 1},
        {"an unterminated origfile line, then an appended line in CR LF", "a\r\nb", "a\r\nb",
         "a\r\nb\r\nc\r\n", "a\r\nb\r\nc\r\n"},
        // Markers end in the output's line end.
        {"markers in an LF file", "a\nb\nc\n", "a\nB1\nc\n", "a\nB2\nc\n",
         "a\n" + block("b\n", "B1\n", "B2\n", "\n") + "c\n", 1},
        {"markers in a CR LF file", "a\r\nb\r\nc\r\n", "a\r\nB1\r\nc\r\n", "a\r\nB2\r\nc\r\n",
         "a\r\n" + block("b\r\n", "B1\r\n", "B2\r\n", "\r\n") + "c\r\n", 1},
        {"markers in an LF CR file", "a\n\rb\n\rc\n\r", "a\n\rB1\n\rc\n\r", "a\n\rB2\n\rc\n\r",
         "a\n\r" + block("b\n\r", "B1\n\r", "B2\n\r", "\n\r") + "c\n\r", 1},
        {"markers of a CR LF origfile both sides turned into LF", "a\r\nb\r\nc\r\n", "a\nB1\nc\n",
         "a\nB2\nc\n", "a\n" + block("b\r\n", "B1\n", "B2\n", "\n") + "c\n", 1},
        {"a marker after an unterminated last line", "a\nb", "a\nb\nx\n", "a\nb\ny\n",
         "a\nb\n" + block("", "x\n", "y\n", "\n"), 1},
        {"each section of a block is its own file's bytes", "a\nb\nc\nd\n", "a\r\nB1\r\nc\r\nd\r\n",
         "a\nb\nC2\t\nd\n", "a\r\n" + block("b\nc\nd\n", "B1\r\nc\r\nd\r\n", "b\nC2\t\nd\n", "\r\n"), 1},
        // What follows the last counted line (origfile "a" LF "b" LF LF).
        {"the rest kept with two unchanged copies", "a\nb\n\n", "a\nb\n\n", "a\nb\n\n", "a\nb\n\n"},
        {"file1 appends c: file1 has no rest", "a\nb\n\n", "a\nb\nc\n", "a\nb\n\n", "a\nb\nc\n"},
        {"file1 appends c and an empty line", "a\nb\n\n", "a\nb\nc\n\n", "a\nb\n\n", "a\nb\nc\n\n"},
        {"file1 removes the empty line", "a\nb\n\n", "a\nb\n", "a\nb\n\n", "a\nb\n"},
        {"file2 removes the empty line", "a\nb\n\n", "a\nb\n\n", "a\nb\n", "a\nb\n"},
        {"a blank rest of file2's", "a\nb\n", "a\nb\n", "a\nb\n  \t", "a\nb\n  \t"},
        {"nothing after a marker", "a\nb\n\n", "a\nX\n\n", "a\nY\n\n",
         "a\n" + block("b\n", "X\n", "Y\n", "\n"), 1},
        {"files without a counted line", "\n", "", "\n", ""},
    };
    mergetest::expect_merges(rows);
}

// Merging against an unchanged side, or of two equal sides, gives that side
// byte for byte, whatever its line ends, blanks and rest.
TEST(FaithfulMerge, AnUnchangedSideGivesTheOtherByteForByte)
{
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"a\nb\nc\n", "a\r\nB\tx  \r\nc"},
        {"a\r\nb\r\n\r\n", "a\nb\n"},
        {"x\ty\n  \n", "x       y\nz\n\n\n"},
        {"", "\n\n"},
        {"one\rtwo\rthree\r", "one\n\rTWO\n\rthree\n\r  "},
        {std::string("a\0b\nc\n", 6), std::string("a b\nc\nd", 7)},
    };
    for (const auto& [orig, side] : pairs) {
        SCOPED_TRACE(testing::PrintToString(orig) + " / " + testing::PrintToString(side));
        for (const std::vector<std::string>& args : {std::vector<std::string>{"o", "s", "o", "out"},
                                                     {"o", "o", "s", "out"},
                                                     {"o", "s", "s", "out"}}) {
            TempDir dir;
            dir.write("o", orig);
            dir.write("s", side);
            const auto r = run_korvale(dir, args);
            EXPECT_EQ(r.status, 0) << args[1] << " " << args[2];
            EXPECT_EQ(dir.read("out"), side) << args[1] << " " << args[2];
        }
    }
}

// Long stretches of shared lines in which either side changed only the
// blanks or the line end of a line here and there, around a block file1
// inserts and a line file2 deletes: each shared line is file1's bytes where
// they differ from origfile's, else file2's where those differ, else
// origfile's, and the rest after the last line is chosen the same way.
TEST(FaithfulMerge, SharedStretchesTakeEachLinesBytesByTheRule)
{
    std::mt19937 rng(5);
    const auto variant = [&](const std::string& line) -> std::string {
        switch (rng() % 16) {
        case 0:
            return line + " \n";
        case 1:
            return line + "\r\n";
        case 2:
            return line.rfind("        ", 0) == 0 ? "\t" + line.substr(8) + "\n" : line + "\t\n";
        default:
            return line + "\n";
        }
    };
    const std::vector<std::string> rests = {"", "\n", "  ", " \n"};
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int count = 120 + static_cast<int>(rng() % 300);
        std::vector<std::string> orig_lines;
        for (int k = 1; k <= count; ++k)
            orig_lines.push_back((rng() % 3 == 0 ? "        " : "") + std::string("line ") +
                                 std::to_string(k));
        // file1 inserts two lines after line insert_at; file2 deletes line
        // delete_at, far from it.
        const int insert_at = 10 + static_cast<int>(rng() % 40);
        const int delete_at = insert_at + 40 + static_cast<int>(rng() % (count - insert_at - 60));
        const std::string orig_rest = rests[rng() % 2], rest1 = rests[rng() % 4], rest2 = rests[rng() % 4];
        std::string orig, one, two, expected;
        for (int k = 1; k <= count; ++k) {
            const std::string& line = orig_lines[static_cast<std::size_t>(k - 1)];
            // Each line is respaced by one side, or by both alike, and none
            // next to a change: those lines keep the respacing without a
            // conflict, by the bytes rule.
            const bool near_change =
                (k >= insert_at && k <= insert_at + 1) || (k >= delete_at - 1 && k <= delete_at + 1);
            const std::string o = line + "\n", v = near_change ? o : variant(line);
            const int who = static_cast<int>(rng() % 3);
            const std::string x = who != 1 ? v : o, y = who != 0 ? v : o;
            orig += o;
            one += x;
            if (k != delete_at)
                two += y;
            if (k != delete_at)
                expected += x != o ? x : y != o ? y : o;
            if (k == insert_at) {
                one += "new one\nnew two\n";
                expected += "new one\nnew two\n";
            }
        }
        orig += orig_rest;
        one += rest1;
        two += rest2;
        expected += rest1 != orig_rest ? rest1 : rest2 != orig_rest ? rest2 : orig_rest;
        TempDir dir;
        dir.write("o", orig);
        dir.write("1", one);
        dir.write("2", two);
        const auto r = run_korvale(dir, {"o", "1", "2", "out"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dir.read("out"), expected);
    }
}

} // namespace
