// Running korvale as a child the test can signal while it works, and
// collecting what it wrote, with a deadline so that a hung run fails the test
// instead of holding it up.
#pragma once

#include "support/run_binary.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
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
    Finished result;
    result.run = testsupport::collect_run(child.pid, child.out, child.err, timeout_seconds, result.timed_out);
    return result;
}

// True once pid waits for a lock: the kernel lists a waiter in /proc/locks
// with "->" before its lock. False when 20 seconds pass first (the run never
// waited, or ended).
inline bool waits_for_a_lock(pid_t pid)
{
    std::string id = " ";
    id += std::to_string(pid);
    id += ' ';
    for (int waited = 0; waited < 20000; waited += 10) {
        std::ifstream locks("/proc/locks");
        std::string line;
        while (std::getline(locks, line))
            if (line.find("->") != std::string::npos && line.find(id) != std::string::npos)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// True once every thread of pid is stopped (state "T" in its stat); false
// after 20 seconds. A process is stopped as a whole, but its threads stop
// one after another.
inline bool is_stopped(pid_t pid)
{
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    for (int waited = 0; waited < 20000; waited += 1) {
        bool all = false;
        if (DIR* threads = opendir(task.c_str())) {
            all = true;
            while (struct dirent* e = readdir(threads)) {
                if (e->d_name[0] == '.')
                    continue;
                std::ifstream stat(task + "/" + e->d_name + "/stat");
                std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
                const std::size_t close = text.rfind(')');
                // A thread that ended meanwhile has nothing to read.
                if (!text.empty() && (close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'T'))
                    all = false;
            }
            closedir(threads);
        }
        if (all)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Stops pid and waits until it has stopped, so that what the test then
// reads of it and does to it all happens at one moment of its run, however
// the scheduler runs the two; resume continues it. Signals sent to it
// meanwhile are left pending, and acted on once it runs again.
inline bool stop(pid_t pid)
{
    return kill(pid, SIGSTOP) == 0 && is_stopped(pid);
}
inline void resume(pid_t pid)
{
    kill(pid, SIGCONT);
}

// run_korvale with a deadline, for runs that could block (a FIFO as input).
inline Finished run_with_deadline(const testsupport::TempDir& dir, const std::vector<std::string>& args,
                                  double timeout_seconds = 10.0)
{
    Child child = spawn_korvale(dir, args);
    return finish(child, timeout_seconds);
}

} // namespace controltest
