// The difference files a run leaves with -k, byte for byte.
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::crlf_lines;

using namespace std::string_literals;

namespace {

// orig and modified are the files' own bytes, so that a row can mix line ends or leave out the
// last one; diff is given as lines because its line ends do not vary.
struct DiffRow {
    std::string name;
    std::string orig;
    std::string modified;
    std::vector<std::string> diff; // lines of the difference file, each ended by CR LF
};

// Runs the program on each row with the same modified file in both places, so one row checks both
// difference files against the same expected bytes. A new kind of change needs only a new row.
TEST(DiffFiles, RecordsForEachKindOfChange)
{
    // 2000 characters fill a line. Without a line end such a line comes back as one; with CR LF
    // after it, the rows below expect an empty line as well.
    const std::string long2000(2000, 'w');
    // Five characters over the limit: the rest, "yyyyy", becomes a line of its own, and the CR LF
    // after it adds no empty line.
    const std::string long2005(2005, 'y');
    const std::vector<DiffRow> rows = {
        // Whole files.
        {"two empty files", "", "", {"0,0,0", "==="}},
        {"equal after normalisation, whatever the line ends, tabs and trailing blanks",
         crlf_lines({"a", "b\tc", "d"}),
         "a  \nb       c\n\rd\t",
         {"3,0,0", "==="}},
        {"a missing last line end makes no difference", "a\nb", "a\r\nb\r\n", {"2,0,0", "==="}},
        {"empty origfile against five lines",
         "",
         crlf_lines({"1", "2", "3", "4", "5"}),
         {"0,0,5", "1", "2", "3", "4", "5", "0,0,0", "==="}},
        {"five lines against an empty file",
         crlf_lines({"1", "2", "3", "4", "5"}),
         "",
         {"0,5,0", "5,0,0", "==="}},
        {"one line replaced", crlf_lines({"x"}), crlf_lines({"y"}), {"0,1,1", "y", "1,0,0", "==="}},
        {"CR-only line ends", "a\rb\rc\r", "a\rB\rc\r", {"1,1,1", "B", "3,0,0", "==="}},

        // Common head and tail.
        {"the tail may not reuse the head line",
         crlf_lines({"a", "a"}),
         crlf_lines({"a"}),
         {"1,1,0", "2,0,0", "==="}},
        {"a line added after an equal one",
         crlf_lines({"a"}),
         crlf_lines({"a", "a"}),
         {"1,0,1", "a", "1,0,0", "==="}},
        {"change in the first line",
         crlf_lines({"a", "b", "c"}),
         crlf_lines({"x", "b", "c"}),
         {"0,1,1", "x", "3,0,0", "==="}},
        {"change in the last line",
         crlf_lines({"a", "b", "c"}),
         crlf_lines({"a", "b", "y"}),
         {"2,1,1", "y", "3,0,0", "==="}},

        // Which of several shortest scripts the search takes.
        {"a b against b a keeps b",
         crlf_lines({"a", "b"}),
         crlf_lines({"b", "a"}),
         {"0,1,0", "2,0,1", "a", "2,0,0", "==="}},
        {"a b c reversed keeps c",
         crlf_lines({"a", "b", "c"}),
         crlf_lines({"c", "b", "a"}),
         {"0,2,0", "3,0,2", "b", "a", "3,0,0", "==="}},
        {"p q r s reversed keeps s",
         crlf_lines({"p", "q", "r", "s"}),
         crlf_lines({"s", "r", "q", "p"}),
         {"0,3,0", "4,0,3", "r", "q", "p", "4,0,0", "==="}},
        {"a b against b c a: the forward step leaves the box",
         crlf_lines({"a", "b"}),
         crlf_lines({"b", "c", "a"}),
         {"0,1,0", "2,0,2", "c", "a", "2,0,0", "==="}},

        // The realignment pass.
        {"a a b against c a: the pairing moves to the first a",
         crlf_lines({"a", "a", "b"}),
         crlf_lines({"c", "a"}),
         {"0,0,1", "c", "1,2,0", "3,0,0", "==="}},
        {"blank blank against x blank",
         crlf_lines({"", ""}),
         crlf_lines({"x", ""}),
         {"0,0,1", "x", "1,1,0", "2,0,0", "==="}},
        {"x blank against blank blank",
         crlf_lines({"x", ""}),
         crlf_lines({"", ""}),
         {"0,1,0", "2,0,1", "", "2,0,0", "==="}},
        {"a realignment that reaches across two runs",
         crlf_lines({"", "", ""}),
         crlf_lines({"x", "", "y", ""}),
         {"0,0,1", "x", "1,0,1", "y", "2,1,0", "3,0,0", "==="}},
        {"a a a b b against c c c b",
         crlf_lines({"a", "a", "a", "b", "b"}),
         crlf_lines({"c", "c", "c", "b"}),
         {"0,3,3", "c", "c", "c", "4,1,0", "5,0,0", "==="}},

        // Inserted text.
        {"the worked example",
         crlf_lines({"apple", "banana", "cherry", "date", "elder"}),
         crlf_lines({"apple", "cherry", "date\tfig   ", "elder", "grape"}),
         {"1,1,0", "3,1,1", "date    fig", "5,0,1", "grape", "5,0,0", "==="}},
        {"an inserted line of 2000 characters",
         crlf_lines({"a"}),
         "a\r\n" + long2000,
         {"1,0,1", long2000, "1,0,0", "==="}},
        {"a line of 2000 characters and CR LF is followed by an empty line",
         crlf_lines({"a"}),
         crlf_lines({"a", long2000}),
         {"1,0,2", long2000, "", "1,0,0", "==="}},
        {"an inserted line of 2005 characters is two lines",
         crlf_lines({"a"}),
         crlf_lines({"a", long2005}),
         {"1,0,2", long2005.substr(0, 2000), "yyyyy", "1,0,0", "==="}},
        {"an inserted empty line",
         crlf_lines({"a", "b"}),
         crlf_lines({"a", "", "b"}),
         {"1,0,1", "", "2,0,0", "==="}},
        {"inserted text is normalised",
         crlf_lines({"a"}),
         "a\r\nx\0y\t\tz \f\r\n"s,
         {"1,0,1", "x y             z", "1,0,0", "==="}},
        {"inserted lines after an unchanged stretch are read in order",
         crlf_lines({"1", "2", "3", "4", "5", "6"}),
         "N1\n1\n2\rN2\n3\n4\n5\n\tN3\n6\n",
         {"0,0,1", "N1", "2,0,1", "N2", "5,0,1", "        N3", "6,0,0", "==="}},
    };
    for (const DiffRow& row : rows) {
        // Names the row in any failure message, since all rows share the same checks.
        SCOPED_TRACE(row.name);
        // A new directory for each row, so that no difference file of an earlier row can be taken
        // for this one's.
        testsupport::TempDir dir;
        dir.write("orig", row.orig);
        dir.write("mod", row.modified);
        // Both modified files are the same, so the two sides agree on every change and the run is
        // expected to end with status 0 and print nothing.
        auto r = testsupport::run_korvale(dir, {"-k", "orig", "mod", "mod", "out"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        const std::string expected = crlf_lines(row.diff);
        // Both files are compared whole, so a wrong line end or a byte after "===" fails as well.
        EXPECT_EQ(dir.read("KORVALE1.@@@"), expected);
        EXPECT_EQ(dir.read("KORVALE2.@@@"), expected);
    }
}

// Each comparison starts afresh: the second one shares nothing with the first.
TEST(DiffFiles, EachModifiedFileGetsItsOwnFile)
{
    // The two versions change different parts of the origfile, so a record carried over from the
    // first comparison would show up in the second file.
    std::vector<std::string> orig, one, two;
    for (int i = 1; i <= 20; ++i)
        orig.push_back("line " + std::to_string(i));
    one = orig;
    // Replaces in place, so the indexes after it still match the origfile's.
    one[0] = "first";
    one.insert(one.begin() + 6, {"new 1", "new 2"});
    // Starts again from orig, not from one, so none of the first version's changes are in it.
    two = orig;
    two.resize(18);
    two.push_back("last");
    testsupport::TempDir dir;
    dir.write("orig", crlf_lines(orig));
    dir.write("one", crlf_lines(one));
    dir.write("two", crlf_lines(two));
    // Here -k stands after the origfile, while the table above puts it first; both places must
    // work.
    auto r = testsupport::run_korvale(dir, {"orig", "-k", "one", "two", "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The end record says 20, the origfile's length, although this version has 22 lines.
    EXPECT_EQ(dir.read("KORVALE1.@@@"),
              crlf_lines({"0,1,1", "first", "6,0,2", "new 1", "new 2", "20,0,0", "==="}));
    EXPECT_EQ(dir.read("KORVALE2.@@@"), crlf_lines({"18,2,1", "last", "20,0,0", "==="}));
}

// Without -k the difference files are gone after a successful run.
TEST(DiffFiles, RemovedWithoutKeep)
{
    testsupport::TempDir dir;
    dir.write("orig", crlf_lines({"a", "b"}));
    // The second line differs, so the comparison has a real change to record.
    dir.write("mod", crlf_lines({"a", "c"}));
    auto r = testsupport::run_korvale(dir, {"orig", "mod", "mod", "out"});
    // Shows that the run succeeded, so the missing files below are not just the result of a run
    // that stopped early.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // These are the names that the tests above read after a run with -k.
    EXPECT_FALSE(dir.exists("KORVALE1.@@@"));
    EXPECT_FALSE(dir.exists("KORVALE2.@@@"));
}

} // namespace
