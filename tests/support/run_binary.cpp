/*
 * Gives tests a scratch directory and runs the korvale binary in it, capturing its exit status and
 * both output streams. A run goes through three steps: pipes are made, a forked child puts them on
 * its standard descriptors and executes the binary, and the parent reads until both streams end or
 * a deadline passes, then reaps the child. The caller must close its own copies of the write ends
 * between starting and collecting, or the streams never end.
 */
#include "support/run_binary.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Called by nftw for each entry; remove deletes files and empty directories alike, and a nonzero
// return stops the walk.
int remove_entry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

void collect(const std::string& root, const std::string& rel, std::map<std::string, std::string>& out)
{
    std::string dir = rel.empty() ? root : root + "/" + rel;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string child = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        // lstat doesn't follow links, so a symbolic link is neither a directory nor a regular file
        // here: it is left out of the map, and a link to a parent directory can't cause endless
        // recursion.
        if (lstat((root + "/" + child).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            collect(root, child, out);
        } else if (S_ISREG(st.st_mode)) {
            std::ifstream in(root + "/" + child, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            out[child] = bytes.str();
        }
    }
    closedir(d);
}

} // namespace

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/korvale-test-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir()
{
    // FTW_DEPTH visits a directory after its contents, when it is empty and can be removed;
    // FTW_PHYS removes links themselves and leaves their targets alone.
    nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void TempDir::write(const std::string& name, const std::string& bytes) const
{
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file(name));
}

std::string TempDir::read(const std::string& name) const
{
    std::ifstream in(file(name), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file(name));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool TempDir::exists(const std::string& name) const
{
    struct stat st;
    // A dangling symbolic link counts as existing.
    return lstat(file(name).c_str(), &st) == 0;
}

void TempDir::make_dir(const std::string& name) const
{
    if (mkdir(file(name).c_str(), 0777) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot make " + file(name));
}

std::map<std::string, std::string> TempDir::files() const
{
    std::map<std::string, std::string> out;
    collect(path_, "", out);
    return out;
}

std::string korvale_binary()
{
    const char* env = std::getenv("KORVALE_BIN");
    // A nonempty environment variable overrides the path compiled in as a macro.
    return env && *env ? env : KORVALE_BIN;
}

int spawn_korvale(const TempDir& dir, const std::vector<std::string>& args, int out_fd, int err_fd,
                  const std::function<void()>& in_child)
{
    std::string binary = korvale_binary();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        int devnull = open("/dev/null", O_RDONLY);
        // Copies made by dup2 don't inherit close-on-exec, so descriptors 0 to 2 survive execv
        // while pipe ends opened with O_CLOEXEC close.
        dup2(devnull, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        if (chdir(dir.path().c_str()) != 0)
            _exit(126);
        if (in_child)
            in_child();
        execv(binary.c_str(), argv.data());
        // _exit skips the exit handlers and stream buffers copied from the test process.
        _exit(127);
    }
    return pid;
}

RunResult collect_run(int pid, int out_fd, int err_fd, double timeout_seconds, bool& timed_out)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                             std::chrono::duration<double>(timeout_seconds));
    timed_out = false;
    RunResult result;
    // Both streams are polled together: reading one to its end first could leave the child blocked
    // on a full pipe for the other.
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        // On a timeout no revents are set, so the loop comes round to the deadline check, which
        // kills the child.
        if (poll(fds, 2, static_cast<int>(left.count())) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            // Zero is end of file; an error also ends the stream, as when a pseudo-terminal's
            // other side has closed.
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                // poll ignores negative descriptors, so the other stream can go on alone.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by SIGKILL, signal 9, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult run_korvale(const TempDir& dir, const std::vector<std::string>& args)
{
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = spawn_korvale(dir, args, out_pipe[1], err_pipe[1]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // A run that hangs is killed and shows as status 128 + 9, failing its test.
    bool timed_out = false;
    return collect_run(pid, out_pipe[0], err_pipe[0], 120.0, timed_out);
}

std::string crlf_lines(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += line + "\r\n";
    return out;
}

std::string error_line(const std::string& message)
{
    return "\r\nKORVALE error: " + message + ".\r\n\a";
}

} // namespace testsupport
