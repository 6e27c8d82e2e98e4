/*
 * Captures a program's standard output through a pipe. The parent reads to the end of the output
 * before it waits for the child: the other way round, a child that fills the pipe would block and
 * never exit.
 */
#include "platform/spawn.h"

#include "platform/interrupt.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

SpawnResult spawn_capture(const std::vector<std::string>& words, bool quiet_errors)
{
    SpawnResult result;
    if (words.empty())
        return result;
    // argv needs writable char pointers; they point into copies, which must stay unchanged until
    // the spawn call returns.
    std::vector<std::string> copies(words);
    std::vector<char*> argv;
    for (std::string& w : copies)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Nothing of this process's standard input reaches the program: git
    // may hand the driver a terminal or a pipe of its own.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (quiet_errors)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return result;
    }
    result.started = true;
    char buffer[65536];
    // read gives 0 only once every write end is closed, hence the close of out[1] above.
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            poll_break();
            continue;
        }
        if (n <= 0)
            break;
        result.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0) {
        // Any other failure keeps the captured output and leaves exit_status at -1, with started
        // true.
        if (errno != EINTR)
            return result;
        poll_break();
    }
    if (WIFEXITED(wait_status))
        result.exit_status = WEXITSTATUS(wait_status);
    return result;
}

} // namespace platform
