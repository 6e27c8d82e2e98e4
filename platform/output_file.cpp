#include "platform/output_file.h"

#include "platform/interrupt.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The symbolic links a name may pass through before it is taken for a loop.
constexpr int MAX_LINK_HOPS = 40;

// The file that path names once symbolic links of its last part are
// followed; a relative link's target is taken from the link's directory.
std::string follow_links(const std::string& path)
{
    std::string at = path;
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return at;
        char target[PATH_MAX];
        const ssize_t n = readlink(at.c_str(), target, sizeof target - 1);
        if (n < 0)
            return at;
        target[n] = '\0';
        if (target[0] == '/') {
            at = target;
        } else {
            const std::size_t slash = at.rfind('/');
            at = (slash == std::string::npos ? std::string() : at.substr(0, slash + 1)) + target;
        }
    }
    return at;
}

std::string directory_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The new file's name, kept where the second signal of an interruption can
// remove it with async-signal-safe calls alone.
char g_pending_name[PATH_MAX + 32];

} // namespace

OutputFile::~OutputFile()
{
    if (!temp_path_.empty()) {
        stream_.close();
        unlink(temp_path_.c_str());
        set_break_pending_file(nullptr);
    }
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
    const std::string host = host_path(path);
    target_ = follow_links(host);
    struct stat st;
    const bool exists = stat(target_.c_str(), &st) == 0;
    // A name without a last part (empty, or ending in "/") names no file to
    // replace; creating it fails as it always did.
    const bool names_a_file = !target_.empty() && target_.back() != '/';
    // A file the user may not write is not replaced either: opening it for
    // writing fails, as it always did.
    if (exists && S_ISREG(st.st_mode) && access(target_.c_str(), W_OK) != 0)
        return false;
    if (names_a_file && (!exists || S_ISREG(st.st_mode))) {
        std::string name = directory_of(target_) + "/.korvale-merge-XXXXXX";
        errno = ENAMETOOLONG;
        if (name.size() < sizeof g_pending_name) {
            std::strcpy(g_pending_name, name.c_str());
            const int fd = mkostemp(g_pending_name, O_CLOEXEC);
            if (fd >= 0) {
                temp_path_ = g_pending_name;
                set_break_pending_file(g_pending_name);
                if (exists) {
                    fchmod(fd, st.st_mode & 07777);
                    // Kept where the process may: an owner's own file always is.
                    if (fchown(fd, st.st_uid, st.st_gid) != 0)
                        (void)!fchown(fd, static_cast<uid_t>(-1), st.st_gid);
                } else {
                    const mode_t mask = umask(0);
                    umask(mask);
                    fchmod(fd, 0666 & ~mask);
                }
                return stream_.attach_for_writing(fd);
            }
        }
        if (!in_place_allowed)
            return false;
    }
    // No new file can be made there, or outfile is a device or FIFO.
    return stream_.create(path);
}

bool OutputFile::commit()
{
    if (!stream_.close())
        return false;
    if (temp_path_.empty())
        return true;
    if (rename(temp_path_.c_str(), target_.c_str()) != 0) {
        unlink(temp_path_.c_str());
        temp_path_.clear();
        set_break_pending_file(nullptr);
        return false;
    }
    temp_path_.clear();
    set_break_pending_file(nullptr);
    return true;
}

void discard_pending_output()
{
    const char* pending = break_pending_file();
    if (pending)
        unlink(pending);
    set_break_pending_file(nullptr);
}

} // namespace platform
