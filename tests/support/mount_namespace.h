// A private mount namespace, held open by a small process, with mounts made
// in it that the test's own view of the file system does not have. A run
// joins it through enter() in its child; the test reads what the run left
// on those mounts through outside(). Needs the privilege to mount (root);
// without it, ok() is false.
#pragma once

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

class MountNamespace {
  public:
    explicit MountNamespace(const std::function<bool()>& mount_all)
    {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        holder_ = fork();
        if (holder_ < 0)
            throw std::runtime_error("fork failed");
        if (holder_ == 0) {
            const bool made = unshare(CLONE_NEWNS) == 0 &&
                              mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 && mount_all();
            const char answer = made ? '1' : '0';
            if (write(ready[1], &answer, 1) != 1)
                _exit(1);
            for (;;)
                pause();
        }
        close(ready[1]);
        char answer = '0';
        ok_ = read(ready[0], &answer, 1) == 1 && answer == '1';
        close(ready[0]);
        root_ = "/proc/" + std::to_string(holder_) + "/root";
        namespace_file_ = "/proc/" + std::to_string(holder_) + "/ns/mnt";
    }
    ~MountNamespace()
    {
        kill(holder_, SIGKILL);
        waitpid(holder_, nullptr, 0);
    }
    MountNamespace(const MountNamespace&) = delete;
    MountNamespace& operator=(const MountNamespace&) = delete;

    bool ok() const { return ok_; }
    // In a run's child: moves it into the namespace and back into dir, since
    // joining a mount namespace moves a process to its root.
    void enter(const std::string& dir) const
    {
        const int fd = open(namespace_file_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || setns(fd, CLONE_NEWNS) != 0 || chdir(dir.c_str()) != 0)
            _exit(125);
        close(fd);
    }
    std::string outside(const std::string& path) const { return root_ + path; }

  private:
    pid_t holder_ = -1;
    bool ok_ = false;
    std::string root_;
    std::string namespace_file_;
};

} // namespace testsupport
