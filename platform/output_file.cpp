#include "platform/output_file.h"

#include "platform/file_attributes.h"
#include "platform/in_place_write.h"
#include "platform/interrupt.h"
#include "platform/output_leftovers.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {

// The symbolic links a name may pass through, as the host follows them.
constexpr int MAX_LINK_HOPS = 40;

// What the outfile's name leads to.
struct Resolved {
    bool refused = false; // a loop, too many links, or a descriptor of no use
    int descriptor = -1;  // a descriptor of the process that the name stands for
    std::string path;     // else the name once its last part is no link
};

// The descriptor a name such as /dev/stdout or /proc/self/fd/4 stands for,
// or -1 for any other name.
int descriptor_in_name(const std::string& name)
{
    if (name == "/dev/stdin")
        return 0;
    if (name == "/dev/stdout")
        return 1;
    if (name == "/dev/stderr")
        return 2;
    const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
    for (const std::string& dir : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                   std::string("/proc/thread-self/fd/"), own}) {
        if (name.compare(0, dir.size(), dir) != 0 || name.size() == dir.size() ||
            name.size() > dir.size() + 9)
            continue;
        int fd = 0;
        for (std::size_t i = dir.size(); i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9')
                return -1;
            fd = fd * 10 + (name[i] - '0');
        }
        return fd;
    }
    return -1;
}

// Follows the symbolic links of the name's last part; a relative link's
// target is taken from the link's directory.
Resolved resolve(const std::string& name)
{
    Resolved r;
    std::string at = name;
    for (int hop = 0;; ++hop) {
        const int fd = descriptor_in_name(at);
        if (fd >= 0) {
            r.descriptor = fd;
            return r;
        }
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            r.path = at;
            return r;
        }
        if (hop == MAX_LINK_HOPS) {
            errno = ELOOP;
            r.refused = true;
            return r;
        }
        char target[PATH_MAX];
        const ssize_t n = readlink(at.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) {
            r.refused = true;
            return r;
        }
        const std::string next(target, static_cast<std::size_t>(n));
        if (next[0] == '/') {
            at = next;
        } else {
            const std::size_t slash = at.rfind('/');
            at = (slash == std::string::npos ? std::string() : at.substr(0, slash + 1)) + next;
        }
    }
}

// A descriptor the process was started with (its own are all close-on-exec)
// that is open for writing, duplicated; -1 otherwise.
int writable_inherited(int fd)
{
    const int fd_flags = fcntl(fd, F_GETFD);
    const int flags = fcntl(fd, F_GETFL);
    if (fd_flags < 0 || flags < 0 || (fd_flags & FD_CLOEXEC) || (flags & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return -1;
    }
    return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

int open_retrying(const char* path, int flags)
{
    int fd;
    do {
        fd = ::open(path, flags);
    } while (fd < 0 && errno == EINTR && (poll_break(), true));
    return fd;
}

// True when the directory's entry name is a mount point of its own (a bind
// mount over a file), which no rename can replace.
bool mounted_on(int dir_fd, const std::string& name)
{
#if defined(STATX_MNT_ID)
    struct statx file = {}, dir = {};
    if (statx(dir_fd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &file) == 0 &&
        statx(dir_fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &dir) == 0 && (file.stx_mask & STATX_MNT_ID) &&
        (dir.stx_mask & STATX_MNT_ID))
        return file.stx_mnt_id != dir.stx_mnt_id;
#endif
    struct stat file_st, dir_st;
    return fstatat(dir_fd, name.c_str(), &file_st, AT_SYMLINK_NOFOLLOW) == 0 && fstat(dir_fd, &dir_st) == 0 &&
           file_st.st_dev != dir_st.st_dev;
}

// A file for the text in memory, of no name in any directory.
int memory_file()
{
#if defined(__linux__) && defined(MFD_CLOEXEC)
    const int memory = memfd_create("korvale-output", MFD_CLOEXEC);
    if (memory >= 0)
        return memory;
#endif
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvale-output-XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        unlink(name.c_str());
    return fd;
}

// The new file's name, kept where the second signal of an interruption can
// remove it with async-signal-safe calls alone.
char g_pending_name[PATH_MAX + 64];

void set_pending(const std::string& dir, const std::string& name)
{
    const std::string path = dir + "/" + name;
    if (path.size() < sizeof g_pending_name) {
        std::memcpy(g_pending_name, path.c_str(), path.size() + 1);
        set_break_pending_file(g_pending_name);
    }
}

void clear_pending()
{
    if (break_pending_file() == g_pending_name)
        set_break_pending_file(nullptr);
}

// Gives the unnamed file open at fd the name in the directory open at
// dir_fd; fails where that name exists.
bool link_unnamed(int fd, int dir_fd, const std::string& name)
{
#if defined(AT_EMPTY_PATH)
    if (linkat(fd, "", dir_fd, name.c_str(), AT_EMPTY_PATH) == 0)
        return true;
    if (errno == EEXIST)
        return false;
#endif
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, self.c_str(), dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// The three interrupting signals held back while the outfile gets its new
// text, process-wide: a first one would otherwise end the run at its next
// poll, and a second one at once from the handler, between the old text and
// the new. When the text is in place, any that came are dropped and the
// rest of the run ignores them (it has succeeded); when the text could not
// be put in place, they are given back to the handlers the run had.
class SignalsHeld {
  public:
    SignalsHeld()
    {
        // A break that came before is acted on now, the outfile untouched.
        poll_break();
        struct sigaction hold = {};
        hold.sa_handler = on_held;
        sigfillset(&hold.sa_mask);
        for (int i = 0; i < COUNT; ++i)
            sigaction(SIGNALS[i], &hold, &saved_[i]);
        if (break_pending()) { // came between the poll and the hold
            restore();
            poll_break();
        }
    }
    ~SignalsHeld()
    {
        if (!done_)
            restore();
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

    // The output is written: the run's own handlers give way to ignoring
    // the signals (a handler that the run did not install is kept).
    void succeeded()
    {
        for (int i = 0; i < COUNT; ++i) {
            struct sigaction next = saved_[i];
            if (next.sa_handler != SIG_DFL && next.sa_handler != SIG_IGN) {
                next = {};
                next.sa_handler = SIG_IGN;
                sigemptyset(&next.sa_mask);
            }
            sigaction(SIGNALS[i], &next, nullptr);
        }
        g_held = 0;
        done_ = true;
    }

  private:
    static constexpr int COUNT = 3;
    static constexpr int SIGNALS[COUNT] = {SIGINT, SIGTERM, SIGHUP};
    static volatile sig_atomic_t g_held;

    static void on_held(int sig) { g_held = sig; }

    void restore()
    {
        for (int i = 0; i < COUNT; ++i)
            sigaction(SIGNALS[i], &saved_[i], nullptr);
        done_ = true;
        const int held = g_held;
        g_held = 0;
        if (held)
            kill(getpid(), held);
    }

    struct sigaction saved_[COUNT] = {};
    bool done_ = false;
};

volatile sig_atomic_t SignalsHeld::g_held = 0;

std::string directory_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

OutputFile::~OutputFile()
{
    drop_new_file();
    close_fd(old_fd_);
    close_fd(dir_fd_);
}

void OutputFile::drop_new_file()
{
    stream_.close();
    if (!temp_name_.empty()) {
        unlinkat(dir_fd_, temp_name_.c_str(), 0);
        temp_name_.clear();
        clear_pending();
    }
    close_fd(text_fd_);
}

bool OutputFile::open(const std::string& path)
{
    return open_output(path, true);
}

bool OutputFile::open_replacing(const std::string& path)
{
    return open_output(path, false);
}

bool OutputFile::open_output(const std::string& path, bool in_place_allowed)
{
    drop_new_file();
    close_fd(old_fd_);
    close_fd(dir_fd_);
    mode_ = Mode::none;
    refused_ = false;

    const Resolved resolved = resolve(host_path(path));
    if (resolved.refused)
        return false;
    if (resolved.descriptor >= 0) {
        // As a shell's redirection to it would: at its offset, appending
        // where it appends, never replaced or emptied.
        const int fd = writable_inherited(resolved.descriptor);
        if (fd < 0 || !stream_.attach_for_writing(fd))
            return false;
        mode_ = Mode::direct;
        return true;
    }
    const std::string& target = resolved.path;
    // A name without a last part (empty, or ending in "/") names no file.
    if (target.empty() || target.back() == '/') {
        errno = EISDIR;
        return false;
    }
    struct stat st;
    exists_ = stat(target.c_str(), &st) == 0;
    if (!exists_ && errno != ENOENT)
        return false; // a loop among its directories, a search not permitted
    if (exists_ && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
        const int fd = open_retrying(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || !stream_.attach_for_writing(fd))
            return false;
        mode_ = Mode::direct;
        return true;
    }
    if (exists_ && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    // A file the user may not write is not replaced either: opening it for
    // writing fails, as it always did.
    if (exists_ && access(target.c_str(), W_OK) != 0)
        return false;
    return open_regular(target, in_place_allowed);
}

bool OutputFile::open_regular(const std::string& target, bool in_place_allowed)
{
    dir_ = directory_of(target);
    const std::size_t slash = target.rfind('/');
    name_ = slash == std::string::npos ? target : target.substr(slash + 1);
    dir_fd_ = open_retrying(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#if defined(O_PATH)
    if (dir_fd_ < 0 && errno == EACCES) // a directory that may be searched but not read
        dir_fd_ = open_retrying(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    if (dir_fd_ < 0)
        return false;
    bool lacks_attributes = false;
    if (!exists_)
        return start_new_file(lacks_attributes);

    // Read and write, for a write in place; else as the file allows, for
    // its attributes (a running program's file, a file that may be written
    // but not read).
    const int flags = O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    old_fd_ = openat(dir_fd_, name_.c_str(), O_RDWR | flags);
    old_writable_ = old_fd_ >= 0;
    if (old_fd_ < 0)
        old_fd_ = openat(dir_fd_, name_.c_str(), O_RDONLY | flags);
    if (old_fd_ < 0)
        old_fd_ = openat(dir_fd_, name_.c_str(), O_WRONLY | flags);
    if (old_fd_ < 0 || fstat(old_fd_, &old_) != 0 || !S_ISREG(old_.st_mode))
        return false;
    // Its identity asks for a write in place where a new file could not be
    // everything it is: other names, a mount of its own, attributes.
    // (A mount of its own is looked for once a new file could be made: where
    // none can, that is the reason the write cannot be a rename.)
    bool identity = old_.st_nlink != 1;
    if (!identity) {
        if (start_new_file(lacks_attributes)) {
            if (!mounted_on(dir_fd_, name_))
                return true;
            drop_new_file();
            mode_ = Mode::none;
            identity = true;
        } else {
            identity = lacks_attributes;
        }
    }
    const int why = identity && old_.st_nlink != 1 ? EMLINK : errno;
    if ((in_place_allowed || identity) && old_writable_)
        return start_in_place();
    errno = why;
    return false;
}

bool OutputFile::start_new_file(bool& lacks_attributes)
{
    lacks_attributes = false;
    remove_leftovers(dir_fd_);
    // Made without permissions for others until its attributes are given.
    const mode_t mode = exists_ ? 0600 : 0666;
    int fd = -1;
    unnamed_ = false;
#if defined(O_TMPFILE)
    fd = openat(dir_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    unnamed_ = fd >= 0;
    // Only a file system without unnamed files is given a named one.
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return false;
#endif
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp_name_ = leftover_name();
        fd = openat(dir_fd_, temp_name_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) {
            temp_name_.clear();
            return false;
        }
    }
    if (fd < 0) {
        temp_name_.clear();
        return false;
    }
    text_fd_ = fd;
    if (!temp_name_.empty())
        set_pending(dir_, temp_name_);
    // Held for as long as the file exists under a name of its own, so that
    // no other run takes it for a leftover.
    if (flock(fd, LOCK_EX) != 0) {
        drop_new_file();
        return false;
    }
    if (exists_ && !give_attributes(fd, old_fd_, old_)) {
        lacks_attributes = true;
        drop_new_file();
        errno = EPERM;
        return false;
    }
    const int stream_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (stream_fd < 0 || !stream_.attach_for_writing(stream_fd)) {
        if (stream_fd >= 0)
            ::close(stream_fd);
        drop_new_file();
        return false;
    }
    mode_ = Mode::replace;
    return true;
}

bool OutputFile::start_in_place()
{
    text_fd_ = memory_file();
    if (text_fd_ < 0)
        return false;
    const int stream_fd = fcntl(text_fd_, F_DUPFD_CLOEXEC, 0);
    if (stream_fd < 0 || !stream_.attach_for_writing(stream_fd)) {
        if (stream_fd >= 0)
            ::close(stream_fd);
        close_fd(text_fd_);
        return false;
    }
    mode_ = Mode::in_place;
    return true;
}

bool OutputFile::commit()
{
    refused_ = false;
    const Mode mode = mode_;
    mode_ = Mode::none;
    if (mode == Mode::none)
        return false;
    if (mode == Mode::direct)
        return stream_.close();
    if (!stream_.close()) {
        drop_new_file();
        return false;
    }
    bool done;
    if (mode == Mode::in_place) {
        done = commit_in_place();
    } else {
        const Placed placed = commit_replace();
        done = placed == Placed::done || (placed == Placed::not_renamed && put_in_place());
    }
    drop_new_file();
    return done;
}

OutputFile::Placed OutputFile::commit_replace()
{
    // Writing to the file cleared its set-id bits and any file capability:
    // they are given again now that its text is complete.
    if (exists_ && !give_attributes(text_fd_, old_fd_, old_))
        return Placed::not_renamed;
    SignalsHeld held;
    if (!exists_ && unnamed_) {
        if (!link_unnamed(text_fd_, dir_fd_, name_)) {
            // Made meanwhile by someone else (left to them), or no way to
            // name an unnamed file here: not for want of room.
            refused_ = true;
            return Placed::failed;
        }
        held.succeeded();
        return Placed::done;
    }
    if (unnamed_) {
        // Named for the moment of the rename; a run killed there leaves it
        // for a later run to remove.
        bool linked = false;
        for (int attempt = 0; !linked && attempt < 100; ++attempt) {
            temp_name_ = leftover_name();
            linked = link_unnamed(text_fd_, dir_fd_, temp_name_);
            if (!linked && errno != EEXIST)
                break;
        }
        if (!linked) {
            temp_name_.clear();
            return Placed::not_renamed;
        }
        set_pending(dir_, temp_name_);
    }
    if (renameat(dir_fd_, temp_name_.c_str(), dir_fd_, name_.c_str()) != 0) {
        unlinkat(dir_fd_, temp_name_.c_str(), 0);
        temp_name_.clear();
        clear_pending();
        return exists_ ? Placed::not_renamed : Placed::failed;
    }
    temp_name_.clear();
    clear_pending();
    held.succeeded();
    return Placed::done;
}

// The new file's text written over the outfile, where it could not be
// renamed over it (the host refused, or the attributes could not be given
// again): the outfile's identity asks for it, an input's too.
bool OutputFile::put_in_place()
{
    if (!old_writable_) {
        refused_ = true;
        return false;
    }
    return commit_in_place();
}

bool OutputFile::commit_in_place()
{
    struct stat st;
    if (fstat(text_fd_, &st) != 0)
        return false;
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    void* map = nullptr;
    if (size > 0) {
        map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, text_fd_, 0);
        if (map == MAP_FAILED)
            return false;
    }
    bool done;
    {
        SignalsHeld held;
        done = write_in_place(old_fd_, std::string_view(static_cast<const char*>(map), size));
        if (done)
            held.succeeded();
    }
    if (map)
        munmap(map, size);
    return done;
}

void discard_pending_output()
{
    const char* pending = break_pending_file();
    if (pending)
        unlink(pending);
    set_break_pending_file(nullptr);
}

} // namespace platform
