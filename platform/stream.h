// Buffered binary output streams on POSIX file descriptors.
//
// Every file the program writes bytes to through a buffer goes through this
// class (the difference files, standard output, the help texts): no
// line-end translation, Ctrl-Z is ordinary data, and every failure is
// reported to the caller (write/flush/close false). Inputs are read whole
// elsewhere (whole_file.h), never through a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Size of every stream buffer: big enough that writing line by line costs no
// system call per line, small enough for the memory budget of a few 64 KB
// blocks per stream.
inline constexpr std::size_t FILE_BUFFER_BYTES = 65536;

// The host spells "\" as "/": every path handed to the host goes through this.
std::string host_path(const std::string& path);

class Stream {
  public:
    Stream() = default;
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Creates (or empties) a file for binary writing.
    bool create(const std::string& path);
    // Creates path as a new file of its own for binary writing: whatever
    // entry has that name is removed first, and the file is then made
    // exclusively, never through a link, so that no other file (one a
    // symbolic or hard link of that name leads to) is emptied or written.
    // Fails when the entry cannot be removed or the file cannot be made.
    bool create_exclusive(const std::string& path);
    // Writes to standard output; close() flushes it but keeps the descriptor.
    void attach_stdout();
    // Writes to fd, a file opened for writing, which the stream then owns.
    bool attach_for_writing(int fd);
    // Sets up the stream's buffer; false when no memory is left.
    bool set_buffer(std::size_t bytes);

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    bool write(const char* data, std::size_t n);
    bool write(const std::string& text) { return write(text.data(), text.size()); }
    bool put(char c) { return write(&c, 1); }

    // Bytes written so far, buffered ones included.
    std::int64_t tell() const;

    bool flush();
    bool close();

    // Flushes every stream open for writing, ignoring failures; used on the
    // way out of a failed run so that an output keeps what was written. With
    // nonblocking set, a pipe that cannot take more is given up on at once.
    static void flush_all_writers(bool nonblocking);

  private:
    bool flush_buffer(bool nonblocking);
    // Writes data[0..n) to the file (polling for a break first unless
    // nonblocking); false, and the stream failed, when not all of it went.
    bool write_out(const char* data, std::size_t n, bool nonblocking);
    void link_writer();
    void unlink_writer();

    int fd_ = -1;
    bool writing_ = false;
    bool owns_fd_ = true;
    bool failed_ = false;
    std::unique_ptr<char[]> buf_;
    std::size_t capacity_ = 0;
    std::size_t pos_ = 0;         // bytes pending to write
    std::int64_t buf_offset_ = 0; // file offset of buf_[0]
    Stream* next_writer_ = nullptr;
    Stream* prev_writer_ = nullptr;
};

} // namespace platform
