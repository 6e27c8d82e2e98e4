/*
 * Names the output's temporary files so that a later run can recognise them, and deletes those
 * whose maker is gone. The name is the link between the two halves: leftover_name writes the
 * process id and random characters that maker_of parses back, so a change to either must be made
 * in both. remove_leftovers scans the directory and passes each matching entry to
 * remove_if_left_over, which checks process, file and lock before unlinking.
 */
#include "platform/output_leftovers.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::size_t RANDOM_PART_CHARS = 8;

// The process id a leftover's name carries, or -1 when the name is not one
// that leftover_name gives.
long maker_of(const char* name)
{
    // With this prefix, a tail of 1234-0a1b2c3d gives 1234; a capital letter or a ninth character
    // after the dash gives -1.
    const std::size_t prefix = std::strlen(LEFTOVER_PREFIX);
    if (std::strncmp(name, LEFTOVER_PREFIX, prefix) != 0)
        return -1;
    const char* at = name + prefix;
    long pid = 0;
    const char* digits = at;
    while (*at >= '0' && *at <= '9' && at - digits < 10)
        pid = pid * 10 + (*at++ - '0');
    if (at == digits || *at != '-' || std::strlen(at + 1) != RANDOM_PART_CHARS)
        return -1;
    for (const char* c = at + 1; *c; ++c)
        if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'z')))
            return -1;
    return pid;
}

bool still_running(long pid)
{
    // Signal 0 only tests for existence; EPERM means the process exists but belongs to another
    // user.
    return pid == static_cast<long>(getpid()) || kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void remove_if_left_over(int dir_fd, const char* name)
{
    const long pid = maker_of(name);
    if (pid <= 0 || still_running(pid))
        return;
    // O_NONBLOCK keeps a FIFO under such a name from blocking the open, and O_NOFOLLOW refuses a
    // symbolic link.
    const int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat held, named;
    // The lock is taken without waiting: a run that holds it is writing.
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == geteuid() && held.st_nlink == 1 &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        (void)unlinkat(dir_fd, name, 0);
    close(fd);
}

} // namespace

std::string leftover_name()
{
    static std::atomic<std::uint64_t> counter{0};
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) ^
                        (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                        (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    std::string name = LEFTOVER_PREFIX + std::to_string(getpid()) + "-";
    for (std::size_t i = 0; i < RANDOM_PART_CHARS; ++i) {
        mix = mix * 6364136223846793005ull + 1442695040888963407ull;
        name += "0123456789abcdefghijklmnopqrstuvwxyz"[(mix >> 33) % 36];
    }
    return name;
}

void remove_leftovers(int dir_fd)
{
    // A separate descriptor, because closedir closes it while dir_fd stays the caller's.
    const int listing_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0)
        return;
    DIR* listing = fdopendir(listing_fd);
    if (!listing) {
        close(listing_fd);
        return;
    }
    while (const struct dirent* entry = readdir(listing))
        if (entry->d_name[0] == '.' && maker_of(entry->d_name) > 0)
            remove_if_left_over(dir_fd, entry->d_name);
    closedir(listing);
}

} // namespace platform
