// The merge on a POSIX host: line ends after an unterminated last line,
// long difference-file lines, an output that is origfile, the status line on
// a terminal, and how failures leave the user's files.
#include "merge_support.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using mergetest::CONFLICT_ERROR;
using mergetest::DISK_FULL_ERROR;
using mergetest::MARK_END;
using mergetest::MARK_ONE;
using mergetest::MARK_ORIG;
using mergetest::MARK_TWO;
using mergetest::numbered;
using testsupport::crlf_lines;
using testsupport::error_line;
using testsupport::run_korvale;
using testsupport::TempDir;

const char* const DIFF1 = "KORVALE1.@@@";
const char* const DIFF2 = "KORVALE2.@@@";

// ---------------------------------------------------------------------------
// A true last line without a line end gets the output's line end where
// another line follows it, and a piece of a longer line gets none.

TEST(UnterminatedLastLine, GetsALineEndOnlyBeforeAWrittenLine)
{
    struct Case {
        const char* label;
        std::string orig, one, two;
        int status;
        std::string expected;
    };
    const std::string x2000(2000, 'x'), x500(500, 'x');
    const std::vector<Case> cases = {
        {"both sides append", "one\r\ntwo", "one\r\ntwo\r\nA\r\n", "one\r\ntwo\r\nB\r\n", 1,
         "one\r\ntwo\r\n" + crlf_lines({MARK_ORIG, MARK_ONE, "A", MARK_TWO, "B", MARK_END})},
        {"one side appends", "a\r\nb", "a\r\nb\r\nc\r\n", "a\r\nb", 0, "a\r\nb\r\nc\r\n"},
        {"LF-only origfile, one side appends", "a\nb", "a\nb", "a\nb\nc\n", 0, "a\nb\nc\n"},
        // The region ends with the last line: it is copied before a marker in
        // origfile's part and in the version of the side that kept it.
        {"conflict region ending with the last line", "a\r\nb\r\nc", "a\r\nb\r\nC\r\n", "a\r\nB\r\nc", 1,
         crlf_lines({"a", MARK_ORIG, "b", "c", MARK_ONE, "b", "C", MARK_TWO, "B", "c", MARK_END})},
        {"nothing follows it", "a\r\nb\r\nc", "A\r\nb\r\nc", "a\r\nb\r\nc", 0, "A\r\nb\r\nc"},
        // The modified files go on right after 2000 characters, so that the
        // comparison reads no empty line there: "NEW" is the next line. The
        // 2000 characters are the same bytes in both, so origfile's are
        // written, and they end origfile.
        {"a 2000-byte last line", "a\r\n" + x2000, "a\r\n" + x2000 + "NEW\r\n", "a\r\n" + x2000, 0,
         "a\r\n" + x2000 + "\r\nNEW\r\n"},
        // The first 2000 bytes of a longer line are no end of line: the line
        // inserted between its pieces follows them directly.
        {"2000-byte piece of a longer last line", "a\r\n" + x2000 + x500, "a\r\n" + x2000 + "NEW\r\n" + x500,
         "a\r\n" + x2000 + x500, 0, "a\r\n" + x2000 + "NEW\r\n" + x500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        dir.write("o", c.orig);
        dir.write("1", c.one);
        dir.write("2", c.two);
        auto r = run_korvale(dir, {"o", "1", "2", "out"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.status ? CONFLICT_ERROR : "");
        EXPECT_EQ(dir.read("out"), c.expected);
    }
}

// ---------------------------------------------------------------------------
// Lines of 1999 and 2000 characters: the difference file holds them as the
// comparison reads them (2000 characters, then the CR LF as an empty line),
// and the merge writes the side's own bytes, in every path that writes them.

TEST(LongDifferenceLines, AreReadWhole)
{
    const std::string l2000(2000, 'L'), l1999(1999, 'M');
    const auto orig = numbered(20);
    // The modified file's new lines, and the lines the comparison reads in
    // them: the CR LF after 2000 characters comes back as an empty line.
    const std::vector<std::string> typed = {l2000, l1999};
    const std::vector<std::string> read = {l2000, "", l1999};
    auto with = [&orig](const std::vector<std::string>& lines) {
        auto out = orig;
        out.insert(out.begin() + 5, lines.begin(), lines.end());
        out[out.size() - 3] = "changed"; // origfile line 18
        return out;
    };

    {
        SCOPED_TRACE("applied");
        TempDir dir;
        dir.write("o", crlf_lines(orig));
        dir.write("1", crlf_lines(with(typed)));
        dir.write("2", crlf_lines(orig));
        auto r = run_korvale(dir, {"-k", "o", "1", "2", "out"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dir.read("out"), crlf_lines(with(typed)));
        EXPECT_EQ(dir.read(DIFF1),
                  crlf_lines({"5,0,3", l2000, "", l1999, "17,1,1", "changed", "20,0,0", "==="}));
    }
    {
        SCOPED_TRACE("identical on both sides");
        TempDir dir;
        dir.write("o", crlf_lines(orig));
        dir.write("1", crlf_lines(with(typed)));
        dir.write("2", crlf_lines(with(typed)));
        auto r = run_korvale(dir, {"o", "1", "2", "out"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dir.read("out"), crlf_lines(with(typed)));
    }
    {
        SCOPED_TRACE("in a conflict block, skipped by the scan");
        TempDir dir;
        auto two = orig;
        two.insert(two.begin() + 5, "short");
        dir.write("o", crlf_lines(orig));
        dir.write("1", crlf_lines(with(typed)));
        dir.write("2", crlf_lines(two));
        auto r = run_korvale(dir, {"o", "1", "2", "out"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, CONFLICT_ERROR);
        auto merged = mergetest::concat({mergetest::slice(orig, 1, 5),
                                         {MARK_ORIG, MARK_ONE, l2000, l1999, MARK_TWO, "short", MARK_END},
                                         mergetest::slice(orig, 6, 17),
                                         {"changed"},
                                         mergetest::slice(orig, 19, 20)});
        EXPECT_EQ(dir.read("out"), crlf_lines(merged));
    }
}

// ---------------------------------------------------------------------------
// The status line on a terminal.

const std::string MERGING = "\x1b[?25l\r\x1b[KMerging files\r\x1b[?25h";
const std::string CLEARED = "\x1b[?25l\r\x1b[K\r\x1b[?25h";

class TerminalStatus : public ::testing::Test {
  protected:
    TerminalStatus()
    {
        one[0] = merged[0] = "first";
        two[11] = merged[11] = "last";
    }
    void SetUp() override
    {
        dir.write("o", crlf_lines(numbered(12)));
        dir.write("1", crlf_lines(one));
        dir.write("2", crlf_lines(two));
    }
    mergetest::TerminalRun run(const std::vector<std::string>& args, const std::string& stdout_path)
    {
        int fd = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            throw std::runtime_error("cannot open " + stdout_path);
        auto result = mergetest::run_on_terminal(dir, args, fd);
        close(fd);
        return result;
    }
    // The bytes from "Merging files" on; empty when it was not shown.
    static std::string from_merging(const std::string& terminal)
    {
        std::size_t at = terminal.find(MERGING);
        return at == std::string::npos ? "" : terminal.substr(at);
    }
    TempDir dir;
    std::vector<std::string> one = numbered(12), two = numbered(12), merged = numbered(12);
};

TEST_F(TerminalStatus, MergingFilesIsShownAndClearedWithOutfile)
{
    auto r = run({"o", "1", "2", "out"}, dir.file("stdout"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(from_merging(r.terminal), MERGING + CLEARED) << r.terminal;
    EXPECT_EQ(dir.read("out"), crlf_lines(merged));
    EXPECT_EQ(dir.read("stdout"), "");
}

TEST_F(TerminalStatus, MergingFilesIsShownWhenStandardOutputIsAFile)
{
    auto r = run({"o", "1", "2"}, dir.file("stdout"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(from_merging(r.terminal), MERGING + CLEARED) << r.terminal;
    EXPECT_EQ(dir.read("stdout"), crlf_lines(merged));
}

TEST_F(TerminalStatus, ConflictMessageFollowsTheClearedLine)
{
    two[1] = "second";
    dir.write("2", crlf_lines(two));
    auto r = run({"o", "1", "2", "out"}, dir.file("stdout"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(from_merging(r.terminal), MERGING + CLEARED + CONFLICT_ERROR) << r.terminal;
}

TEST_F(TerminalStatus, NothingIsShownWhenStandardOutputIsACharacterDevice)
{
    auto r = run({"o", "1", "2"}, "/dev/null");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.terminal.find("Merging files"), std::string::npos) << r.terminal;
    // The comparisons did show their lines, and left the terminal cleared.
    EXPECT_NE(r.terminal.find("Comparing files o and 2"), std::string::npos) << r.terminal;
    EXPECT_EQ(r.terminal.substr(r.terminal.size() - std::min(r.terminal.size(), CLEARED.size())), CLEARED);
}

// ---------------------------------------------------------------------------
// Difference files and the user's files after success, a conflict and every
// failure, with and without -k.

TEST(RunOutcome, DifferenceFilesAndInputsAfterEveryEnd)
{
    struct Case {
        const char* label;
        std::vector<std::string> args; // -k is added in front for the second run
        std::string err;               // empty for a run that succeeds
        bool both_diff_files_made;
    };
    const std::vector<Case> cases = {
        {"success", {"o", "1", "2", "out"}, "", true},
        {"conflict", {"o", "1", "c", "out"}, CONFLICT_ERROR, true},
        {"missing origfile", {"none", "1", "2", "out"}, error_line("couldn't open file none"), false},
        {"missing file1", {"o", "none", "2", "out"}, error_line("couldn't open file none"), false},
        {"missing file2", {"o", "1", "none", "out"}, error_line("couldn't open file none"), false},
        {"no such directory", {"o", "1", "2", "x/o"}, error_line("couldn't create output file x/o"), true},
        {"outfile on a full disk", {"o", "1", "2", "/dev/full"}, DISK_FULL_ERROR, true},
    };
    std::map<std::string, std::string> inputs = {{"o", crlf_lines(numbered(30))}};
    auto one = numbered(30), two = numbered(30), three = numbered(30);
    one[3] = "one's change";
    two[20] = "two's change";
    three[4] = "c's change";
    inputs["1"] = crlf_lines(one);
    inputs["2"] = crlf_lines(two);
    inputs["c"] = crlf_lines(three);

    for (bool keep : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (keep ? " with -k" : ""));
            TempDir dir;
            for (const auto& [name, bytes] : inputs)
                dir.write(name, bytes);
            std::vector<std::string> args = c.args;
            if (keep)
                args.insert(args.begin(), "-k");
            auto r = run_korvale(dir, args);
            EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.err);
            auto files = dir.files();
            for (const auto& [name, bytes] : inputs)
                EXPECT_EQ(files[name], bytes) << name;
            if (!keep || c.both_diff_files_made) {
                EXPECT_EQ(dir.exists(DIFF1), keep);
                EXPECT_EQ(dir.exists(DIFF2), keep);
            }
            if (keep && c.both_diff_files_made) {
                EXPECT_EQ(files[DIFF1].substr(0, 13), "3,1,1\r\none's ");
                EXPECT_EQ(files[DIFF1].substr(files[DIFF1].size() - 13), "30,0,0\r\n===\r\n");
            }
        }
    }
}

// A closed pipe on standard output fails like a full disk: SIGPIPE does not
// end the run silently.
TEST(RunOutcome, ClosedPipeOnStandardOutput)
{
    TempDir dir;
    const std::string orig = crlf_lines(numbered(8000)); // far more than a pipe or stream buffer holds
    dir.write("o", orig);
    dir.write("1", orig);
    dir.write("2", orig);
    int out_pipe[2];
    ASSERT_EQ(pipe(out_pipe), 0);
    close(out_pipe[0]);
    int err_fd = open(dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(err_fd, 0);
    pid_t pid = mergetest::spawn_korvale(dir, {"o", "1", "2"}, out_pipe[1], err_fd);
    close(out_pipe[1]);
    close(err_fd);
    EXPECT_EQ(mergetest::wait_for(pid, 20), 1);
    EXPECT_EQ(dir.read("stderr"), DISK_FULL_ERROR);
    EXPECT_FALSE(dir.exists(DIFF1));
    EXPECT_FALSE(dir.exists(DIFF2));
    EXPECT_EQ(dir.read("o"), orig);
}

} // namespace
