// A run that has to wait for another run in its directory says so: on its
// status line when standard error is a terminal, else in one line once it
// has waited a second. The test itself plays the other run: it holds the
// directory's lock, as a run does, until it has seen the notice.
#include "support/child_process.h"

#include <gtest/gtest.h>
#include <pty.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

using testsupport::crlf_lines;
using testsupport::TempDir;

namespace {

const std::string WAIT_TEXT = "Waiting for another KORVALE run in this directory";

// The lock a run in dir takes, held until release() or the end of the
// object. The descriptor is close-on-exec: a child that inherited it would
// hold the lock too.
class DirectoryLock {
  public:
    explicit DirectoryLock(const TempDir& dir)
        : fd_(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd_ < 0 || flock(fd_, LOCK_EX | LOCK_NB) != 0)
            throw std::runtime_error("cannot lock " + dir.path());
    }
    ~DirectoryLock() { release(); }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    void release()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// Reads fd until what was read contains wanted, or the deadline passes or
// the writer closes it; returns everything read.
std::string read_until(int fd, const std::string& wanted, int deadline_ms)
{
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    while (got.find(wanted) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !controltest::wait_readable(fd, static_cast<int>(left.count())))
            break;
        char buf[256];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// Two changes far enough apart not to conflict.
void write_inputs(const TempDir& dir)
{
    dir.write("o.txt", crlf_lines({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}));
    dir.write("one.txt", crlf_lines({"A", "b", "c", "d", "e", "f", "g", "h", "i", "j"}));
    dir.write("two.txt", crlf_lines({"a", "b", "c", "d", "e", "f", "g", "h", "i", "J"}));
}
const std::string MERGED = crlf_lines({"A", "b", "c", "d", "e", "f", "g", "h", "i", "J"});

} // namespace

TEST(RunWait, OffATerminalOneLineSaysWhatTheRunWaitsFor)
{
    // Once the line is out, the other run ends, or the waiting run is
    // interrupted (which ends it as usual, and leaves no output).
    for (const bool interrupted : {false, true}) {
        SCOPED_TRACE(interrupted ? "interrupted" : "the other run ends");
        TempDir dir;
        write_inputs(dir);
        DirectoryLock other_run(dir);
        controltest::Child run = controltest::spawn_korvale(dir, {"o.txt", "one.txt", "two.txt", "out.txt"});

        // The line comes after the first second of waiting; the deadline
        // only keeps a run that never writes it from holding the test up.
        const std::string early = read_until(run.err, "\n", 30000);
        EXPECT_EQ(early, WAIT_TEXT + "\n");
        EXPECT_FALSE(dir.exists("out.txt")) << "the run did not wait";
        EXPECT_FALSE(dir.exists("KORVALE1.@@@")) << "the run did not wait";

        if (interrupted)
            kill(run.pid, SIGINT);
        else
            other_run.release();
        controltest::Finished f = controltest::finish(run, 30.0);
        ASSERT_FALSE(f.timed_out);
        EXPECT_EQ(f.run.status, interrupted ? 1 : 0);
        EXPECT_EQ(early + f.run.err, WAIT_TEXT + "\n") << "the notice is written once, and nothing else";
        EXPECT_EQ(f.run.out, "");
        if (interrupted)
            EXPECT_FALSE(dir.exists("out.txt"));
        else
            EXPECT_EQ(dir.read("out.txt"), MERGED);
        EXPECT_FALSE(dir.exists("KORVALE1.@@@"));
        EXPECT_FALSE(dir.exists("KORVALE2.@@@"));
    }
}

TEST(RunWait, OnATerminalTheStatusLineSaysWhatTheRunWaitsFor)
{
    TempDir dir;
    write_inputs(dir);
    DirectoryLock other_run(dir);

    // Standard error is a raw pseudo-terminal, so that the status line is
    // drawn and no byte is translated on its way.
    int master = -1, slave = -1;
    struct termios raw;
    std::memset(&raw, 0, sizeof raw);
    cfmakeraw(&raw);
    ASSERT_EQ(openpty(&master, &slave, nullptr, &raw, nullptr), 0);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    int out_pipe[2];
    ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
    const pid_t run =
        testsupport::spawn_korvale(dir, {"o.txt", "one.txt", "two.txt", "out.txt"}, out_pipe[1], slave);
    close(slave);
    close(out_pipe[1]);

    // The status line is drawn as soon as the run finds the directory busy:
    // cursor hidden, line cleared, the text, back to the line's start.
    const std::string drawn = "\x1b[?25l\r\x1b[K" + WAIT_TEXT + "\r\x1b[?25h";
    const std::string early = read_until(master, drawn, 30000);
    EXPECT_EQ(early, drawn);
    EXPECT_TRUE(controltest::waits_for_a_lock(run)) << "the run did not wait";
    EXPECT_FALSE(dir.exists("out.txt")) << "the run did not wait";

    other_run.release();
    bool timed_out = false;
    const testsupport::RunResult r = testsupport::collect_run(run, out_pipe[0], master, 30.0, timed_out);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(r.status, 0);
    // Then the line is cleared for the run's own steps; no notice line
    // follows on a terminal.
    const std::string cleared = "\x1b[?25l\r\x1b[K\r\x1b[?25h";
    EXPECT_EQ(r.err.substr(0, cleared.size()), cleared) << r.err;
    EXPECT_EQ((early + r.err).find('\n'), std::string::npos) << r.err;
    EXPECT_EQ(dir.read("out.txt"), MERGED);
}
