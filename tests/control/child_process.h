// Running korvale as a child the test can signal while it works, and
// collecting what it wrote, with a deadline so that a hung run fails the test
// instead of holding it up.
#pragma once

#include "support/run_binary.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace controltest {

struct Child {
    pid_t pid = -1;
    int out = -1; // read end of the child's standard output
    int err = -1; // read end of the child's standard error
};

// Starts korvale with args in dir, standard input from /dev/null, standard
// output and error on pipes the caller reads.
inline Child spawn_korvale(const testsupport::TempDir& dir, const std::vector<std::string>& args)
{
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = testsupport::spawn_korvale(dir, args, out_pipe[1], err_pipe[1]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    return Child{pid, out_pipe[0], err_pipe[0]};
}

// True when fd has bytes to read within timeout_ms.
inline bool wait_readable(int fd, int timeout_ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    int got;
    while ((got = poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    return got > 0 && (p.revents & POLLIN);
}

// Reads both pipes to their end and waits for the child. A child still
// running after timeout_seconds is killed, and the result says so.
struct Finished {
    testsupport::RunResult run;
    bool timed_out = false;
};

inline Finished finish(Child& child, double timeout_seconds = 10.0)
{
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                       std::chrono::duration<double>(timeout_seconds));
    Finished result;
    struct pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    std::string* sinks[2] = {&result.run.out, &result.run.err};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            kill(child.pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// run_korvale with a deadline, for runs that could block (a FIFO as input).
inline Finished run_with_deadline(const testsupport::TempDir& dir, const std::vector<std::string>& args,
                                  double timeout_seconds = 10.0)
{
    Child child = spawn_korvale(dir, args);
    return finish(child, timeout_seconds);
}

} // namespace controltest
