// Proposals for conflict blocks: the finer merge of a block's sections, by
// lines and then by tokens, and the blocks that get none.
#include "lines/loaded_input.h"
#include "merge/merge_files.h"
#include "platform/progress.h"
#include "propose/proposal.h"
#include "propose/proposing_merge.h"
#include "propose/three_way.h"
#include "propose/tokens.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// One row of the table. The first three texts are a conflict block's sections. from_tokens is
// compared only where a proposal is expected, so rows that expect none leave it at its default
// without claiming anything.
struct BlockCase {
    const char* what;
    std::string orig, one, two;
    std::optional<std::string> expected; // nothing: no proposal
    bool from_tokens = false;
};

// F and its amended form differ in one of five lines, y * 2 against y * 3. The two sides insert
// them at different places, after a and after b, so merging both insertions would leave the
// function in the text twice.
const std::string FUNCTION_F = "def f(x):\n    y = x + 1\n    z = y * 2\n    print(z)\n    return z\n";
const std::string FUNCTION_F_AMENDED =
    "def f(x):\n    y = x + 1\n    z = y * 3\n    print(z)\n    return z\n";
// G shares no line with F. It goes in at the same place as the amended F, so the two rows differ
// only in the inserted text, and that alone decides whether there is a proposal.
const std::string FUNCTION_G = "def g(s):\n    t = s.strip()\n    u = t.lower()\n    log(u)\n    return u\n";

TEST(ProposeBlock, Cases)
{
    // Whether token changes merge depends on unchanged tokens between them. In "int x = 1;" one
    // side changes the third token and the other the seventh, with four kept tokens between, so
    // both changes go in. In "x = 1;" one side replaces the 1 and the other puts a blank right
    // after it; nothing kept lies between, so there is no proposal.
    const std::vector<BlockCase> cases = {
        {"one side: the other made one of its changes", "a\nb\nc\n", "A\nb\nC\n", "A\nb\nc\n", "A\nb\nC\n"},
        {"both sides' lines interleaved", "a\nb\nc\n", "a\n1\nb\nc\n", "a\nb\n2\nc\n", "a\n1\nb\n2\nc\n"},
        {"a name and a number of one line", "int x = 1;\n", "int y = 1;\n", "int x = 2;\n", "int y = 2;\n",
         true},
        {"different words of one line", "the quick brown fox\n", "the quick red fox\n",
         "the slow brown fox\n", "the slow red fox\n", true},
        {"words of two lines, a line of one side between", "f(a, b);\ng(a);\n", "f(x, b);\nh();\ng(a);\n",
         "f(a, y);\ng(a);\n", "f(x, y);\nh();\ng(a);\n", true},
        {"a deletion beside the other side's change of a word", "x = f(a, b) + c;\n", "x = f(a) + c;\n",
         "x = f(a, b) + d;\n", "x = f(a) + d;\n", true},
        {"the same token changed on both sides", "x = 1;\n", "x = 2;\n", "x = 3;\n", std::nullopt},
        {"a change touching the other side's", "x = 1;\n", "x = 2;\n", "x = 1 ;\n", std::nullopt},
        {"both sides inserted a similar function", "a\nb\nc\n", "a\n" + FUNCTION_F + "b\nc\n",
         "a\nb\n" + FUNCTION_F_AMENDED + "c\n", std::nullopt},
        {"both sides inserted different functions", "a\nb\nc\n", "a\n" + FUNCTION_F + "b\nc\n",
         "a\nb\n" + FUNCTION_G + "c\n", "a\n" + FUNCTION_F + "b\n" + FUNCTION_G + "c\n"},
        {"CR LF and TAB kept by the tokens", "\tx = 1;\r\n", "\ty = 1;\r\n", "\tx = 2;  \r\n",
         "\ty = 2;  \r\n", true},
        {"CR LF and TAB kept by the lines", "a\r\n\tb\r\n", "A\r\n\tb\r\n", "a\r\n\tb\r\n\tc \r\n",
         "A\r\n\tb\r\n\tc \r\n"},
        // The line end the other side gave q touches the change of p, so
        // the lines conflict and the tokens merge.
        {"a last line without a line end", "p\nq", "P\nq", "p\nq\nr", "P\nq\nr", true},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<propose::Proposal> got =
            propose::propose_block({c.orig, c.one, c.two}, platform::quiet_progress());
        // This has to be an ASSERT and come before the comparisons: it ends the test on a
        // mismatch, so that a proposal in hand means c.expected holds a text and can be
        // dereferenced below.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(got->text, *c.expected);
            // The text alone does not tell which merge made it, so the flag pins down whether the
            // lines were enough or the tokens were needed.
            EXPECT_EQ(got->from_tokens, c.from_tokens);
        }
    }
}

TEST(ProposeBlock, SimilarRuns)
{
    using Run = std::vector<std::string>;
    const Run f = {"def f(x):", "    y = x + 1", "    z = y * 2", "}", "    return z"};
    // The second run differs from f in blanks and tabs on three lines and in one number, 2 against
    // 3. Spacing must not hide the likeness.
    EXPECT_TRUE(propose::similar_runs(f, {"def f(x):", "\ty = x+1", "  z = y * 3", "}", "  return z"}));
    // Only the brace line is common to these two runs.
    EXPECT_FALSE(propose::similar_runs(f, {"def g(s):", "    t = s", "    u = t", "}", "    return u"}));
    // Lines of braces and blanks alone make no two runs similar.
    EXPECT_FALSE(propose::similar_runs({"{", "}", "", "{", "}"}, {"{", "}", "", "{", "}"}));
}

TEST(Tokens, JoinedAgainTheyAreTheText)
{
    // The text ends in three kinds of line end in a row: CR LF is one token, the LF after it
    // another, and the lone CR a third. Two blanks together make one token, while the two slashes
    // make two. The bytes above 0x7f stay in one word with the t between them.
    const std::string text = "\tint x_1 = f(a,b);  // \xc3\xa9t\xc3\xa9\r\n\n\rend";
    const std::vector<std::string_view> tokens = propose::split_tokens(text);
    const std::vector<std::string_view> expected = {"\t",
                                                    "int",
                                                    " ",
                                                    "x_1",
                                                    " ",
                                                    "=",
                                                    " ",
                                                    "f",
                                                    "(",
                                                    "a",
                                                    ",",
                                                    "b",
                                                    ")",
                                                    ";",
                                                    "  ",
                                                    "/",
                                                    "/",
                                                    " ",
                                                    "\xc3\xa9t\xc3\xa9",
                                                    "\r\n",
                                                    "\n",
                                                    "\r",
                                                    "end"};
    EXPECT_EQ(tokens, expected);
    // Loaded this way, each token takes the place of a line.
    const lines::LoadedInput input = propose::load_tokens(text);
    ASSERT_EQ(input.count, static_cast<int>(expected.size()));
    for (int k = 1; k <= input.count; ++k)
        EXPECT_EQ(input.line(k), expected[static_cast<std::size_t>(k) - 1]);
    // The last token, "end", has no line end after it and still counts as a line, so nothing is
    // left over as the rest.
    EXPECT_EQ(input.rest(), "");
}

// A whole merge with proposals, as korvale-git-merge --propose makes it.
struct Merged {
    std::string text;
    // This wraps the plain merge's own outcome and adds the number of proposals, which is why the
    // tests read outcome.outcome.
    propose::ProposingOutcome outcome;
};

// Takes the original first, then the two sides. proximity is the number the tests' comments write
// as -c0 or -c5, and it must fit in 16 bits.
Merged merge_proposing(const std::string& o, const std::string& a, const std::string& b, int proximity)
{
    const propose::ThreeWay files = propose::compare_three(o, a, b, platform::quiet_progress());
    merge::MergeOptions options = propose::ThreeWay::options(static_cast<int16_t>(proximity));
    // These labels are the names that the expected texts carry after the markers, with the
    // original's section shown between the two sides.
    options.style =
        merge::ConflictStyle{.git = true, .ours_label = "a", .base_label = "o", .theirs_label = "b"};
    merge::StringSink sink;
    Merged merged;
    merged.outcome = propose::merge_with_proposals(files.inputs(), options, sink, platform::quiet_progress());
    // The text can be moved out only now, since the merge above writes into the sink.
    merged.text = std::move(sink.text);
    return merged;
}

TEST(MergeWithProposals, ProposedBlocksAndMarkedOnes)
{
    // Two blocks at -c0: the first resolves by tokens, the second does not.
    const std::string o = "head\nint x = 1;\nmiddle\nmiddle\nmiddle\nv = 1;\ntail\n";
    const std::string a = "head\nint y = 1;\nmiddle\nmiddle\nmiddle\nv = 2;\ntail\n";
    const std::string b = "head\nint x = 2;\nmiddle\nmiddle\nmiddle\nv = 3;\ntail\n";
    const Merged m = merge_proposing(o, a, b, 0);
    EXPECT_EQ(m.text,
              "head\nint y = 2;\nmiddle\nmiddle\nmiddle\n<<<<<<< a\nv = 2;\n||||||| o\nv = 1;\n=======\n"
              "v = 3;\n>>>>>>> b\ntail\n");
    EXPECT_TRUE(m.outcome.outcome.conflicts);
    // A block settled by a proposal still counts as a conflict block, so the count is 2 with one
    // proposed; the second block alone gets markers.
    EXPECT_EQ(m.outcome.outcome.conflict_blocks, 2);
    EXPECT_EQ(m.outcome.proposed, 1);
    // Each block is one line long and stands at the same line in all three files, so its six
    // numbers are equal.
    const std::vector<merge::ConflictBlock> blocks = {{2, 2, 2, 2, 2, 2}, {6, 6, 6, 6, 6, 6}};
    EXPECT_EQ(m.outcome.outcome.blocks, blocks);

    // At -c5 the two make one block, whose lines merge at -c0 but for the
    // second change, so its tokens are merged: no proposal.
    EXPECT_EQ(merge_proposing(o, a, b, 5).outcome.proposed, 0);
}

TEST(MergeWithProposals, BytesAroundAProposalAreTheFiles)
{
    // 1000 times three bytes gives one line of 3000. One side replaces its first byte by A, the
    // other its last by B, so the expected line is A, the 2998 bytes between, and B.
    std::string wide;
    for (int k = 0; k < 1000; ++k)
        wide += "xy ";
    struct WholeCase {
        const char* what;
        std::string orig, one, two;
        int proximity;
        std::string expected;
        // The rows all leave this at one proposal, also the first, whose second block stays marked
        // because both sides changed y differently.
        int proposed = 1;
    };
    const std::vector<WholeCase> cases = {
        // The markers after a proposal end in the line end it ends with.
        {"CR LF markers after a proposal", "x = 1;\r\nk\r\ny\r\n", "x = 2;\r\nk\r\nY1\r\n",
         "x  = 1;\r\nk\r\nY2\r\n", 0,
         "x  = 2;\r\nk\r\n<<<<<<< a\r\nY1\r\n||||||| o\r\ny\r\n=======\r\nY2\r\n>>>>>>> b\r\n"},
        // A block that reaches the end takes the files' rests with it
        // (after markers, nothing follows).
        {"the rests of the files", "a\nb\n\n", "A\nb\n\n", "a\nB\n\n\n", 5, "A\nB\n\n\n"},
        {"no line end at the end", "a\nb", "A\nb", "a\nB", 5, "A\nB"},
        // The comparison cuts a line of 3000 columns into two pieces; the
        // block holds the whole line, and its proposal both ends' changes.
        {"a line wider than the comparison's", "a\n" + wide + "\n", "a\nA" + wide.substr(1) + "\n",
         "a\n" + wide.substr(0, wide.size() - 1) + "B\n", 0,
         "a\nA" + wide.substr(1, wide.size() - 2) + "B\n"},
    };
    for (const WholeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Merged m = merge_proposing(c.orig, c.one, c.two, c.proximity);
        // The whole output is compared byte by byte, so a lost CR or an added line end at the end
        // fails here.
        EXPECT_EQ(m.text, c.expected);
        EXPECT_EQ(m.outcome.proposed, c.proposed);
    }
}

} // namespace
