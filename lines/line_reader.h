// The normalising line reader: line-end style, tabs, NUL bytes and trailing
// blanks make no difference to the lines it returns.
#pragma once

#include "platform/stream.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace lines {

inline constexpr int MAX_LINE_CHARS = 2000;
inline constexpr int LINE_BUFFER_BYTES = MAX_LINE_CHARS + 1;
inline constexpr int TAB_WIDTH = 8;

enum CharClass : uint8_t { ORDINARY = 0, LINE_END_CR, LINE_END_LF, TAB_CHAR, NUL_CHAR };
using CharClassTable = std::array<uint8_t, 256>;

// The reader looks for line ends sixty-four bytes at a time with the
// AVX-512 kernel, sixteen at a time with plain code (the scan site of RunOptions).

// Bytes already in memory, read by the same rules as a stream: a stream
// whose buffer holds the whole file and never refills.
class MemorySource {
  public:
    MemorySource(const char* data, std::size_t size, std::size_t pos = 0)
        : data_(data), size_(size), pos_(pos)
    {
    }
    const char* data() const { return data_; }
    std::size_t pos() const { return pos_; }
    std::size_t limit() const { return size_; }
    void set_pos(std::size_t pos) { pos_ = pos; }
    bool refill() { return false; }
    int64_t tell() const { return static_cast<int64_t>(pos_); }

  private:
    const char* data_;
    std::size_t size_;
    std::size_t pos_;
};

// CR, LF, TAB and NUL get their classes; every other byte, Ctrl-Z included,
// is ordinary.
CharClassTable char_class_table();

// Reads the next line into buffer (at most buffer_size - 1 characters and a
// NUL). CR, LF, CR LF and LF CR end a line; tabs expand to stops of 8 while
// fewer than buffer_size - 9 characters are stored (the TAB byte is kept
// after that); NUL becomes a space; trailing TAB, LF, VT, FF, CR and space are
// removed; a line longer than the limit goes on as the next line. False when
// the end of the file was met and the line is empty.
bool read_normalized_line(char* buffer, int16_t buffer_size, platform::Stream& stream,
                          const CharClassTable& classes);

// The same, returning the line's length, or -1 where the above returns false.
int read_normalized_line_length(char* buffer, int buffer_size, platform::Stream& stream,
                                const CharClassTable& classes);

// Moves the stream past the next line exactly as reading it with a buffer
// of LINE_BUFFER_BYTES would, without storing it.
void skip_normalized_line(platform::Stream& stream, const CharClassTable& classes);

// read_normalized_line_length over bytes in memory.
int read_normalized_line_length(char* buffer, int buffer_size, MemorySource& source,
                                const CharClassTable& classes);

} // namespace lines
