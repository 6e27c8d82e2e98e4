// The faults a run can meet, as one table: bad outputs, bad inputs, odd file
// contents, limits, output over origfile, a reader that goes away, and
// signals in either stage. For each: the exit status, the exact message, what
// the run leaves on disk (no difference file, the user's files untouched,
// only the outputs the row names) and, where the input is one the merge keeps
// in step, the merged bytes.
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using testsupport::crlf_lines;
using testsupport::error_line;
using testsupport::TempDir;

namespace {

enum class Stdout { PIPE, DEV_FULL, CLOSED_AFTER_10_BYTES };
enum class Interrupt { NONE, DURING_COMPARISON, DURING_MERGE };

struct FaultRow {
    const char* what;
    std::function<void(const TempDir&)> setup;
    std::vector<std::string> args;
    int status;
    std::string err;
    // The exact standard output, when the row checks it.
    std::optional<std::string> out;
    // Regular files the run may add, with their bytes when the row checks them.
    std::map<std::string, std::optional<std::string>> made;
    Stdout stdout_kind = Stdout::PIPE;
    Interrupt interrupt = Interrupt::NONE;
    int signal = 0;
};

std::string lines_of(int n, const std::string& prefix)
{
    std::string text;
    for (int i = 1; i <= n; ++i)
        text += prefix + std::to_string(i) + "\n";
    return text;
}

// Six unchanged lines between the two changes: more than the default proximity.
const std::string ORIG = "a\nb\nc\nd\ne\nf\ng\nh\ni\n";
const std::string ONE = "a\nB\nc\nd\ne\nf\ng\nh\ni\n";
const std::string TWO = "a\nb\nc\nd\ne\nf\ng\nh\nI\n";
const std::string MERGED = "a\nB\r\nc\nd\ne\nf\ng\nh\nI\r\n"; // brought-in lines end in CR LF

void three_small_files(const TempDir& dir)
{
    dir.write("o", ORIG);
    dir.write("one", ONE);
    dir.write("two", TWO);
}

// Big enough that the merge cannot finish into a pipe nobody reads.
void three_big_files(const TempDir& dir)
{
    std::string orig = lines_of(15000, "an unchanged line of the original, number ");
    dir.write("o", orig);
    dir.write("one", "first line changed\n" + orig.substr(orig.find('\n') + 1));
    dir.write("two", orig + "appended\n");
}

// Files that share only one line, on every hundredth line: a search about
// as costly as there is (files with no line in common at all need none).
void files_sharing_little(const TempDir& dir)
{
    for (const auto& [name, prefix] : {std::pair{"o", "original "}, {"one", "first "}, {"two", "second "}}) {
        std::string text;
        for (int i = 1; i <= 16301; ++i)
            text += i % 100 == 0 ? std::string("shared\n") : prefix + std::to_string(i) + "\n";
        dir.write(name, text);
    }
}

bool is_difference_file(const std::string& name)
{
    return name == "KORVALE1.@@@" || name == "KORVALE2.@@@";
}

testsupport::RunResult run_row(const TempDir& dir, const FaultRow& row, std::string& problem)
{
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    int out_fd = out_pipe[1];
    if (row.stdout_kind == Stdout::DEV_FULL)
        out_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    const pid_t pid = testsupport::spawn_korvale(dir, row.args, out_fd, err_pipe[1]);
    if (out_fd != out_pipe[1])
        close(out_fd);
    close(out_pipe[1]);
    close(err_pipe[1]);
    controltest::Child child{pid, out_pipe[0], err_pipe[0]};

    std::string head;
    if (row.stdout_kind == Stdout::CLOSED_AFTER_10_BYTES) {
        // What `korvale ... | head -c 10` does to the run.
        char buffer[10];
        std::size_t got = 0;
        while (got < sizeof buffer && controltest::wait_readable(child.out, 20000)) {
            const ssize_t n = read(child.out, buffer + got, sizeof buffer - got);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        head.assign(buffer, got);
        close(child.out);
        child.out = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    if (row.interrupt == Interrupt::DURING_COMPARISON) {
        // The first difference file is made as the comparison starts, after
        // the signal handlers are in place; the search then takes a while.
        for (int waited = 0; waited < 20000 && !dir.exists("KORVALE1.@@@"); waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (dir.exists("out"))
            problem = "the comparison was over before the signal was sent";
        kill(pid, row.signal);
    }
    if (row.interrupt == Interrupt::DURING_MERGE) {
        // The merge writes standard output; the pipe fills and the run blocks.
        if (!controltest::wait_readable(child.out, 20000))
            problem = "the merge wrote nothing";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(pid, row.signal);
    }
    controltest::Finished f = controltest::finish(child, 60.0);
    if (f.timed_out)
        problem = "the run did not end";
    f.run.out = head + f.run.out;
    return f.run;
}

} // namespace

TEST(FaultTable, EveryFaultEndsCleanlyAndLosesNothing)
{
    const std::string two_thousand_five_hundred(2500, 'x');
    const std::string three_hundred_tabs = std::string(300, '\t') + "z";
    std::string binary;
    for (int i = 0; i < 5000; ++i)
        binary += static_cast<char>((i * 7919 + i / 13) & 0xff);
    const std::vector<FaultRow> rows = {
        // Outputs that cannot be written.
        {"outfile /dev/full",
         three_small_files,
         {"o", "one", "two", "/dev/full"},
         1,
         error_line("output failed, disk probably full"),
         "",
         {}},
        {"standard output /dev/full",
         three_small_files,
         {"o", "one", "two"},
         1,
         error_line("output failed, disk probably full"),
         std::nullopt,
         {},
         Stdout::DEV_FULL},
        {"standard output closed after 10 bytes",
         three_big_files,
         {"o", "one", "two"},
         1,
         error_line("output failed, disk probably full"),
         "first line",
         {},
         Stdout::CLOSED_AFTER_10_BYTES},
        {"difference file name taken by a directory",
         [](const TempDir& d) {
             three_small_files(d);
             d.make_dir("KORVALE1.@@@");
         },
         {"o", "one", "two", "out"},
         1,
         error_line("couldn't create difference file KORVALE1.@@@"),
         "",
         {}},
        {"outfile a directory holding a directory of origfile's name",
         [](const TempDir& d) {
             three_small_files(d);
             d.make_dir("sub");
             d.make_dir("sub/o");
         },
         {"o", "one", "two", "sub"},
         1,
         error_line("couldn't create output file sub/o"),
         "",
         {}},
        {"outfile a directory: origfile's name in it",
         [](const TempDir& d) {
             three_small_files(d);
             d.make_dir("sub");
         },
         {"o", "one", "two", "sub"},
         0,
         "",
         "",
         {{"sub/o", MERGED}}},
        {"outfile in a missing directory",
         three_small_files,
         {"o", "one", "two", "missing/out"},
         1,
         error_line("couldn't create output file missing/out"),
         "",
         {}},
        // Inputs that cannot be read.
        {"origfile a directory",
         [](const TempDir& d) {
             three_small_files(d);
             d.make_dir("sub");
         },
         {"sub", "one", "two", "out"},
         1,
         error_line("couldn't open file sub"),
         "",
         {}},
        {"file1 a directory without origfile's name in it",
         [](const TempDir& d) {
             three_small_files(d);
             d.make_dir("sub");
         },
         {"o", "sub", "two", "out"},
         1,
         error_line("couldn't open file sub/o"),
         "",
         {}},
        {"file2 missing",
         three_small_files,
         {"o", "one", "nothing", "out"},
         1,
         error_line("couldn't open file nothing"),
         "",
         {}},
        // Odd contents.
        {"all three empty",
         [](const TempDir& d) {
             d.write("o", "");
             d.write("one", "");
             d.write("two", "");
         },
         {"o", "one", "two", "out"},
         0,
         "",
         "",
         {{"out", ""}}},
        {"binary bytes, unchanged on both sides",
         [&](const TempDir& d) {
             d.write("o", binary);
             d.write("one", binary);
             d.write("two", binary);
         },
         {"o", "one", "two"},
         0,
         "",
         binary,
         {}},
        {"NUL bytes in an unchanged line",
         [](const TempDir& d) {
             d.write("o", std::string("a\0b\nc\n", 6));
             d.write("one", std::string("a\0b\nC\n", 6));
             d.write("two", std::string("a\0b\nc\n", 6));
         },
         {"o", "one", "two"},
         0,
         "",
         std::string("a\0b\nC\r\n", 7),
         {}},
        {"a 2500-byte line, unchanged",
         [&](const TempDir& d) {
             d.write("o", "a\n" + two_thousand_five_hundred + "\nc\n");
             d.write("one", "a\n" + two_thousand_five_hundred + "\nC\n");
             d.write("two", "A\n" + two_thousand_five_hundred + "\nc\n");
         },
         {"-c0", "o", "one", "two"},
         0,
         "",
         "A\r\n" + two_thousand_five_hundred + "\nC\r\n",
         {}},
        // A line wider than 2000 columns once its tabs are expanded is two
        // lines to the comparison, and a lone CR ends a line: the merge cuts
        // origfile the same way, so the change lands on its own line.
        {"a line of 300 tabs",
         [&](const TempDir& d) {
             d.write("o", three_hundred_tabs + "\nc\nd\ne\n");
             d.write("one", three_hundred_tabs + "\nc\nD\ne\n");
             d.write("two", three_hundred_tabs + "\nc\nd\ne\n");
         },
         {"o", "one", "two", "out"},
         0,
         "",
         "",
         {{"out", three_hundred_tabs + "\nc\nD\r\ne\n"}}},
        {"lines ended by CR alone",
         [](const TempDir& d) {
             d.write("o", "a\rb\rc\r");
             d.write("one", "a\rb\rc\r");
             d.write("two", "a\rB\rc\r");
         },
         {"o", "one", "two", "out"},
         0,
         "",
         "",
         {{"out", "a\rB\r\nc\r"}}},
        // Limits.
        {"16301 lines",
         [](const TempDir& d) {
             const std::string text = lines_of(16301, "");
             d.write("o", text);
             d.write("one", text);
             d.write("two", text);
         },
         {"o", "one", "two", "out"},
         0,
         "",
         "",
         {{"out", lines_of(16301, "")}}},
        {"16302 lines",
         [](const TempDir& d) {
             d.write("o", lines_of(16302, ""));
             d.write("one", "x\n");
             d.write("two", "y\n");
         },
         {"o", "one", "two", "out"},
         1,
         error_line("more than 16301 lines in file o"),
         "",
         {}},
        // The second comparison is searched ahead on a worker; its faults
        // still show only in their place, after the first comparison's.
        {"file2 over the line limit",
         [](const TempDir& d) {
             three_small_files(d);
             d.write("two", lines_of(16302, ""));
         },
         {"o", "one", "two", "out"},
         1,
         error_line("more than 16301 lines in file two"),
         "",
         {}},
        {"file1 over the line limit, file2 missing",
         [](const TempDir& d) {
             three_small_files(d);
             d.write("one", lines_of(16302, ""));
         },
         {"o", "one", "nothing", "out"},
         1,
         error_line("more than 16301 lines in file one"),
         "",
         {}},
        // An outfile that is origfile under another name.
        {"outfile a hard link to origfile",
         [](const TempDir& d) {
             three_small_files(d);
             if (link(d.file("o").c_str(), d.file("o.link").c_str()) != 0)
                 throw std::runtime_error("link failed");
         },
         {"o", "one", "two", "o.link"},
         1,
         error_line("output file o.link is the same file as origfile"),
         "",
         {}},
        {"outfile a symbolic link to origfile",
         [](const TempDir& d) {
             three_small_files(d);
             if (symlink("o", d.file("o.sym").c_str()) != 0)
                 throw std::runtime_error("symlink failed");
         },
         {"o", "one", "two", "o.sym"},
         1,
         error_line("output file o.sym is the same file as origfile"),
         "",
         {}},
        // Signals. A run stopped in its comparison has no outfile yet; one
        // stopped in its merge keeps on standard output what it wrote.
        {"SIGINT during the comparison",
         files_sharing_little,
         {"o", "one", "two", "out"},
         1,
         "",
         "",
         {},
         Stdout::PIPE,
         Interrupt::DURING_COMPARISON,
         SIGINT},
        {"SIGTERM during the comparison",
         files_sharing_little,
         {"o", "one", "two", "out"},
         1,
         "",
         "",
         {},
         Stdout::PIPE,
         Interrupt::DURING_COMPARISON,
         SIGTERM},
        {"SIGINT during the merge",
         three_big_files,
         {"o", "one", "two"},
         1,
         "",
         std::nullopt,
         {},
         Stdout::PIPE,
         Interrupt::DURING_MERGE,
         SIGINT},
        {"SIGTERM during the merge",
         three_big_files,
         {"o", "one", "two"},
         1,
         "",
         std::nullopt,
         {},
         Stdout::PIPE,
         Interrupt::DURING_MERGE,
         SIGTERM},
    };

    for (const FaultRow& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        row.setup(dir);
        const std::map<std::string, std::string> before = dir.files();
        std::string problem;
        const testsupport::RunResult r = run_row(dir, row, problem);
        EXPECT_EQ(problem, "");
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.err, row.err);
        if (row.out) {
            EXPECT_TRUE(r.out == *row.out) << "standard output: " << r.out.substr(0, 200);
        }

        std::map<std::string, std::string> after = dir.files();
        for (const auto& [name, bytes] : before) {
            auto it = after.find(name);
            EXPECT_TRUE(it != after.end() && it->second == bytes) << name << " was changed or removed";
        }
        for (const auto& [name, bytes] : after) {
            if (before.count(name))
                continue;
            EXPECT_FALSE(is_difference_file(name)) << name << " was left behind";
            auto made = row.made.find(name);
            if (made == row.made.end()) {
                ADD_FAILURE() << name << " was made";
                continue;
            }
            if (made->second) {
                EXPECT_TRUE(bytes == *made->second) << name << " holds the wrong bytes";
            }
        }
        for (const auto& [name, bytes] : row.made)
            EXPECT_TRUE(after.count(name)) << name << " was not made";

        // What an interrupted merge wrote is the start of the full result.
        if (row.interrupt == Interrupt::DURING_MERGE) {
            TempDir again;
            row.setup(again);
            const testsupport::RunResult full = testsupport::run_korvale(again, row.args);
            EXPECT_FALSE(r.out.empty());
            EXPECT_LT(r.out.size(), full.out.size());
            EXPECT_EQ(full.out.compare(0, r.out.size(), r.out), 0);
        }
    }
}
