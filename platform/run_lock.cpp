#include "platform/run_lock.h"

#include "platform/interrupt.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

namespace {

// The descriptor of the current directory stays open for the whole process;
// the lock goes with it when the process ends, however it ends.
int g_dir_fd = -1;
RunLock g_state = RunLock::BUSY;
volatile sig_atomic_t g_owned = 0;

void settle(RunLock state)
{
    g_state = state;
    if (state != RunLock::BUSY)
        g_owned = 1;
}

bool open_directory()
{
    if (g_dir_fd >= 0)
        return true;
    g_dir_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return g_dir_fd >= 0;
}

// One flock call; EINTR is handed back to the caller as BUSY.
RunLock lock_once(int operation)
{
    if (flock(g_dir_fd, operation) == 0)
        return RunLock::HELD;
    if (errno == EWOULDBLOCK || errno == EINTR)
        return RunLock::BUSY;
    // EOPNOTSUPP, ENOLCK and the like: a file system without locks.
    return RunLock::UNAVAILABLE;
}

} // namespace

RunLock try_lock_run_directory()
{
    if (g_state != RunLock::BUSY)
        return g_state;
    if (!open_directory()) {
        // An unreadable working directory cannot be locked; the run goes on
        // as it would without the lock, and fails later if it cannot work.
        settle(RunLock::UNAVAILABLE);
        return g_state;
    }
    settle(lock_once(LOCK_EX | LOCK_NB));
    return g_state;
}

void wait_for_run_directory()
{
    while (try_lock_run_directory() == RunLock::BUSY) {
        poll_break();
        settle(lock_once(LOCK_EX));
    }
}

bool run_directory_owned()
{
    return g_owned != 0;
}

} // namespace platform
