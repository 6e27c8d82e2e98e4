// The merge seen through the built binary: the notes example, conflict
// detection at its boundaries, and the results that need no conflict block.
#include "merge_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using mergetest::CONFLICT_ERROR;
using mergetest::MARK_END;
using mergetest::MARK_ONE;
using mergetest::MARK_ORIG;
using mergetest::MARK_TWO;
using mergetest::numbered;
using mergetest::slice;
using testsupport::crlf_lines;
using testsupport::run_korvale;
using testsupport::TempDir;

// ---------------------------------------------------------------------------
// The notes example: one identical change, one change of file2 alone, and a
// conflict of a replacement with a deletion two lines below it.

const std::vector<std::string> NOTES = {
    "one", "two",    "three",  "four",     "five",     "six",     "seven",   "eight",     "nine",
    "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen"};

void write_notes(const TempDir& dir)
{
    std::vector<std::string> one = NOTES, two = NOTES;
    one[2] = "THREE";
    one[13] = "fourteen (1)";
    two[2] = "THREE";
    two[6] = "seven (2)";
    two.erase(two.begin() + 15);
    dir.write("notes.txt", crlf_lines(NOTES));
    dir.write("notes.one", crlf_lines(one));
    dir.write("notes.two", crlf_lines(two));
}

const std::string NOTES_MERGED = crlf_lines({
    "one",
    "two",
    "THREE",
    "four",
    "five",
    "six",
    "seven (2)",
    "eight",
    "nine",
    "ten",
    "eleven",
    "twelve",
    "thirteen",
    "<<<=============== Changes conflict: Original file notes.txt ===============>>>",
    "fourteen",
    "fifteen",
    "sixteen",
    "<<<--------------------- First changed file notes.one ---------------------->>>",
    "fourteen (1)",
    "fifteen",
    "sixteen",
    "<<<--------------------- Second changed file notes.two --------------------->>>",
    "fourteen",
    "fifteen",
    "<<<====================== End of conflicting changes =======================>>>",
    "seventeen",
    "eighteen",
});

TEST(NotesExample, WritesTheConflictBlockToOutfile)
{
    TempDir dir;
    write_notes(dir);
    auto r = run_korvale(dir, {"notes.txt", "notes.one", "notes.two", "notes.mrg"});
    // A conflict gives status 1 even though the merged file is written in full.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, CONFLICT_ERROR);
    EXPECT_EQ(dir.read("notes.mrg"), NOTES_MERGED);
    // Without -k neither difference file may remain in the directory.
    EXPECT_FALSE(dir.exists("KORVALE1.@@@"));
    EXPECT_FALSE(dir.exists("KORVALE2.@@@"));
    EXPECT_EQ(dir.read("notes.txt"), crlf_lines(NOTES));
}

TEST(NotesExample, WritesTheSameToStandardOutputWithoutOutfile)
{
    TempDir dir;
    write_notes(dir);
    auto r = run_korvale(dir, {"notes.txt", "notes.one", "notes.two"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, NOTES_MERGED);
    EXPECT_EQ(r.err, CONFLICT_ERROR);
    // The three inputs are all that is left: no difference files, and no output file made under
    // some default name.
    EXPECT_EQ(dir.files().size(), 3u);
}

// The option stands between file names here, so the run also shows that options need not come
// first.
TEST(NotesExample, KeepsBothDifferenceFilesWithK)
{
    TempDir dir;
    write_notes(dir);
    auto r = run_korvale(dir, {"notes.txt", "-k", "notes.one", "notes.two", "notes.mrg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, CONFLICT_ERROR);
    EXPECT_EQ(dir.read("notes.mrg"), NOTES_MERGED);
    EXPECT_EQ(dir.read("KORVALE1.@@@"),
              crlf_lines({"2,1,1", "THREE", "13,1,1", "fourteen (1)", "18,0,0", "==="}));
    EXPECT_EQ(dir.read("KORVALE2.@@@"),
              crlf_lines({"2,1,1", "THREE", "6,1,1", "seven (2)", "15,1,0", "18,0,0", "==="}));
}

// ---------------------------------------------------------------------------
// Conflict detection, table of cases. Each side's file is origfile with a few
// edits; lines are counted from 1.

struct Edit {
    // One edit of a side, given in origfile's line numbers whatever other edits the side has.
    enum Kind { REPLACE, INSERT_AFTER, DELETE } kind;
    int first;
    int last; // for DELETE
    std::string text;
    // Compares all members. The expected output uses it to recognise an edit that both sides make
    // alike.
    bool operator==(const Edit&) const = default;
};

// Sets last to the same line although a replacement does not use it, so that equal edits compare
// equal in every member.
Edit replace(int line, const std::string& text)
{
    return {Edit::REPLACE, line, line, text};
}
Edit insert_after(int line, const std::string& text)
{
    return {Edit::INSERT_AFTER, line, line, text};
}
// Both ends are included: erase(10, 12) takes out three lines.
Edit erase(int first, int last)
{
    return {Edit::DELETE, first, last, ""};
}

// Takes both vectors by value, so the caller's lines and the order of its edits stay as they are.
// The edits must lie within the lines and must not overlap. Two edits with the same first line
// would be applied in no defined order, as std::sort is not stable.
std::vector<std::string> apply_edits(std::vector<std::string> lines, std::vector<Edit> edits)
{
    // From the bottom up, so that an edit does not move the lines of the next.
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.first > b.first; });
    for (const Edit& e : edits) {
        // Looked up anew for each edit, because an insertion or deletion invalidates iterators
        // into the vector.
        auto at = lines.begin() + (e.first - 1);
        switch (e.kind) {
        case Edit::REPLACE:
            *at = e.text;
            break;
        case Edit::INSERT_AFTER:
            // Behind the last line at + 1 is the end iterator, where insert appends.
            lines.insert(at + 1, e.text);
            break;
        case Edit::DELETE:
            lines.erase(at, at + (e.last - e.first + 1));
            break;
        }
    }
    return lines;
}

struct ConflictCase {
    const char* label;
    std::string option; // "" for the default proximity of 5
    std::vector<Edit> edits1;
    std::vector<Edit> edits2;
    bool conflict;
    int region_start = 0; // origfile lines before the region
    int region_length = 0;
};

// Every case starts from an origfile of this length. The -c32767 case has its region written as 0,
// 40 and must change along with it.
const int TABLE_LINES = 40;

// For a conflict every edit of both sides lies in the one region, so the
// whole output follows from the region: origfile up to it, the block, and
// origfile after it. Without a conflict it is origfile with both sides'
// edits, an identical edit applied once.
std::string expected_output(const ConflictCase& c, const std::vector<std::string>& orig,
                            const std::vector<std::string>& one, const std::vector<std::string>& two)
{
    if (!c.conflict) {
        // Merges the edits of both sides into one list. An edit found in both is taken once, since
        // an insertion applied twice would appear twice.
        std::vector<Edit> all = c.edits1;
        for (const Edit& e : c.edits2)
            if (std::find(all.begin(), all.end(), e) == all.end())
                all.push_back(e);
        return crlf_lines(apply_edits(orig, all));
    }
    const int s = c.region_start;
    const int end = s + c.region_length;
    const int end1 = end + static_cast<int>(one.size()) - TABLE_LINES;
    const int end2 = end + static_cast<int>(two.size()) - TABLE_LINES;
    return crlf_lines(slice(orig, 1, s)) + crlf_lines({MARK_ORIG}) + crlf_lines(slice(orig, s + 1, end)) +
           crlf_lines({MARK_ONE}) + crlf_lines(slice(one, s + 1, end1)) + crlf_lines({MARK_TWO}) +
           crlf_lines(slice(two, s + 1, end2)) + crlf_lines({MARK_END}) +
           crlf_lines(slice(orig, end + 1, TABLE_LINES));
}

TEST(ConflictDetection, TableOfCases)
{
    const std::vector<ConflictCase> cases = {
        {"10 vs 14 replaced", "", {replace(10, "A")}, {replace(14, "B")}, true, 9, 5},
        {"10 vs 16 replaced, 5 lines between", "", {replace(10, "A")}, {replace(16, "B")}, true, 9, 7},
        {"10 vs 17 replaced, 6 lines between", "", {replace(10, "A")}, {replace(17, "B")}, false},
        {"10 vs 20 replaced", "", {replace(10, "A")}, {replace(20, "B")}, false},
        {"10 replaced by A vs by B", "", {replace(10, "A")}, {replace(10, "B")}, true, 9, 1},
        {"10 replaced by A on both sides", "", {replace(10, "A")}, {replace(10, "A")}, false},
        {"insert after 10 vs 16 replaced", "", {insert_after(10, "A")}, {replace(16, "B")}, true, 10, 6},
        {"insert after 10 vs 17 replaced", "", {insert_after(10, "A")}, {replace(17, "B")}, false},
        {"10 replaced vs insert after 15", "", {replace(10, "A")}, {insert_after(15, "B")}, true, 9, 6},
        {"10 replaced vs insert after 16", "", {replace(10, "A")}, {insert_after(16, "B")}, false},
        {"10, 16 vs 22 replaced", "", {replace(10, "A"), replace(16, "A")}, {replace(22, "B")}, true, 9, 13},
        {"10 to 12 deleted vs 18 replaced", "", {erase(10, 12)}, {replace(18, "B")}, true, 9, 9},
        {"10 to 12 deleted vs 19 replaced", "", {erase(10, 12)}, {replace(19, "B")}, false},
        {"A vs B inserted after 10", "", {insert_after(10, "A")}, {insert_after(10, "B")}, true, 10, 0},
        // A chain of close changes on one side that never reaches the other
        // side: the scan reads ahead and must leave the first change pending.
        {"3, 8 vs 25 replaced", "", {replace(3, "A"), replace(8, "B")}, {replace(25, "C")}, false},
        {"-c0: 10 vs 11 replaced", "-c0", {replace(10, "A")}, {replace(11, "B")}, true, 9, 2},
        {"-c0: 10 vs 12 replaced", "-c0", {replace(10, "A")}, {replace(12, "B")}, false},
        {"-c0: insert after 10 vs 11", "-c0", {insert_after(10, "A")}, {replace(11, "B")}, true, 10, 1},
        {"-c0: insert after 10 vs 12", "-c0", {insert_after(10, "A")}, {replace(12, "B")}, false},
        {"-c32767: 1 vs 40 replaced", "-c32767", {replace(1, "A")}, {replace(40, "B")}, true, 0, 40},
        {"-c8: 8 lines between", "-c8", {replace(10, "A")}, {replace(19, "B")}, true, 9, 10},
        {"-c8: 9 lines between", "-c8", {replace(10, "A")}, {replace(20, "B")}, false},
    };
    for (const ConflictCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::vector<std::string> orig = numbered(TABLE_LINES);
        const std::vector<std::string> one = apply_edits(orig, c.edits1);
        const std::vector<std::string> two = apply_edits(orig, c.edits2);
        dir.write("o", crlf_lines(orig));
        dir.write("1", crlf_lines(one));
        dir.write("2", crlf_lines(two));
        std::vector<std::string> args = {"o", "1", "2", "out"};
        // The default proximity is tested by leaving the option out, as an empty string would be
        // passed as an argument of its own.
        if (!c.option.empty())
            args.insert(args.begin(), c.option);
        auto r = run_korvale(dir, args);
        EXPECT_EQ(r.status, c.conflict ? 1 : 0);
        EXPECT_EQ(r.err, c.conflict ? CONFLICT_ERROR : "");
        EXPECT_EQ(dir.read("out"), expected_output(c, orig, one, two));
    }
}

// After a conflict block each side goes on with its first change behind the
// region, and origfile with the line behind the region.
TEST(ConflictDetection, ChangesBehindABlockAreStillApplied)
{
    TempDir dir;
    const std::vector<std::string> orig = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j",
                                           "k", "l", "m", "n", "o", "p", "q", "r", "s", "t"};
    auto one = orig, two = orig;
    one[2] = "C1";
    one[10] = "K1";
    two[3] = "D2";
    two[19] = "T2";
    dir.write("o", crlf_lines(orig));
    dir.write("1", crlf_lines(one));
    dir.write("2", crlf_lines(two));
    auto r = run_korvale(dir, {"o", "1", "2", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, CONFLICT_ERROR);
    EXPECT_EQ(dir.read("out"),
              crlf_lines({"a",  "b",      MARK_ORIG, "c", "d", MARK_ONE, "C1", "d", MARK_TWO, "c",
                          "D2", MARK_END, "e",       "f", "g", "h",      "i",  "j", "K1",     "l",
                          "m",  "n",      "o",       "p", "q", "r",      "s",  "T2"}));
}

// ---------------------------------------------------------------------------
// Merges without a conflict.

TEST(MergeWithoutConflict, IdenticalChangesAreWrittenOnce)
{
    TempDir dir;
    const auto orig = numbered(12);
    auto changed = orig;
    // A replacement, a deletion and an append, all at the same places on both sides, so each kind
    // would show up as a conflict or twice if equal changes were not recognised.
    changed[2] = "same new three";
    changed.erase(changed.begin() + 7); // line 8 deleted on both sides
    changed.push_back("same tail");
    dir.write("o", crlf_lines(orig));
    dir.write("1", crlf_lines(changed));
    dir.write("2", crlf_lines(changed));
    auto r = run_korvale(dir, {"o", "1", "2", "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("out"), crlf_lines(changed));
}

TEST(MergeWithoutConflict, ChangesOfOneSideAreApplied)
{
    const auto orig = numbered(20);
    auto changed = orig;
    changed[1] = "two changed";
    changed.erase(changed.begin() + 8, changed.begin() + 10); // lines 9 and 10
    changed.insert(changed.begin() + 14, {"new a", "new b"}); // before line 17
    // Comes last, because a new first line would shift every index used above by one.
    changed.insert(changed.begin(), "new first");
    // The same change is tried from either side, and the result must not depend on which file
    // holds it.
    for (bool changes_in_file1 : {true, false}) {
        SCOPED_TRACE(changes_in_file1 ? "file1 changed" : "file2 changed");
        TempDir dir;
        dir.write("o", crlf_lines(orig));
        dir.write("1", crlf_lines(changes_in_file1 ? changed : orig));
        dir.write("2", crlf_lines(changes_in_file1 ? orig : changed));
        auto r = run_korvale(dir, {"o", "1", "2", "out"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dir.read("out"), crlf_lines(changed));
    }
}

TEST(MergeWithConflict, BothSidesAppendingGiveABlockWithoutOrigfileLines)
{
    TempDir dir;
    dir.write("o", crlf_lines({"a", "b", "c"}));
    dir.write("1", crlf_lines({"a", "b", "c", "x1", "x2"}));
    dir.write("2", crlf_lines({"a", "b", "c", "y1"}));
    auto r = run_korvale(dir, {"o", "1", "2", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, CONFLICT_ERROR);
    EXPECT_EQ(dir.read("out"),
              crlf_lines({"a", "b", "c", MARK_ORIG, MARK_ONE, "x1", "x2", MARK_TWO, "y1", MARK_END}));
}

// Unchanged lines are copied byte for byte, whatever the comparison saw in
// them; lines brought in by a change are the side's own bytes.
TEST(MergeWithoutConflict, OrigfileLinesAreCopiedByteForByte)
{
    struct Case {
        const char* label;
        std::string orig, one, two, expected;
    };
    // The length is given because a string built from the literal alone would end at the NUL,
    // leaving just "a".
    const std::string nul_line("a\0b\r\n", 5);
    // None of these may conflict. Where each side respaced a different line, the result mixes
    // them: the first line is file1's, with blanks in place of the tab, and the second is file2's,
    // without its line end.
    const std::vector<Case> cases = {
        {"CR LF lines", "a\r\nb\r\nc\r\n", "a\r\nb\r\nc\r\n", "a\r\nb\r\nc\r\n", "a\r\nb\r\nc\r\n"},
        {"last line without line end", "a\r\nb\r\nc", "a\r\nb\r\nc", "a\r\nb\r\nc", "a\r\nb\r\nc"},
        {"LF-only lines", "a\nb\nc\n", "a\nb\nc\n", "a\nb\nc\n", "a\nb\nc\n"},
        {"LF-only lines around a change", "a\nb\nc\n", "a\nB\nc\n", "a\nb\nc\n", "a\nB\nc\n"},
        {"NUL bytes in a line", nul_line + "c\r\n", nul_line + "c\r\n", nul_line + "c\r\n",
         nul_line + "c\r\n"},
        {"NUL bytes in a line beside a change", nul_line + "c\r\nd\r\n", nul_line + "C\r\nd\r\n",
         nul_line + "c\r\nd\r\n", nul_line + "C\r\nd\r\n"},
        {"each side's change of blanks and line ends is kept, line by line", "a\tb  \r\nc\r\n",
         "a       b\r\nc\r\n", "a\tb  \r\nc", "a       b\r\nc"},
        {"file2's change of blanks is kept where file1 has origfile's bytes", "a\tb  \r\nc\r\n",
         "a\tb  \r\nc\r\n", "a\tb\r\nc\r\n", "a\tb\r\nc\r\n"},
        {"a blank last line, not counted, is kept", "a\r\nb\r\n   ", "a\r\nb\r\n   ", "a\r\nb\r\n   ",
         "a\r\nb\r\n   "},
        {"empty files", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        dir.write("o", c.orig);
        dir.write("1", c.one);
        dir.write("2", c.two);
        auto r = run_korvale(dir, {"o", "1", "2", "out"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dir.read("out"), c.expected);
    }
}

} // namespace

namespace {

// The merge cuts origfile into exactly the lines that the comparison
// counted, whatever ends them (CR, LF, CR LF, LF CR), however wide a line is
// once its tabs are expanded, and whether or not a last empty or blank line
// is counted; every line is copied byte for byte from the file it comes
// from. What follows the last counted line is kept when the output ends with
// that line, and markers end in the output's line end.
TEST(MergeInStep, OrigfileIsCutAsTheComparisonCountsIt)
{
    struct Case {
        const char* label;
        std::vector<std::string> args; // after "o", "1", "2", "out"
        std::string orig, one, two;
        int status;
        std::string expected;
    };
    // With tab stops every eight columns, 300 tabs expand to 2400 characters, past the 2000 at
    // which the comparison cuts a line. They count as two lines, yet must be written back as 300
    // tabs.
    const std::string tabs(300, '\t');
    // One character short of that cut, so the CR LF still belongs to the line and is not counted
    // as an empty line of its own.
    const std::string wide(1999, 'w');
    const std::vector<Case> cases = {
        {"a lone CR ends a line",
         {},
         "a\rb\nc\nd\ne\n",
         "a\rb\nc\nD\ne\n",
         "a\rb\nc\nd\ne\n",
         0,
         "a\rb\nc\nD\ne\n"},
        {"an uncounted last empty line no side touched",
         {},
         "a\nb\n\n",
         "a\nb\n\n",
         "a\nb\n\n",
         0,
         "a\nb\n\n"},
        {"LF CR line ends with a change",
         {},
         "a\n\rb\n\rc\n\r",
         "a\n\rB\n\rc\n\r",
         "a\n\rb\n\rc\n\r",
         0,
         "a\n\rB\n\rc\n\r"},
        {"CR-only lines, a change on each side",
         {},
         "a\rb\rc\rd\re\rf\rg\rh\ri\rj\r",
         "a\rB\rc\rd\re\rf\rg\rh\ri\rj\r",
         "a\rb\rc\rd\re\rf\rg\rh\rI\rj\r",
         0,
         "a\rB\rc\rd\re\rf\rg\rh\rI\rj\r"},
        {"300 tabs are two lines, then a change two lines later",
         {},
         tabs + "\nx\ny\nz\n",
         tabs + "\nx\nY\nz\n",
         tabs + "\nx\ny\nz\n",
         0,
         tabs + "\nx\nY\nz\n"},
        {"a 1999-character line with CR LF is one line",
         {},
         wide + "\r\nb\r\nc\r\n",
         wide + "\r\nB\r\nc\r\n",
         wide + "\r\nb\r\nc\r\n",
         0,
         wide + "\r\nB\r\nc\r\n"},
        {"a last blank line kept after a change above it",
         {},
         "a\nb\nc\n  \t",
         "A\nb\nc\n  \t",
         "a\nb\nc\n  \t",
         0,
         "A\nb\nc\n  \t"},
        {"a last empty line not written after an append",
         {},
         "a\nb\n\n",
         "a\nb\nc\n",
         "a\nb\n\n",
         0,
         "a\nb\nc\n"},
        {"a last blank line not written after a change of the last line",
         {},
         "a\nb\n  ",
         "a\nB\n",
         "a\nb\n  ",
         0,
         "a\nB\n"},
        {"a conflict region holding a lone-CR line",
         {"-c1"},
         "a\nb\rc\nd\n",
         "a\nB1\rc\nd\n",
         "a\nb\rC2\nd\n",
         1,
         "a\n" + MARK_ORIG + "\nb\rc\n" + MARK_ONE + "\nB1\rc\n" + MARK_TWO + "\nb\rC2\n" + MARK_END +
             "\nd\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        dir.write("o", c.orig);
        dir.write("1", c.one);
        dir.write("2", c.two);
        std::vector<std::string> args = {"o", "1", "2", "out"};
        // Options go behind the file names here, whereas the conflict table puts them in front.
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run_korvale(dir, args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.status == 0 ? "" : CONFLICT_ERROR);
        EXPECT_EQ(dir.read("out"), c.expected);
        // The input must come through unchanged, whatever line ends it has and whether or not the
        // merge conflicts.
        EXPECT_EQ(dir.read("o"), c.orig);
    }
}

} // namespace
