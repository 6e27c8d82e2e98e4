#include "platform/whole_file.h"

#include "platform/interrupt.h"
#include "platform/stream.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/statfs.h>
#include <sys/utsname.h>
#endif
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

// The FIFOs read in this process. The background comparison reads file2 on
// its own thread.
std::mutex g_fifo_mutex;
std::vector<std::pair<dev_t, ino_t>> g_read_fifos;

// True the first time a FIFO is claimed; a second claim would read nothing,
// or the part a first reader left.
bool claim_fifo(const struct stat& st)
{
    std::lock_guard<std::mutex> hold(g_fifo_mutex);
    for (const auto& seen : g_read_fifos)
        if (seen.first == st.st_dev && seen.second == st.st_ino)
            return false;
    g_read_fifos.emplace_back(st.st_dev, st.st_ino);
    return true;
}

// The same file, of the same size, with the same modification and change
// times. A write of any kind sets the change time (which, unlike the
// modification time, no program can set back), so a file whose stamp is
// the same after a read as before it was not written meanwhile, as far as
// the host's clock can tell: see settled() for a change within one tick.
bool same_stamp(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// True when the file's last change lies in an earlier tick of the clock
// that file times are taken from than the present. Only then does any write
// from now on give it another change time: a write within the tick of the
// last one may leave the time as it was. A file system whose times have no
// fraction of a second is taken to count in whole seconds.
bool changed_before_now(const struct stat& st)
{
    struct timespec now = {};
#if defined(CLOCK_REALTIME_COARSE)
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
#else
    clock_gettime(CLOCK_REALTIME, &now);
#endif
    if (st.st_ctim.tv_nsec == 0)
        return st.st_ctim.tv_sec < now.tv_sec;
    return st.st_ctim.tv_sec < now.tv_sec ||
           (st.st_ctim.tv_sec == now.tv_sec && st.st_ctim.tv_nsec < now.tv_nsec);
}

// True when the file system gives a file a new change time for a change
// made after its time was read, even within one tick: Linux does so from
// 6.13 on for ext4, XFS, btrfs and tmpfs (a time that has been read is
// followed by a finer one). There a change during the read is seen without
// waiting for the tick to pass.
bool stamps_every_change(int fd)
{
#if defined(__linux__)
    static const bool finer_times = [] {
        struct utsname host;
        int major = 0, minor = 0;
        return uname(&host) == 0 && std::sscanf(host.release, "%d.%d", &major, &minor) == 2 &&
               (major > 6 || (major == 6 && minor >= 13));
    }();
    struct statfs fs;
    if (!finer_times || fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x58465342: // XFS
    case 0x9123683E: // btrfs
    case 0x01021994: // tmpfs
        return true;
    default:
        return false;
    }
#else
    (void)fd;
    return false;
#endif
}

// Waits, a millisecond at a time and for at most a few ticks, until the
// file's last change is older than the clock's present tick (above), so
// that a change during the read cannot go unseen. A file that keeps
// changing meanwhile is read as it is, and its stamp after the read tells.
void settled(int fd, struct stat& st)
{
    if (stamps_every_change(fd))
        return;
    for (int waited = 0; waited < 50 && !changed_before_now(st); ++waited) {
        const struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
        poll_break();
        struct stat again;
        if (fstat(fd, &again) == 0)
            st = again;
    }
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

int open_retrying(const std::string& host, int flags)
{
    int fd;
    do {
        fd = ::open(host.c_str(), flags);
    } while (fd < 0 && errno == EINTR && (poll_break(), true));
    return fd;
}

} // namespace

WholeFile read_whole_file(const std::string& path, std::size_t max_bytes, FileBytes& bytes)
{
    bytes.clear();
    const std::string host = host_path(path);
    // A FIFO is claimed by what the name leads to before it is opened, and
    // then opened blocking, as any reader opens it: it waits for a writer,
    // and no data a writer gave it is lost to an open that was closed again.
    // Anything else is opened without blocking, so that a FIFO put in its
    // place meanwhile is refused instead of waited on.
    struct stat named;
    const bool fifo = stat(host.c_str(), &named) == 0 && S_ISFIFO(named.st_mode);
    if (fifo && !claim_fifo(named))
        return WholeFile::open_failed;
    Descriptor fd(open_retrying(host, fifo ? O_RDONLY | O_CLOEXEC : O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return WholeFile::open_failed;
    struct stat before;
    if (fstat(fd.get(), &before) != 0 || S_ISDIR(before.st_mode) || S_ISSOCK(before.st_mode) ||
        S_ISFIFO(before.st_mode) != fifo ||
        (fifo && (before.st_dev != named.st_dev || before.st_ino != named.st_ino)))
        return WholeFile::open_failed;
    const bool regular = S_ISREG(before.st_mode);
    if (!regular && !fifo) {
        const int fl = fcntl(fd.get(), F_GETFL);
        if (fl >= 0)
            fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
    }
    if (regular && static_cast<std::size_t>(before.st_size) > max_bytes)
        return WholeFile::too_large;
    // A regular file of size 0 may still have bytes (the files of /proc and
    // /sys are made as they are read): it is read to its end like a pipe.
    const bool sized = regular && before.st_size > 0;
    if (regular)
        settled(fd.get(), before);

    // One byte more than the size, so that the read that finds the end
    // needs no growth; a file that grew is still read to its end.
    if (!bytes.reserve(sized ? static_cast<std::size_t>(before.st_size) + 1 : 65536))
        return WholeFile::no_memory;
    for (;;) {
        if (bytes.size() == bytes.capacity()) {
            if (bytes.size() > max_bytes)
                break;
            if (!bytes.reserve(bytes.capacity() * 2)) {
                bytes.clear();
                return WholeFile::no_memory;
            }
        }
        const ssize_t got = ::read(fd.get(), bytes.room(), bytes.capacity() - bytes.size());
        if (got < 0) {
            if (errno == EINTR) {
                poll_break();
                continue;
            }
            bytes.clear();
            return WholeFile::open_failed;
        }
        if (got == 0)
            break;
        bytes.set_size(bytes.size() + static_cast<std::size_t>(got));
    }
    if (regular) {
        struct stat after;
        if (fstat(fd.get(), &after) != 0 || !same_stamp(before, after) ||
            (sized && bytes.size() != static_cast<std::size_t>(before.st_size))) {
            bytes.clear();
            return WholeFile::changed;
        }
    }
    if (bytes.size() > max_bytes) {
        bytes.clear();
        return WholeFile::too_large;
    }
    return WholeFile::ok;
}

} // namespace platform
