// The marker lines that frame a conflict block.
#include "merge/markers.h"
#include "merge_support.h"

#include <gtest/gtest.h>

namespace {

using testsupport::crlf_lines;
using testsupport::TempDir;

// The title's 31 characters and the blank before the name leave 39 - n fill characters for a name
// of n characters: 79, less 6 for the angle brackets, 2 for the blanks around the text and 32 for
// title and blank.
const char* const ORIG_TITLE = "Changes conflict: Original file";

// The fill is 71 less the length of title and name, split in two with the left half rounded down.
// "End of conflicting changes" has 26 characters, so 45 are left: 22 on the left and 23 on the
// right. An empty name adds no blank after the title.
TEST(ConflictMarkerText, TableOfLines)
{
    struct Case {
        std::string title, name;
        char fill;
        std::string line; // a marker's text; the merge ends it in the output's line end
    };
    const std::string n37(37, 'a'), n38(38, 'b'), n39(39, 'c'), n40(40, 'd'), n41(41, 'e');
    const std::string n52(52, 'f'), n53(53, 'g');
    const std::vector<Case> cases = {
        {ORIG_TITLE, "notes.txt", '=',
         "<<<=============== Changes conflict: Original file notes.txt ===============>>>"},
        {"First changed file", "notes.one", '-',
         "<<<--------------------- First changed file notes.one ---------------------->>>"},
        {"Second changed file", "notes.two", '-',
         "<<<--------------------- Second changed file notes.two --------------------->>>"},
        {"End of conflicting changes", "", '=',
         "<<<====================== End of conflicting changes =======================>>>"},
        // Fill 2, then 1 (the odd one goes to the right), then none at all.
        {ORIG_TITLE, n37, '=', "<<<= Changes conflict: Original file " + n37 + " =>>>"},
        {ORIG_TITLE, n38, '=', "<<< Changes conflict: Original file " + n38 + " =>>>"},
        {ORIG_TITLE, n39, '=', "<<< Changes conflict: Original file " + n39 + " >>>"},
        // Too long for 79 characters: the line grows, nothing is cut.
        {ORIG_TITLE, n40, '=', "<<< Changes conflict: Original file " + n40 + " >>>"},
        {ORIG_TITLE, n41, '=', "<<< Changes conflict: Original file " + n41 + " >>>"},
        {"First changed file", n52, '-', "<<< First changed file " + n52 + " >>>"},
        {"First changed file", n53, '-', "<<< First changed file " + n53 + " >>>"},
        {"x", "", '*', "<<<" + std::string(35, '*') + " x " + std::string(35, '*') + ">>>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title + " / " + c.name);
        EXPECT_EQ(merge::conflict_marker_text(c.title, c.name, c.fill), c.line);
    }
    // Pins the width by number, apart from the literals above: 79 is the last length that fits,
    // and each further character of the name adds one.
    EXPECT_EQ(merge::conflict_marker_text(ORIG_TITLE, n39, '=').size(), 79u);
    EXPECT_EQ(merge::conflict_marker_text(ORIG_TITLE, n40, '=').size(), 80u);
    EXPECT_EQ(merge::conflict_marker_text(ORIG_TITLE, n41, '=').size(), 81u);
}

TEST(ConflictMarkerText, GitStyleMarkers)
{
    // The count sets how often the character is repeated; an empty label must leave no trailing
    // blank behind the run.
    EXPECT_EQ(merge::git_marker_text('<', 7, "ours"), "<<<<<<< ours");
    EXPECT_EQ(merge::git_marker_text('|', 7, "base"), "||||||| base");
    EXPECT_EQ(merge::git_marker_text('=', 7, ""), "=======");
    EXPECT_EQ(merge::git_marker_text('>', 10, "theirs side"), ">>>>>>>>>> theirs side");
}

// Long origfile names through the binary: the first marker shows the name as
// typed, without fill once the name takes 39 characters or more.
TEST(ConflictMarkerText, LongOrigfileNamesInTheOutput)
{
    for (std::size_t length : {38u, 39u, 40u, 41u}) {
        SCOPED_TRACE(length);
        TempDir dir;
        // The four characters of ".txt" are part of the length, so the whole name has exactly the
        // length under test.
        const std::string orig = std::string(length - 4, 'n') + ".txt";
        dir.write(orig, crlf_lines({"a", "b", "c"}));
        dir.write("one", crlf_lines({"a", "B1", "c"}));
        dir.write("two", crlf_lines({"a", "B2", "c"}));
        auto r = testsupport::run_korvale(dir, {orig, "one", "two", "out"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, mergetest::CONFLICT_ERROR);
        const std::string first_marker =
            "<<< Changes conflict: Original file " + orig + (length == 38 ? " =>>>" : " >>>");
        // Checks the expected text itself before it is compared: without fill it has 40 + length
        // characters, while a 38-character name gets one fill character to reach 79.
        EXPECT_EQ(first_marker.size(), length == 38 ? 79u : 40 + length);
        EXPECT_EQ(
            dir.read("out"),
            crlf_lines(
                {"a", first_marker, "b",
                 "<<<------------------------ First changed file one ------------------------->>>", "B1",
                 "<<<------------------------ Second changed file two ------------------------>>>", "B2",
                 "<<<====================== End of conflicting changes =======================>>>", "c"}));
    }
}

} // namespace
