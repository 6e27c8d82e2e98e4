#include "platform/stream.h"

#include "platform/interrupt.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {
Stream* g_writers = nullptr; // every stream open for writing, newest first
} // namespace

std::string host_path(const std::string& path)
{
    std::string host = path;
    for (char& c : host)
        if (c == '\\')
            c = '/';
    return host;
}

Stream::~Stream()
{
    close();
}

bool Stream::set_buffer(std::size_t bytes)
{
    if (capacity_ == bytes && buf_)
        return true;
    if (writing_ && pos_ > 0 && !flush_buffer(false))
        return false;
    std::unique_ptr<char[]> fresh(new (std::nothrow) char[bytes]);
    if (!fresh)
        return false;
    buf_ = std::move(fresh);
    capacity_ = bytes;
    return true;
}

bool Stream::create(const std::string& path)
{
    close();
    int fd;
    do {
        fd = ::open(host_path(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR && (poll_break(), true));
    if (fd < 0)
        return false;
    return attach_for_writing(fd);
}

bool Stream::create_exclusive(const std::string& path)
{
    close();
    const std::string host = host_path(path);
    // An entry that cannot be removed (a directory, another user's link in
    // a sticky directory) makes the exclusive create below fail.
    ::unlink(host.c_str());
    int fd;
    do {
        fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR && (poll_break(), true));
    if (fd < 0)
        return false;
    return attach_for_writing(fd);
}

bool Stream::attach_for_writing(int fd)
{
    close();
    fd_ = fd;
    writing_ = true;
    owns_fd_ = true;
    failed_ = false;
    pos_ = 0;
    buf_offset_ = 0;
    link_writer();
    return set_buffer(FILE_BUFFER_BYTES);
}

void Stream::attach_stdout()
{
    close();
    fd_ = 1;
    writing_ = true;
    owns_fd_ = false;
    failed_ = false;
    pos_ = 0;
    buf_offset_ = 0;
    link_writer();
    set_buffer(FILE_BUFFER_BYTES);
}

void Stream::link_writer()
{
    next_writer_ = g_writers;
    prev_writer_ = nullptr;
    if (g_writers)
        g_writers->prev_writer_ = this;
    g_writers = this;
}

void Stream::unlink_writer()
{
    if (prev_writer_)
        prev_writer_->next_writer_ = next_writer_;
    else if (g_writers == this)
        g_writers = next_writer_;
    if (next_writer_)
        next_writer_->prev_writer_ = prev_writer_;
    next_writer_ = prev_writer_ = nullptr;
}

bool Stream::flush_buffer(bool nonblocking)
{
    const bool ok = write_out(buf_.get(), pos_, nonblocking);
    pos_ = 0;
    return ok;
}

// The most one write call puts out: the capacity of a pipe on Linux.
constexpr std::size_t WRITE_CALL_BYTES = 64 * 1024;

bool Stream::write_out(const char* data, std::size_t n, bool nonblocking)
{
    std::size_t done = 0;
    if (n == 0 && !nonblocking)
        poll_break();
    int saved_flags = -1;
    if (nonblocking) {
        struct stat st;
        if (fstat(fd_, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
            saved_flags = fcntl(fd_, F_GETFL);
            if (saved_flags >= 0)
                fcntl(fd_, F_SETFL, saved_flags | O_NONBLOCK);
        }
    }
    while (done < n) {
        // A signal that came while the buffer was filled, or during a write
        // that a full pipe cut short, found no call to interrupt or ended
        // none: it is acted on before each write that may block.
        if (!nonblocking)
            poll_break();
        // At most one pipe's worth a call: a write that blocks on a full
        // pipe when a signal comes then ends the run within that much more
        // output. Linux returns a blocked write's partial count on a signal,
        // but not every host does (under valgrind, a blocked write of the
        // whole merge was finished after the signal instead).
        const std::size_t part = n - done < WRITE_CALL_BYTES ? n - done : WRITE_CALL_BYTES;
        ssize_t put = ::write(fd_, data + done, part);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR && !nonblocking)
            continue;
        failed_ = true;
        break;
    }
    if (saved_flags >= 0)
        fcntl(fd_, F_SETFL, saved_flags);
    buf_offset_ += static_cast<std::int64_t>(done);
    return !failed_;
}

bool Stream::write(const char* data, std::size_t n)
{
    if (fd_ < 0 || !writing_ || failed_)
        return false;
    // Bytes that would fill the buffer at least once go out from where they
    // lie, after what the buffer holds: no copy for a long run of an
    // input's lines.
    if (n >= capacity_) {
        if (pos_ > 0 && !flush_buffer(false))
            return false;
        return write_out(data, n, false);
    }
    while (n > 0) {
        if (pos_ == capacity_ && !flush_buffer(false))
            return false;
        std::size_t room = capacity_ - pos_;
        std::size_t take = n < room ? n : room;
        std::memcpy(buf_.get() + pos_, data, take);
        pos_ += take;
        data += take;
        n -= take;
    }
    return true;
}

std::int64_t Stream::tell() const
{
    return buf_offset_ + static_cast<std::int64_t>(pos_);
}

bool Stream::flush()
{
    if (fd_ < 0 || !writing_)
        return fd_ >= 0;
    if (failed_)
        return false;
    return flush_buffer(false);
}

bool Stream::close()
{
    if (fd_ < 0)
        return true;
    bool ok = true;
    if (writing_) {
        ok = !failed_ && (pos_ == 0 || flush_buffer(false));
        unlink_writer();
    }
    if (owns_fd_ && ::close(fd_) != 0 && writing_)
        ok = false;
    fd_ = -1;
    writing_ = false;
    pos_ = 0;
    buf_offset_ = 0;
    return ok;
}

void Stream::flush_all_writers(bool nonblocking)
{
    for (Stream* s = g_writers; s; s = s->next_writer_)
        if (s->pos_ > 0 && !s->failed_)
            s->flush_buffer(nonblocking);
}

} // namespace platform
