// Running korvale stopped at each of its system calls, so that a test can
// act (send a signal, change a file, kill it) at exactly that point of the
// run, whatever the scheduler does: the program is traced, and every
// thread stops at the entry of each system call until the test lets it go.
#pragma once

#include "support/run_binary.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace syscallstops {

// True when the program the tests start is the built binary itself, not a
// wrapper that runs it under an emulator (a script that starts memcheck).
inline bool runs_natively()
{
    char magic[4] = {};
    const int binary = open(testsupport::korvale_binary().c_str(), O_RDONLY | O_CLOEXEC);
    const bool elf = binary >= 0 && read(binary, magic, 4) == 4 && magic[0] == 0x7f && magic[1] == 'E' &&
                     magic[2] == 'L' && magic[3] == 'F';
    if (binary >= 0)
        close(binary);
    return elf;
}

// One stop: the count of system calls entered before it (by all threads,
// from the program's start), its number and first arguments.
struct Stop {
    pid_t process = -1;
    long count = 0;
    unsigned long long number = 0;
    unsigned long long args[6] = {};
};

// What to do at a stop: let the call go on, or kill the process there
// (SIGKILL, as `kill -9` does), before the call runs.
enum class Then { go_on, kill };

struct Traced {
    bool traced = false; // false: the host does not let the test trace the program, or
                         // the program is started through a wrapper
    int status = -1;     // exit status, or 128 + signal number
    long calls = 0;      // system calls entered
    std::string out, err;
};

// Runs korvale with args in dir under the tracer, standard input from
// /dev/null, standard output and error into files read back at the end.
// at_entry is called at the entry of every system call. in_child runs in
// the child before the program starts.
inline Traced run_stopped(const testsupport::TempDir& dir, const std::vector<std::string>& args,
                          const std::function<Then(const Stop&)>& at_entry,
                          const std::function<void()>& in_child = {})
{
    Traced result;
    // Under a wrapper the calls would be the wrapper's and the emulator's.
    if (!runs_natively())
        return result;
    const char* tmp = std::getenv("TMPDIR");
    std::string out_name = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvale-stops-out-XXXXXX";
    std::string err_name = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvale-stops-err-XXXXXX";
    const int out_fd = mkostemp(out_name.data(), O_CLOEXEC);
    const int err_fd = mkostemp(err_name.data(), O_CLOEXEC);
    if (out_fd < 0 || err_fd < 0)
        throw std::runtime_error("cannot make the output files");
    unlink(out_name.c_str());
    unlink(err_name.c_str());
    const pid_t pid = testsupport::spawn_korvale(dir, args, out_fd, err_fd, [&] {
        if (in_child)
            in_child();
        // The leak check of a sanitizer build cannot run under a tracer, and
        // would end every traced run with a failure of its own.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        const std::string options =
            sanitizer && *sanitizer ? std::string(sanitizer) + ":detect_leaks=0" : "detect_leaks=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(122);
        raise(SIGSTOP);
    });
    int st = 0;
    if (waitpid(pid, &st, 0) != pid)
        throw std::runtime_error("waitpid failed");
    if (!WIFSTOPPED(st)) {
        result.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        close(out_fd);
        close(err_fd);
        return result; // 122: tracing refused
    }
    result.traced = true;
    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
    ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
    bool started = false; // past the exec of the program
    bool killed = false;
    for (;;) {
        const pid_t tid = waitpid(-1, &st, __WALL);
        if (tid < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (WIFEXITED(st) || WIFSIGNALED(st)) {
            if (tid == pid) {
                result.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                break;
            }
            continue;
        }
        if (!WIFSTOPPED(st))
            continue;
        const int sig = WSTOPSIG(st);
        const int event = st >> 16;
        int deliver = 0;
        if (sig == (SIGTRAP | 0x80)) {
            struct __ptrace_syscall_info info = {};
            if (!killed && started &&
                ptrace(PTRACE_GET_SYSCALL_INFO, tid, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                Stop stop;
                stop.process = pid;
                stop.count = result.calls++;
                stop.number = info.entry.nr;
                for (int i = 0; i < 6; ++i)
                    stop.args[i] = info.entry.args[i];
                if (at_entry(stop) == Then::kill) {
                    kill(pid, SIGKILL);
                    killed = true;
                    continue; // the process ends without running the call
                }
            }
        } else if (sig == SIGTRAP && event == PTRACE_EVENT_EXEC) {
            started = true;
        } else if (sig == SIGTRAP && event != 0) {
            // a new thread's creation
        } else if (sig == SIGSTOP && tid != pid) {
            // a new thread's first stop
        } else if (!(sig == SIGSTOP && !started)) {
            deliver = sig;
        }
        ptrace(PTRACE_SYSCALL, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
    }
    auto slurp = [](int fd) {
        std::string text;
        char buffer[4096];
        ssize_t n;
        lseek(fd, 0, SEEK_SET);
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        close(fd);
        return text;
    };
    result.out = slurp(out_fd);
    result.err = slurp(err_fd);
    return result;
}

} // namespace syscallstops
