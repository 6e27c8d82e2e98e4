#include "platform/in_place_write.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool write_all_at(int fd, const char* data, std::size_t n, off_t at)
{
    while (n > 0) {
        const ssize_t put = ::pwrite(fd, data, n, at);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = ENOSPC;
            return false;
        }
        data += put;
        n -= static_cast<std::size_t>(put);
        at += put;
    }
    return true;
}

// Reads up to n bytes from offset 0; the count read (fewer at the file's end).
bool read_all_at(int fd, char* data, std::size_t n, std::size_t& got)
{
    got = 0;
    while (got < n) {
        const ssize_t part = ::pread(fd, data + got, n - got, static_cast<off_t>(got));
        if (part < 0 && errno == EINTR)
            continue;
        if (part < 0)
            return false;
        if (part == 0)
            break;
        got += static_cast<std::size_t>(part);
    }
    return true;
}

// Room for size bytes in the file: within the file-size limit, and the
// blocks reserved where the file system can, without changing its size.
bool make_room(int fd, std::size_t size)
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur) {
        errno = EFBIG;
        return false;
    }
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    if (size > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
        return false;
#else
    (void)fd;
#endif
    // Elsewhere (or where the file system reserves nothing) the part past the
    // old end is written first, which takes the new blocks before a byte of
    // the old text is touched.
    return true;
}

} // namespace

bool write_in_place(int fd, std::string_view text)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    const std::size_t old_size = static_cast<std::size_t>(st.st_size);
    const std::size_t covered = old_size < text.size() ? old_size : text.size();
    std::string kept;
    try {
        kept.resize(covered);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return false;
    }
    std::size_t got = 0;
    if (!read_all_at(fd, kept.data(), covered, got) || got != covered)
        return false;
    if (!make_room(fd, text.size()))
        return false;

    int failure = 0;
    if (text.size() > old_size &&
        !write_all_at(fd, text.data() + old_size, text.size() - old_size, static_cast<off_t>(old_size)))
        failure = errno;
    else if (!write_all_at(fd, text.data(), covered, 0))
        failure = errno;
    else if (text.size() < old_size && ::ftruncate(fd, static_cast<off_t>(text.size())) != 0)
        failure = errno;
    if (failure == 0)
        return true;
    // Back to what it held: the old bytes over whatever part of the text
    // went, and the file cut to its old size.
    (void)write_all_at(fd, kept.data(), kept.size(), 0);
    (void)::ftruncate(fd, static_cast<off_t>(old_size));
    errno = failure;
    return false;
}

} // namespace platform
