// Inputs that are not text, and comparisons that cannot be carried out: each
// gives a correct result or one clear error, and an error leaves no
// difference file behind unless -k was given.
#include "lines/line_reader.h"

#include "support/diff_file_support.h"
#include "driver/comparison.h"
#include "platform/run_error.h"
#include "support/reference_diff.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testsupport::crlf_lines;
using testsupport::error_line;
using namespace std::string_literals;

namespace {

// The lines of a file as the comparison reads them.
std::vector<std::string> normalised_lines(const std::string& path)
{
    const std::string bytes = comparetest::read_bytes(path);
    lines::MemorySource in(bytes.data(), bytes.size());
    std::vector<std::string> lines;
    char buffer[lines::LINE_BUFFER_BYTES];
    while (lines::read_normalized_line_length(buffer, lines::LINE_BUFFER_BYTES, in) >= 0)
        lines.emplace_back(buffer);
    return lines;
}

std::string random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes)
        c = static_cast<char>(rng() & 0xFF);
    return bytes;
}

std::string flip_some(std::string bytes, unsigned seed)
{
    std::mt19937 rng(seed);
    for (int t = 0; t < 20; ++t)
        bytes[rng() % bytes.size()] = static_cast<char>(rng() & 0xFF);
    return bytes;
}

TEST(CompareBadInput, BinaryFilesGiveACorrectDifferenceFile)
{
    struct Row {
        std::string name;
        std::string orig, mod;
    };
    const std::string noise = random_bytes(65536, 1);
    std::string no_line_ends = random_bytes(9000, 2);
    for (char& c : no_line_ends)
        if (c == '\r' || c == '\n')
            c = 'x';
    const std::vector<Row> rows = {
        {"NUL bytes", "\0\0\0abc\0\n\0\0\n\0"s, "\0\0\0abd\0\n\0\0\n\0\0x"s},
        {"no line ends", no_line_ends, flip_some(no_line_ends, 3)},
        {"random bytes", noise, flip_some(noise, 4)},
        {"random bytes against text", noise.substr(0, 5000), crlf_lines({"a", "b", "c"})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempDir dir;
        dir.write("orig", row.orig);
        dir.write("mod", row.mod);
        auto r = testsupport::run_korvale(dir, {"-k", "orig", "mod", "mod", "out"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::vector<std::string> orig = normalised_lines(dir.file("orig"));
        const std::vector<std::string> mod = normalised_lines(dir.file("mod"));
        const std::string diff = dir.read("KORVALE1.@@@");
        EXPECT_EQ(dir.read("KORVALE2.@@@"), diff);
        const comparetest::ParsedDiff parsed = comparetest::parse_diff(diff);
        EXPECT_EQ(comparetest::check_records(parsed, static_cast<int>(orig.size())), "");
        EXPECT_EQ(comparetest::apply_diff(parsed, orig), mod);
        EXPECT_EQ(diff, comparetest::ReferenceDiff(orig, mod).run());
    }
}

// Ten megabytes without a line end are 5000 lines of 2000 characters.
TEST(CompareBadInput, TenMegabyteLine)
{
    testsupport::TempDir dir;
    std::string orig(10'000'000, 'x');
    std::string mod = orig;
    mod[5'000'010] = 'y'; // in line 2501
    dir.write("orig", orig);
    dir.write("mod", mod);
    auto r = testsupport::run_korvale(dir, {"-k", "orig", "mod", "mod", "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Every origfile line is the same line, so the realignment carries the
    // deleted line 2501 down to the end of the file.
    const std::string expected =
        crlf_lines({"2500,0,1", mod.substr(5'000'000, 2000), "4999,1,0", "5000,0,0", "==="});
    EXPECT_EQ(dir.read("KORVALE1.@@@"), expected);
    EXPECT_EQ(dir.read("KORVALE2.@@@"), expected);
}

// A character device is read as usual: /dev/null is an empty origfile.
TEST(CompareBadInput, DevNullIsAnEmptyFile)
{
    testsupport::TempDir dir;
    dir.write("mod", crlf_lines({"a", "b"}));
    auto r = testsupport::run_korvale(dir, {"-k", "/dev/null", "mod", "mod", "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("KORVALE1.@@@"), crlf_lines({"0,0,2", "a", "b", "0,0,0", "==="}));
}

struct ErrorRow {
    std::string name;
    std::vector<std::string> args;
    std::string message;
    std::vector<std::string> left; // difference files still there afterwards
};

// Runs each row in a directory holding "orig", "mod" (one line changed), a
// directory "sub" and whatever prepare adds, and checks the error and the
// files left behind.
void check_errors(const std::vector<ErrorRow>& rows, void (*prepare)(const testsupport::TempDir&))
{
    for (const ErrorRow& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempDir dir;
        dir.write("orig", crlf_lines({"a", "b", "c"}));
        dir.write("mod", crlf_lines({"a", "B", "c"}));
        dir.make_dir("sub");
        if (prepare)
            prepare(dir);
        auto r = testsupport::run_korvale(dir, row.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, error_line(row.message));
        for (const std::string name : {"KORVALE1.@@@", "KORVALE2.@@@"}) {
            const bool expected = std::find(row.left.begin(), row.left.end(), name) != row.left.end();
            EXPECT_EQ(dir.exists(name), expected) << name;
        }
        EXPECT_FALSE(dir.exists("out"));
    }
}

TEST(CompareErrors, InputsThatCannotBeRead)
{
    check_errors(
        {
            {"origfile is a directory", {"sub", "mod", "mod", "out"}, "couldn't open file sub", {}},
            {"origfile is missing", {"none", "mod", "mod", "out"}, "couldn't open file none", {}},
            {"file1 is missing", {"orig", "none", "mod", "out"}, "couldn't open file none", {}},
            {"file2 is missing", {"orig", "mod", "none", "out"}, "couldn't open file none", {}},
        },
        nullptr);
}

// With -k an error in the second comparison leaves the first one's finished
// file and the second one's beginning.
TEST(CompareErrors, DifferenceFilesSurviveWithKeep)
{
    testsupport::TempDir dir;
    dir.write("orig", crlf_lines({"a", "b", "c"}));
    dir.write("mod", crlf_lines({"a", "B", "c"}));
    auto r = testsupport::run_korvale(dir, {"-k", "orig", "mod", "none", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, error_line("couldn't open file none"));
    EXPECT_EQ(dir.read("KORVALE1.@@@"), crlf_lines({"1,1,1", "B", "3,0,0", "==="}));
    EXPECT_TRUE(dir.exists("KORVALE2.@@@"));
    EXPECT_FALSE(dir.exists("out"));
}

TEST(CompareErrors, DifferenceFileThatCannotBeCreated)
{
    check_errors({{"KORVALE1.@@@ is a directory",
                   {"orig", "mod", "mod", "out"},
                   "couldn't create difference file KORVALE1.@@@",
                   {"KORVALE1.@@@"}}},
                 [](const testsupport::TempDir& dir) { dir.make_dir("KORVALE1.@@@"); });
    check_errors({{"KORVALE2.@@@ is a directory",
                   {"orig", "mod", "mod", "out"},
                   "couldn't create difference file KORVALE2.@@@",
                   {"KORVALE2.@@@"}}},
                 [](const testsupport::TempDir& dir) { dir.make_dir("KORVALE2.@@@"); });
}

// A difference file that cannot be written in full, as on a full disk: a
// file size limit makes the write fail, for a large file while it is
// written, for a small one when it is closed. For KORVALE2.@@@ the limit is
// the size of the first difference file, which is written whole. (A link to
// /dev/full cannot stand in: a link of that name is removed, never written
// through.)
TEST(CompareErrors, DifferenceFileWritesFail)
{
    for (const std::string name : {"KORVALE1.@@@", "KORVALE2.@@@"}) {
        for (const bool large : {false, true}) {
            SCOPED_TRACE(name + (large ? ", large" : ", small"));
            std::vector<std::string> mod;
            for (int i = 0; i < (large ? 10000 : 1); ++i)
                mod.push_back("new line " + std::to_string(i));
            const bool second = name == "KORVALE2.@@@";
            const std::vector<std::string> args = {"orig", second ? "orig" : "mod", "mod", "out"};
            testsupport::TempDir dir;
            dir.write("orig", crlf_lines({"a"}));
            dir.write("mod", crlf_lines(mod));
            rlim_t limit = 0;
            if (second) {
                testsupport::TempDir whole;
                whole.write("orig", crlf_lines({"a"}));
                whole.write("mod", crlf_lines(mod));
                std::vector<std::string> kept = args;
                kept.insert(kept.begin(), "-k");
                ASSERT_EQ(testsupport::run_korvale(whole, kept).status, 0);
                limit = whole.read("KORVALE1.@@@").size();
                ASSERT_LT(limit, whole.read("KORVALE2.@@@").size());
            }
            int out[2], err[2];
            ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
            ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
            const int pid = testsupport::spawn_korvale(dir, args, out[1], err[1], [limit] {
                struct rlimit size = {limit, limit};
                if (setrlimit(RLIMIT_FSIZE, &size) != 0)
                    _exit(125);
            });
            close(out[1]);
            close(err[1]);
            bool timed_out = false;
            const testsupport::RunResult r = testsupport::collect_run(pid, out[0], err[0], 60.0, timed_out);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, error_line("output failed, disk probably full"));
            EXPECT_FALSE(dir.exists("KORVALE1.@@@"));
            EXPECT_FALSE(dir.exists("KORVALE2.@@@"));
            EXPECT_FALSE(dir.exists("out"));
        }
    }
}

// The comparison by itself, in this process: a failure is a RunError with
// the message the run shows, and the process goes on.
TEST(CompareErrors, AStageFailsByThrowingTheRunError)
{
    testsupport::TempDir dir;
    dir.write("orig", crlf_lines({"a", "b"}));
    std::string too_long;
    for (int i = 0; i <= 16301; ++i)
        too_long += std::to_string(i) + "\r\n";
    dir.write("long", too_long);
    dir.make_dir("sub");
    struct Row {
        const char* what;
        std::string origfile, modified, diff;
        std::string message; // the files named by their whole paths, as given
    };
    const std::vector<Row> rows = {
        {"origfile missing", "none", "orig", "diff", "couldn't open file " + dir.file("none")},
        {"modified file missing", "orig", "none", "diff", "couldn't open file " + dir.file("none")},
        {"modified file too long", "orig", "long", "diff",
         "more than 16301 lines in file " + dir.file("long")},
        {"difference file not creatable", "orig", "orig", "sub",
         "couldn't create difference file " + dir.file("sub")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        try {
            driver::compare_side(dir.file(row.origfile), dir.file(row.modified), dir.file(row.diff),
                                 platform::quiet_progress());
            ADD_FAILURE() << "no error";
        } catch (const platform::RunError& error) {
            EXPECT_EQ(error.message(), row.message);
        }
    }
}

} // namespace
