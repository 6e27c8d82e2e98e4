// A clean merge never loses a side's change of blanks or line ends, and
// never merges inside one long line: a change next to a line the other side
// respaced conflicts with it, as do two different respacings of one line
// and changes of both sides inside one long line, whatever -c says. A
// respacing that no change of the other side touches is kept, clean.
#include "merge_support.h"

#include <gtest/gtest.h>

namespace {

using mergetest::block;
using mergetest::expect_merges;
using mergetest::MergeRow;

// Lines joined, each ended by eol.
std::string text(std::initializer_list<const char*> lines, const std::string& eol = "\n")
{
    std::string out;
    for (const char* line : lines)
        out += line + eol;
    return out;
}

TEST(RespacingRule, AChangeConflictsWithTheRespacingsItTouches)
{
    // file2 turns the tabs of a Python function into spaces; file1 edits a
    // line and adds one after it.
    const std::string py = text({"def f(x):", "\tif x:", "\t\ty = x * 2", "\t\treturn y", "\treturn 0"});
    const std::string py_one =
        text({"def f(x):", "\tif x:", "\t\ty = x * 3", "\t\ty += 1", "\t\treturn y", "\treturn 0"});
    const std::string py_two = text({"def f(x):", "        if x:", "                y = x * 2",
                                     "                return y", "        return 0"});
    // file2 turns a CR LF file into LF and changes line 5; file1 changes line 2.
    const std::string crlf = text({"l1", "l2", "l3", "l4", "l5", "l6", "l7"}, "\r\n");
    const std::string crlf_one = text({"l1", "L2", "l3", "l4", "l5", "l6", "l7"}, "\r\n");
    const std::string crlf_two = text({"l1", "l2", "l3", "l4", "L5", "l6", "l7"});

    const std::vector<MergeRow> rows = {
        {"a re-indent against an edit and an insertion", py, py_one, py_two,
         "def f(x):\n" +
             block(text({"\tif x:", "\t\ty = x * 2", "\t\treturn y"}),
                   text({"\tif x:", "\t\ty = x * 3", "\t\ty += 1", "\t\treturn y"}),
                   text({"        if x:", "                y = x * 2", "                return y"})) +
             "        return 0\n",
         1},
        {"CR LF turned into LF against an edit; the LF side's own change is clean",
         crlf,
         crlf_one,
         crlf_two,
         block(text({"l1", "l2", "l3"}, "\r\n"), text({"l1", "L2", "l3"}, "\r\n"), text({"l1", "l2", "l3"}),
               "\r\n") +
             text({"l4", "L5", "l6", "l7"}),
         1,
         {"-c0"}},
        {"trailing blanks stripped against an edit", "a  \nb  \nc\n", "a\nb\nc\n", "a  \nB  \nc\n",
         block("a  \nb  \n", "a\nb\n", "a  \nB  \n") + "c\n", 1},
        {"two different respacings of one line", "a\nb \nc\n", "a\nb\t\nc\n", "a\nb  \nc\n",
         "a\n" + block("b \n", "b\t\n", "b  \n") + "c\n", 1},
        {"two alike respacings of one line are one change", "a\nb \nc\n", "a\nb\nc\n", "a\nb\nC\n",
         "a\nb\nC\n", 0},
        // origfile a LF TAB b LF c LF (d LF); file1 turns the TAB into spaces.
        {"a change right after the respaced line", "a\n\tb\nc\n", "a\n        b\nc\n", "a\n\tb\nC\n",
         "a\n" + block("\tb\nc\n", "        b\nc\n", "\tb\nC\n"), 1},
        {"a change right before the respaced line", "a\n\tb\nc\n", "a\n        b\nc\n", "A\n\tb\nc\n",
         block("a\n\tb\n", "a\n        b\n", "A\n\tb\n") + "c\n", 1},
        {"a respacing far from any change is kept, clean", "a\n\tb\nc\nd\n", "a\n        b\nc\nd\n",
         "a\n\tb\nc\nD\n", "a\n        b\nc\nD\n", 0},
        {"a respacing far from a change, whatever -c says",
         "a\n\tb\nc\nd\n",
         "a\n        b\nc\nd\n",
         "a\n\tb\nc\nD\n",
         "a\n        b\nc\nD\n",
         0,
         {"-c100"}},
        {"an insertion right before the respaced line", "a\n\tb\nc\n", "a\n        b\nc\n", "a\nx\n\tb\nc\n",
         "a\n" + block("\tb\n", "        b\n", "x\n\tb\n") + "c\n", 1},
        {"an insertion right after the respaced line", "a\n\tb\nc\n", "a\n        b\nc\n", "a\n\tb\nx\nc\n",
         "a\n" + block("\tb\n", "        b\n", "\tb\nx\n") + "c\n", 1},
        {"a deletion of the respaced line", "a\n\tb\nc\n", "a\n        b\nc\n", "a\nc\n",
         "a\n" + block("\tb\n", "        b\n", "") + "c\n", 1},
        // A respaced line pulls in no change by the proximity.
        {"the proximity counts only between changes",
         "a\nb\nc\nd\ne\nf\n",
         "a\nB\nc\nd\ne\nf\n",
         "a\nb\nc \nd\ne\nF\n",
         "a\n" + block("b\nc\n", "B\nc\n", "b\nc \n") + "d\ne\nF\n",
         1,
         {"-c2"}},
        // file2's insertion after b is written inside the block that file1's
        // change and file2's respacing of b make, and c, which file1
        // respaced, comes with it.
        {"an insertion written inside a block brings the respaced line after it",
         "a\nb\nc\nd\n",
         "A\nb\nc \nd\n",
         "a\nb\t\nX\nc\nd\n",
         block("a\nb\nc\n", "A\nb\nc \n", "a\nb\t\nX\nc\n") + "d\n",
         1,
         {"-c0"}},
        {"a change of one side beside its own respacing is clean", "a\n\tb\nc\n", "a\n        b\nC\n",
         "a\n\tb\nc\n", "a\n        b\nC\n", 0},
    };
    expect_merges(rows);
}

TEST(PiecesRule, ChangesInsideOneLongLineConflict)
{
    // One 6000-character line, cut into three pieces of 2000 columns.
    std::string line(6000, 'x');
    for (std::size_t k = 0; k < line.size(); k += 7)
        line[k] = 'a' + static_cast<char>(k % 26);
    std::string near_start = line, near_end = line, middle = line;
    near_start[99] = '#';
    near_end[4999] = '#';
    middle[2999] = '#';
    const std::string orig = "head\n" + line + "\ntail\n";
    const std::string one = "head\n" + near_start + "\ntail\n";
    const std::string two = "head\n" + near_end + "\ntail\n";
    const std::string both_ends =
        "head\n" + block(line + "\n", near_start + "\n", near_end + "\n") + "tail\n";

    const std::vector<MergeRow> rows = {
        {"the long line changed at both ends, -c0", orig, one, two, both_ends, 1, {"-c0"}},
        {"the long line changed at both ends, -c5", orig, one, two, both_ends, 1, {"-c5"}},
        {"the long line changed at both ends, -c100", orig, one, two, both_ends, 1, {"-c100"}},
        {"a change to one piece and an insertion after the last piece",
         orig,
         "head\n" + middle + "\ntail\n",
         "head\n" + line + "\nnew\ntail\n",
         "head\n" + block(line + "\n", middle + "\n", line + "\nnew\n") + "tail\n",
         1,
         {"-c0"}},
        {"a change to one piece, the other side's change two lines on",
         orig + "more\n",
         "head\n" + middle + "\ntail\nmore\n",
         "head\n" + line + "\ntail\nMORE\n",
         "head\n" + middle + "\ntail\nMORE\n",
         0,
         {"-c0"}},
        {"one side's changes of two pieces are clean",
         orig,
         "head\n" + near_start.substr(0, 4999) + "#" + near_start.substr(5000) + "\ntail\n",
         orig,
         "head\n" + near_start.substr(0, 4999) + "#" + near_start.substr(5000) + "\ntail\n",
         0,
         {"-c0"}},
    };
    expect_merges(rows);
}

} // namespace
