// Buffered binary byte streams on POSIX file descriptors.
//
// Every file the program touches goes through this class: no line-end
// translation, Ctrl-Z is ordinary data, and every failure is reported to the
// caller (reads end like an end of file; writes make write/flush/close false).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Size of every stream buffer: big enough that reading line by line costs no
// system call per line and that few long lines straddle a buffer's end (the
// reader's slow path), small enough for the memory budget of a few 64 KB
// blocks per stream.
inline constexpr std::size_t FILE_BUFFER_BYTES = 65536;

// The host spells "\" as "/": every path handed to the host goes through this.
std::string host_path(const std::string& path);

class Stream {
  public:
    static constexpr int END = -1;

    Stream() = default;
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Opens a file for binary reading. Fails for a missing file, a directory,
    // a FIFO or a socket.
    bool open_read(const std::string& path);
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

    int get()
    {
        if (pos_ < end_)
            return static_cast<unsigned char>(buf_[pos_++]);
        return refill_and_get();
    }
    // Gives back the byte that the last get() returned (one byte of push-back).
    void unget()
    {
        if (pos_ > 0)
            --pos_;
    }
    // True when no further byte can be read.
    bool at_end()
    {
        if (pos_ < end_)
            return false;
        if (get() == END)
            return true;
        unget();
        return false;
    }

    // Reads the bytes through the next LF, at most max_bytes of them, into
    // line (which needs max_bytes + 1 bytes; a NUL is stored after the line).
    // Returns the number of bytes stored; 0 means the end of the stream.
    std::size_t read_line(char* line, std::size_t max_bytes);

    // Direct access to the read buffer for the line reader's hot loop: the
    // bytes from pos() to limit() are unread; advance(n) consumes them.
    const char* data() const { return buf_.get(); }
    std::size_t pos() const { return pos_; }
    std::size_t limit() const { return end_; }
    void set_pos(std::size_t pos) { pos_ = pos; }
    // Reads more bytes into the buffer once pos() == limit(); false at the end.
    bool refill();

    bool write(const char* data, std::size_t n);
    bool write(const std::string& text) { return write(text.data(), text.size()); }
    bool put(char c) { return write(&c, 1); }

    std::int64_t tell() const;
    bool seek(std::int64_t offset);
    std::int64_t length() const;

    bool flush();
    bool close();

    // Flushes every stream open for writing, ignoring failures; used on the
    // way out of a failed run so that an output keeps what was written. With
    // nonblocking set, a pipe that cannot take more is given up on at once.
    static void flush_all_writers(bool nonblocking);

  private:
    int refill_and_get();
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
    bool at_eof_ = false;
    std::unique_ptr<char[]> buf_;
    std::size_t capacity_ = 0;
    std::size_t pos_ = 0;         // next byte to read, or bytes pending to write
    std::size_t end_ = 0;         // bytes valid in the read buffer
    std::int64_t buf_offset_ = 0; // file offset of buf_[0]
    Stream* next_writer_ = nullptr;
    Stream* prev_writer_ = nullptr;
};

} // namespace platform
