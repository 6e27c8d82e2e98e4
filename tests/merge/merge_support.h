// Helpers shared by the merge tests: fixture text, and running the binary
// with standard output and standard error on descriptors of the test's choice
// (a closed pipe, a file, a pseudo-terminal).
#pragma once

#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace mergetest {

inline const std::string CONFLICT_ERROR =
    testsupport::error_line("some changes conflict; search for \"<<<\" in the output file");
inline const std::string DISK_FULL_ERROR = testsupport::error_line("output failed, disk probably full");

// The four marker lines of a block for files named "o", "1" and "2".
inline const std::string MARK_ORIG =
    "<<<" + std::string(19, '=') + " Changes conflict: Original file o " + std::string(19, '=') + ">>>";
inline const std::string MARK_ONE =
    "<<<" + std::string(25, '-') + " First changed file 1 " + std::string(26, '-') + ">>>";
inline const std::string MARK_TWO =
    "<<<" + std::string(25, '-') + " Second changed file 2 " + std::string(25, '-') + ">>>";
inline const std::string MARK_END =
    "<<<====================== End of conflicting changes =======================>>>";

// A conflict block of the marker lines above, every marker ended by eol.
inline std::string block(const std::string& orig_part, const std::string& one_part,
                         const std::string& two_part, const std::string& eol = "\n")
{
    return MARK_ORIG + eol + orig_part + MARK_ONE + eol + one_part + MARK_TWO + eol + two_part + MARK_END +
           eol;
}

// One merge of files "o", "1" and "2" into "out", with what it must give.
struct MergeRow {
    const char* what;
    std::string orig, one, two;
    std::string expected;
    int status = 0;
    std::vector<std::string> options = {};
};

// Runs each row through the binary: its exit status, the conflict message
// exactly when it conflicts, nothing on standard output, and out's bytes.
inline void expect_merges(const std::vector<MergeRow>& rows)
{
    for (const MergeRow& row : rows) {
        SCOPED_TRACE(row.what);
        testsupport::TempDir dir;
        dir.write("o", row.orig);
        dir.write("1", row.one);
        dir.write("2", row.two);
        std::vector<std::string> args = row.options;
        for (const char* name : {"o", "1", "2", "out"})
            args.push_back(name);
        const auto r = testsupport::run_korvale(dir, args);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.err, row.status ? CONFLICT_ERROR : "");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.read("out"), row.expected);
    }
}

// "prefix1" .. "prefixN".
inline std::vector<std::string> numbered(int count, const std::string& prefix = "line ")
{
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i)
        lines.push_back(prefix + std::to_string(i));
    return lines;
}

// Lines first..last (1-based, inclusive) of lines; empty when first > last.
inline std::vector<std::string> slice(const std::vector<std::string>& lines, int first, int last)
{
    std::vector<std::string> out;
    for (int i = first; i <= last; ++i)
        out.push_back(lines[static_cast<std::size_t>(i - 1)]);
    return out;
}

inline std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

using testsupport::spawn_korvale;

// Waits for pid at most seconds; a run that takes longer is killed and
// reported as -1. Otherwise the exit status, or 128 + the signal number.
inline int wait_for(pid_t pid, int seconds)
{
    for (int waited_ms = 0;; waited_ms += 10) {
        int status = 0;
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (got < 0 && errno != EINTR)
            return -1;
        if (waited_ms >= seconds * 1000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(10000);
    }
}

struct TerminalRun {
    int status = -1;
    std::string terminal; // every byte written to the terminal
};

// Runs korvale with standard error on a raw pseudo-terminal (so that no byte
// is translated on its way) and standard output on out_fd.
inline TerminalRun run_on_terminal(const testsupport::TempDir& dir, const std::vector<std::string>& args,
                                   int out_fd)
{
    int master = -1, slave = -1;
    struct termios raw;
    std::memset(&raw, 0, sizeof raw);
    cfmakeraw(&raw);
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    fcntl(master, F_SETFD, FD_CLOEXEC);
    pid_t pid = spawn_korvale(dir, args, out_fd, slave);
    close(slave);

    TerminalRun run;
    char buf[4096];
    for (int idle_ms = 0; idle_ms < 10000;) {
        struct pollfd p = {master, POLLIN, 0};
        int ready = poll(&p, 1, 100);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            idle_ms += 100;
            continue;
        }
        ssize_t got = read(master, buf, sizeof buf);
        if (got <= 0)
            break; // EIO once the program has closed the terminal
        run.terminal.append(buf, static_cast<std::size_t>(got));
    }
    close(master);
    run.status = wait_for(pid, 10);
    return run;
}

} // namespace mergetest
