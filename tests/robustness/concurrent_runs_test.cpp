// Two runs in one directory share the difference-file names; the later run
// must wait for the earlier one, and must not touch its files meanwhile.
#include "support/child_process.h"

#include <gtest/gtest.h>
#include <pty.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using testsupport::crlf_lines;
using testsupport::error_line;
using testsupport::TempDir;

namespace {

std::vector<std::string> numbered_lines(int n, const std::string& prefix)
{
    std::vector<std::string> lines;
    for (int i = 1; i <= n; ++i)
        lines.push_back(prefix + std::to_string(i));
    return lines;
}

// The earlier run: a big merge to standard output, a pipe the test reads one
// byte of and then leaves full, so that the run stays in its merge (with both
// difference files written and open) until the test drains the pipe.
struct BlockedRun {
    controltest::Child child;
    std::string first_byte;
    std::string expected_out;
};

BlockedRun start_blocked_run(const TempDir& dir)
{
    std::vector<std::string> orig = numbered_lines(15000, "the earlier run's original line ");
    std::vector<std::string> one = orig, two = orig, merged = orig;
    one[20] = merged[20] = "changed by the earlier run's first side";
    two[14000] = merged[14000] = "changed by the earlier run's second side";
    dir.write("big.txt", crlf_lines(orig));
    dir.write("big1.txt", crlf_lines(one));
    dir.write("big2.txt", crlf_lines(two));
    BlockedRun run;
    run.expected_out = crlf_lines(merged);
    run.child = controltest::spawn_korvale(dir, {"big.txt", "big1.txt", "big2.txt"});
    if (controltest::wait_readable(run.child.out, 20000)) {
        char c;
        if (read(run.child.out, &c, 1) == 1)
            run.first_byte.assign(1, c);
    }
    return run;
}

// Delivers both signals before pid runs again: both are left pending while
// it is stopped, so that the second arrives while the first is not yet acted
// on. (A SIGCONT sent before the stop took hold would cancel the stop.)
void send_two_signals_at_once(pid_t pid, int first, int second)
{
    ASSERT_TRUE(controltest::stop(pid)) << "the later run did not stop";
    kill(pid, first);
    kill(pid, second);
    controltest::resume(pid);
}

// Drains and collects the earlier run. The directory is checked for
// leftover difference files only when no later run can be at work in it.
void finish_blocked_run(BlockedRun& run, const TempDir& dir, bool alone)
{
    controltest::Finished f = controltest::finish(run.child, 30.0);
    ASSERT_FALSE(f.timed_out);
    EXPECT_EQ(f.run.status, 0);
    EXPECT_EQ(f.run.err, "");
    EXPECT_TRUE(run.first_byte + f.run.out == run.expected_out) << "the earlier run's merge is wrong";
    if (!alone)
        return;
    EXPECT_FALSE(dir.exists("KORVALE1.@@@"));
    EXPECT_FALSE(dir.exists("KORVALE2.@@@"));
}

} // namespace

TEST(ConcurrentRuns, TheLaterRunWaitsAndBothMergesAreRight)
{
    TempDir dir;
    dir.write("small.txt", crlf_lines({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}));
    dir.write("small1.txt", crlf_lines({"a", "B", "c", "d", "e", "f", "g", "h", "i", "j"}));
    dir.write("small2.txt", crlf_lines({"a", "b", "c", "d", "e", "f", "g", "h", "i", "J"}));
    const std::string small_merged = crlf_lines({"a", "B", "c", "d", "e", "f", "g", "h", "i", "J"});

    BlockedRun earlier = start_blocked_run(dir);
    ASSERT_EQ(earlier.first_byte.size(), 1u) << "the earlier run wrote nothing";
    ASSERT_TRUE(dir.exists("KORVALE2.@@@"));

    controltest::Child later =
        controltest::spawn_korvale(dir, {"small.txt", "small1.txt", "small2.txt", "out.txt"});
    EXPECT_TRUE(controltest::waits_for_a_lock(later.pid)) << "the later run did not wait";
    EXPECT_FALSE(dir.exists("out.txt"));

    finish_blocked_run(earlier, dir, false);
    controltest::Finished f = controltest::finish(later, 30.0);
    ASSERT_FALSE(f.timed_out);
    EXPECT_EQ(f.run.status, 0);
    // A later run that waited a second before the earlier one ended has
    // said so; a slow machine (or valgrind) can make the wait that long.
    const std::string notice = "Waiting for another KORVALE run in this directory\n";
    EXPECT_TRUE(f.run.err.empty() || f.run.err == notice) << f.run.err;
    EXPECT_EQ(dir.read("out.txt"), small_merged);
    EXPECT_FALSE(dir.exists("KORVALE1.@@@"));
    EXPECT_FALSE(dir.exists("KORVALE2.@@@"));
}

// A later run that ends while the earlier one works, by an error or a
// signal, would normally delete the difference files; they are not its own.
TEST(ConcurrentRuns, ALaterRunThatEndsEarlyLeavesTheEarlierRunsFilesAlone)
{
    struct Row {
        const char* what;
        std::vector<std::string> args;
        int signal;        // sent once the later run is waiting; 0 for none
        int second_signal; // sent together with the first, so that both arrive at once; 0 for none
        int status;
        std::string err;
    };
    const std::vector<Row> rows = {
        {"command-line error", {"x", "y"}, 0, 0, 1, error_line("fewer than three files specified")},
        {"SIGINT while waiting", {"small.txt", "small.txt", "small.txt"}, SIGINT, 0, 1, ""},
        {"SIGTERM while waiting", {"small.txt", "small.txt", "small.txt"}, SIGTERM, 0, 1, ""},
        // The second signal ends the run from the signal handler itself.
        {"SIGINT and SIGTERM at once while waiting",
         {"small.txt", "small.txt", "small.txt"},
         SIGINT,
         SIGTERM,
         1,
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        dir.write("small.txt", "a\r\n");
        BlockedRun earlier = start_blocked_run(dir);
        ASSERT_EQ(earlier.first_byte.size(), 1u) << "the earlier run wrote nothing";
        const std::string diff1 = dir.read("KORVALE1.@@@");
        const std::string diff2 = dir.read("KORVALE2.@@@");

        controltest::Child later = controltest::spawn_korvale(dir, row.args);
        if (row.signal) {
            ASSERT_TRUE(controltest::waits_for_a_lock(later.pid)) << "the later run did not wait";
            if (row.second_signal)
                send_two_signals_at_once(later.pid, row.signal, row.second_signal);
            else
                kill(later.pid, row.signal);
        }
        controltest::Finished f = controltest::finish(later, 10.0);
        ASSERT_FALSE(f.timed_out);
        EXPECT_EQ(f.run.status, row.status);
        // A run that waited a second before the signal came has said so first.
        std::string err = f.run.err;
        const std::string notice = "Waiting for another KORVALE run in this directory\n";
        if (err.compare(0, notice.size(), notice) == 0)
            err.erase(0, notice.size());
        EXPECT_EQ(err, row.err);
        for (const auto& [name, before] :
             {std::pair{"KORVALE1.@@@", diff1}, std::pair{"KORVALE2.@@@", diff2}}) {
            EXPECT_TRUE(dir.exists(name)) << name << " was removed";
            if (dir.exists(name)) {
                EXPECT_EQ(dir.read(name), before) << name;
            }
        }

        finish_blocked_run(earlier, dir, true);
    }
}

TEST(ConcurrentRuns, TheWaitIsShownOnATerminal)
{
    TempDir dir;
    dir.write("small.txt", "a\r\n");
    BlockedRun earlier = start_blocked_run(dir);
    ASSERT_EQ(earlier.first_byte.size(), 1u) << "the earlier run wrote nothing";

    // The later run's standard error is a raw pseudo-terminal, so that the
    // status line is drawn and no byte is translated on its way.
    int master = -1, slave = -1;
    struct termios raw;
    std::memset(&raw, 0, sizeof raw);
    cfmakeraw(&raw);
    ASSERT_EQ(openpty(&master, &slave, nullptr, &raw, nullptr), 0);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    int out_pipe[2];
    ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
    const pid_t later = testsupport::spawn_korvale(dir, {"small.txt", "small.txt", "small.txt", "out.txt"},
                                                   out_pipe[1], slave);
    close(slave);
    close(out_pipe[1]);
    EXPECT_TRUE(controltest::waits_for_a_lock(later)) << "the later run did not wait";

    finish_blocked_run(earlier, dir, false);
    bool timed_out = false;
    const testsupport::RunResult r = testsupport::collect_run(later, out_pipe[0], master, 30.0, timed_out);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Waiting for another KORVALE run in this directory"), std::string::npos) << r.err;
    EXPECT_EQ(dir.read("out.txt"), "a\r\n");
}
