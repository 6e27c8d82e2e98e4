#include "platform/spawn.h"

#include "platform/interrupt.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

// Closes the descriptor it holds when it goes.
struct Descriptor {
    int fd = -1;
    ~Descriptor() { close(); }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

} // namespace

SpawnResult spawn_capture(const std::vector<std::string>& words, std::string_view input, bool quiet_errors)
{
    SpawnResult result;
    std::vector<std::string> copies(words);
    std::vector<char*> argv;
    for (std::string& w : copies)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return result;
    Descriptor out_read{out[0]}, out_write{out[1]};
    if (pipe2(in, O_CLOEXEC) != 0)
        return result;
    Descriptor in_read{in[0]}, in_write{in[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_read.fd, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
    if (quiet_errors)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    in_read.close();
    out_write.close();
    if (spawned != 0)
        return result;
    result.started = true;

    // The input is written while the output is read, so that neither pipe
    // can fill up and leave both programs waiting on each other.
    if (input.empty())
        in_write.close();
    else
        fcntl(in_write.fd, F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    char buffer[65536];
    while (out_read.fd >= 0) {
        pollfd fds[2] = {{out_read.fd, POLLIN, 0}, {in_write.fd, POLLOUT, 0}};
        const nfds_t count = in_write.fd >= 0 ? 2 : 1;
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) {
                poll_break();
                continue;
            }
            break;
        }
        if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = ::write(in_write.fd, input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size())
                in_write.close();
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            const ssize_t n = ::read(out_read.fd, buffer, sizeof buffer);
            if (n > 0)
                result.out.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                out_read.close();
        }
    }
    in_write.close();
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR)
            return result;
        poll_break();
    }
    if (WIFEXITED(wait_status))
        result.exit_status = WEXITSTATUS(wait_status);
    return result;
}

} // namespace platform
