#include "driver/error_exit.h"
#include "driver/settings.h"
#include "driver/status_line.h"
#include "platform/run_error.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <limits.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testsupport::crlf_lines;
using testsupport::error_line;
using testsupport::run_korvale;
using testsupport::TempDir;

namespace {

const std::string EARLIER = "left by an earlier run with -k\r\n";

void leave_difference_files(const TempDir& dir)
{
    dir.write("KORVALE1.@@@", EARLIER);
    dir.write("KORVALE2.@@@", EARLIER);
}

bool no_difference_files(const TempDir& dir)
{
    return !dir.exists("KORVALE1.@@@") && !dir.exists("KORVALE2.@@@");
}

std::vector<std::string> numbered_lines(int n, const std::string& prefix = "line ")
{
    std::vector<std::string> lines;
    for (int i = 1; i <= n; ++i)
        lines.push_back(prefix + std::to_string(i));
    return lines;
}

std::string label_of(const std::vector<std::string>& args)
{
    std::string label;
    for (const std::string& a : args)
        label += "[" + (a.size() > 40 ? a.substr(0, 40) + "...(" + std::to_string(a.size()) + ")" : a) + "] ";
    return label;
}

} // namespace

TEST(FatalError, DeletesDifferenceFilesUnlessKeepWasSetWhenItRan)
{
    struct Row {
        std::vector<std::string> args;
        std::string message;
        bool kept;
    };
    const std::vector<Row> rows = {
        {{"o.txt"}, "fewer than three files specified", false},
        {{"-k", "o.txt"}, "fewer than three files specified", true},
        {{"-k", "-cx"}, "-c option value is not a number", true},
        // The run stops at the bad -c, before the -k after it is read.
        {{"-cx", "-k"}, "-c option value is not a number", false},
        // The count is judged after the whole line, -k included.
        {{"a", "b", "c", "d", "e", "-k"}, "more than four files specified", true},
        {{"missing.txt", "b", "c"}, "couldn't open file missing.txt", false},
        {{"-k", "missing.txt", "b", "c"}, "couldn't open file missing.txt", true},
    };
    for (const Row& row : rows) {
        TempDir dir;
        leave_difference_files(dir);
        auto r = run_korvale(dir, row.args);
        EXPECT_EQ(r.status, 1) << label_of(row.args);
        EXPECT_EQ(r.out, "") << label_of(row.args);
        EXPECT_EQ(r.err, error_line(row.message)) << label_of(row.args);
        if (row.kept) {
            // A failed first comparison has made KORVALE1.@@@ afresh; the
            // second one never started.
            EXPECT_TRUE(dir.exists("KORVALE1.@@@")) << label_of(row.args);
            EXPECT_EQ(dir.read("KORVALE2.@@@"), EARLIER) << label_of(row.args);
        } else {
            EXPECT_TRUE(no_difference_files(dir)) << label_of(row.args);
        }
    }
}

TEST(FatalError, AnErrorDuringAComparisonLeavesNoDifferenceFile)
{
    // KORVALE1.@@@ is complete and KORVALE2.@@@ created when file2 turns out
    // to be missing.
    for (bool keep : {false, true}) {
        TempDir dir;
        dir.write("o.txt", crlf_lines(numbered_lines(50)));
        dir.write("one.txt", crlf_lines(numbered_lines(40)));
        std::vector<std::string> args = {"o.txt", "one.txt", "gone.txt"};
        if (keep)
            args.push_back("-k");
        auto r = run_korvale(dir, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, error_line("couldn't open file gone.txt"));
        EXPECT_EQ(dir.exists("KORVALE1.@@@"), keep);
        EXPECT_EQ(dir.exists("KORVALE2.@@@"), keep);
    }
}

// A stage's raise_run_error only throws; the message is formatted whole, and
// the text of an argument is never read as a format.
TEST(FatalError, ThrowsTheFormattedMessage)
{
    // Called through a pointer: the compiler would otherwise warn about the
    // empty format, which is one of the cases under test.
    void (*fatal)(const char*, ...) = platform::raise_run_error;
    const std::string long_name(5000, 'n');
    struct Row {
        const char* format;
        const char* argument;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"couldn't open file %s", "a%d%n", "couldn't open file a%d%n"},
        {"couldn't open file %s", long_name.c_str(), "couldn't open file " + long_name},
        {"", nullptr, ""},
        {nullptr, nullptr, ""},
    };
    for (const Row& row : rows) {
        try {
            fatal(row.format, row.argument);
            ADD_FAILURE() << "raise_run_error returned";
        } catch (const platform::RunError& error) {
            EXPECT_EQ(error.message(), row.message);
        }
    }
}

TEST(FatalError, AnEmptyMessagePrintsNothingButStillCleansUp)
{
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    for (bool keep : {false, true}) {
        TempDir dir;
        leave_difference_files(dir);
        EXPECT_EXIT(
            {
                if (chdir(dir.path().c_str()) != 0)
                    _exit(2);
                driver::error_exit("", keep);
            },
            ::testing::ExitedWithCode(1), "^$")
            << "keep " << keep;
        EXPECT_EQ(dir.exists("KORVALE1.@@@"), keep);
        EXPECT_EQ(dir.exists("KORVALE2.@@@"), keep);
    }
    ASSERT_EQ(chdir(here), 0);
}

TEST(Interruption, SignalDuringTheMergeEndsTheRunQuietly)
{
    // A 15000-line origfile changed near both ends; merged to standard output,
    // a pipe this test does not read, so the merge blocks writing once the
    // pipe is full. The signal then arrives while the difference files exist.
    std::vector<std::string> orig = numbered_lines(15000, "a line of some length, so that the file is big: ");
    std::vector<std::string> one = orig, two = orig, merged = orig;
    one[10] = merged[10] = "changed by one";
    two[14990] = merged[14990] = "changed by two";
    struct Row {
        int signal;
        bool keep;
    };
    const std::vector<Row> rows = {
        {SIGINT, false}, {SIGINT, true}, {SIGTERM, false}, {SIGTERM, true}, {SIGHUP, false},
    };
    for (const Row& row : rows) {
        std::string label = std::string(strsignal(row.signal)) + (row.keep ? " with -k" : "");
        TempDir dir;
        dir.write("orig.txt", crlf_lines(orig));
        dir.write("one.txt", crlf_lines(one));
        dir.write("two.txt", crlf_lines(two));
        std::vector<std::string> args = {"orig.txt", "one.txt", "two.txt"};
        if (row.keep)
            args.insert(args.begin(), "-k");
        controltest::Child child = controltest::spawn_korvale(dir, args);
        // Once it has written, the merge cannot end before the signal: the
        // merged text is ten times what the pipe holds.
        ASSERT_TRUE(controltest::wait_readable(child.out, 10000)) << label << ": the merge wrote nothing";
        kill(child.pid, row.signal);
        controltest::Finished f = controltest::finish(child);
        ASSERT_FALSE(f.timed_out) << label;
        EXPECT_EQ(f.run.status, 1) << label;
        EXPECT_EQ(f.run.err, "") << label;
        // What was written is the start of the merged text, and not all of it.
        std::string full = crlf_lines(merged);
        EXPECT_FALSE(f.run.out.empty()) << label;
        EXPECT_LT(f.run.out.size(), full.size()) << label;
        EXPECT_EQ(full.compare(0, f.run.out.size(), f.run.out), 0) << label;
        EXPECT_EQ(dir.exists("KORVALE1.@@@"), row.keep) << label;
        EXPECT_EQ(dir.exists("KORVALE2.@@@"), row.keep) << label;
        EXPECT_EQ(dir.read("orig.txt"), crlf_lines(orig)) << label;
    }
}

TEST(BadInput, UnusualNamesAndArguments)
{
    const std::string long_name(5000, 'n');
    const std::string stars = std::string(3000, '*') + ".?";
    const std::string nines = "-c" + std::string(5000, '9');
    std::vector<std::string> many(1000, std::string(1000, 'm'));
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string err; // the error message, or "" for none
    };
    const std::vector<Row> rows = {
        // Names are shown whole and as given, % signs included.
        {{long_name, "one.txt", "two.txt"}, 1, "couldn't open file " + long_name},
        {{"o.txt", stars, "two.txt"}, 1, "couldn't open file " + std::string(3000, '*') + ".txt"},
        {{"a%sb%d", "one.txt", "two.txt"}, 1, "couldn't open file a%sb%d"},
        {{"o.txt", "b%n%s%x", "two.txt"}, 1, "couldn't open file b%n%s%x"},
        {{"o.txt", "one.txt", "\x80\xFE\xFF.txt"}, 1, "couldn't open file \x80\xFE\xFF.txt"},
        {{"o.txt", "one.txt", "two.txt", "no such dir/out.txt"},
         1,
         "couldn't create output file no such dir/out.txt"},
        // An empty argument names no file.
        {{"", "one.txt", "two.txt"}, 1, "couldn't open file "},
        {{"o.txt", "", "two.txt"}, 1, "couldn't open file "},
        {{"o.txt", "one.txt", ""}, 1, "couldn't open file "},
        {{"o.txt", "one.txt", "two.txt", ""}, 1, "couldn't create output file "},
        // Inputs that cannot be read at all. (FIFOs are read like files;
        // the merge tests feed them.)
        {{"adir", "one.txt", "two.txt"}, 1, "couldn't open file adir"},
        // A character device reads as an empty origfile.
        {{"/dev/null", "empty.txt", "two.txt", "out.txt"}, 0, ""},
        {{nines + "x", "o.txt", "one.txt", "two.txt"}, 1, "-c option value is not a number"},
        {{nines, "o.txt", "one.txt", "o.txt", "out.txt"}, 0, ""},
        {many, 1, "more than four files specified"},
    };
    for (const Row& row : rows) {
        const std::string label = label_of(row.args);
        TempDir dir;
        dir.write("o.txt", crlf_lines({"a", "b", "c"}));
        dir.write("my file.txt", crlf_lines({"a", "b", "c"}));
        dir.write("one.txt", crlf_lines({"A", "b", "c"}));
        dir.write("caf\xE9 \xFF.txt", crlf_lines({"A", "b", "c"}));
        dir.write("two.txt", crlf_lines({"a", "b", "C"}));
        dir.write("empty.txt", "");
        dir.make_dir("adir");
        controltest::Finished f = controltest::run_with_deadline(dir, row.args);
        ASSERT_FALSE(f.timed_out) << label;
        EXPECT_EQ(f.run.status, row.status) << label;
        EXPECT_EQ(f.run.err, row.err.empty() ? "" : error_line(row.err)) << label;
        EXPECT_TRUE(no_difference_files(dir)) << label;
        if (row.args.size() == 4 && row.args[3] == "out.txt") {
            EXPECT_EQ(f.run.out, "") << label;
            EXPECT_TRUE(dir.exists("out.txt")) << label;
        }
    }
}

TEST(BadInput, SuccessfulRunsWithUnusualNamesMergeCorrectly)
{
    TempDir dir;
    dir.write("my file.txt", crlf_lines({"a", "b", "c", "d", "e", "f", "g", "h", "i"}));
    dir.write("caf\xE9 \xFF.txt", crlf_lines({"A", "b", "c", "d", "e", "f", "g", "h", "i"}));
    dir.write("o%s.txt", crlf_lines({"a", "b", "c", "d", "e", "f", "g", "h", "I"}));
    auto r = run_korvale(dir, {"my file.txt", "caf\xE9 \xFF.txt", "o%s.txt", "out %d.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("out %d.txt"), crlf_lines({"A", "b", "c", "d", "e", "f", "g", "h", "I"}));
}

// An outfile that is origfile under any name or link is refused before
// anything is written, so no difference file is made first (with -k one
// would stay behind); one that is file1 or file2 is fine, since those are
// read only by the comparisons, before the merge creates the output.
TEST(OutputOverOrigfile, IsRefusedUnderAnyNameBeforeAnyDifferenceFileIsMade)
{
    const std::vector<std::string> orig = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
    const std::vector<std::string> one = {"A", "b", "c", "d", "e", "f", "g", "h", "i"};
    const std::vector<std::string> two = {"a", "b", "c", "d", "e", "f", "g", "h", "I"};
    const std::vector<std::string> merged = {"A", "b", "c", "d", "e", "f", "g", "h", "I"};
    struct Row {
        std::string origfile;
        std::string outfile;
        bool refused;      // otherwise the merge is written to outfile
        std::string shown; // the outfile name in the message
    };
    const std::vector<Row> rows = {
        {"orig.txt", "orig.txt", true, "orig.txt"},
        {"orig.txt", "./orig.txt", true, "./orig.txt"},
        {"orig.txt", ".\\orig.txt", true, ".\\orig.txt"},
        {"orig.txt", "hard.txt", true, "hard.txt"},
        {"orig.txt", "soft.txt", true, "soft.txt"},
        {"soft.txt", "orig.txt", true, "orig.txt"},
        {"orig.txt", "sub/../orig.txt", true, "sub/../orig.txt"},
        {"sub/../orig.txt", "orig.txt", true, "orig.txt"},
        // "." is completed to origfile's name in the current directory.
        {"orig.txt", ".", true, "orig.txt"},
        {"orig.txt", "one.txt", false, ""},
        {"orig.txt", "two.txt", false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.origfile + " -> " + row.outfile);
        TempDir dir;
        dir.write("orig.txt", crlf_lines(orig));
        dir.write("one.txt", crlf_lines(one));
        dir.write("two.txt", crlf_lines(two));
        dir.make_dir("sub");
        ASSERT_EQ(link(dir.file("orig.txt").c_str(), dir.file("hard.txt").c_str()), 0);
        ASSERT_EQ(symlink("orig.txt", dir.file("soft.txt").c_str()), 0);
        auto r = run_korvale(dir, {"-k", row.origfile, "one.txt", "two.txt", row.outfile});
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.read("orig.txt"), crlf_lines(orig));
        if (row.refused) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, error_line("output file " + row.shown + " is the same file as origfile"));
            EXPECT_TRUE(no_difference_files(dir));
        } else {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(dir.read(row.outfile), crlf_lines(merged));
        }
    }
}
