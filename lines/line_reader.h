// The normalising line reader: line-end style, tabs, NUL bytes and trailing
// blanks make no difference to the lines it returns.
#pragma once

#include "platform/run_options.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace lines {

inline constexpr int MAX_LINE_CHARS = 2000;
inline constexpr int LINE_BUFFER_BYTES = MAX_LINE_CHARS + 1;
inline constexpr int TAB_WIDTH = 8;

// The bytes removed from the end of a normalised line: TAB, LF, VT, FF, CR
// and space.
inline bool is_trailing_blank(unsigned char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

// The scanner for the bytes the reader treats specially, CR, LF, TAB and
// NUL: sixty-four bytes at a time, with one masked load under the AVX-512
// kernel and four SSE2 compares in plain code (the scan site of RunOptions).
// Every other byte, Ctrl-Z included, is ordinary. Neither reads a byte at
// or past p + to.
//
// The first special byte of p[from..to), or to when there is none.
std::size_t find_special_byte(const unsigned char* p, std::size_t from, std::size_t to,
                              platform::Kernel kernel);
// The offsets of the special bytes of p[from..to) to out, in order; returns
// how many. out has room for to - from + INDEX_SLACK entries (the entries
// after the last are scratch).
inline constexpr std::size_t INDEX_SLACK = 16;
int index_special_bytes(const unsigned char* p, std::size_t from, std::size_t to, uint32_t* out,
                        platform::Kernel kernel);
// The scan kernel in force, noted as run.
platform::Kernel scan_kernel();

// Normalises the line that starts at data[pos] into out, which has room for
// buffer_size bytes, and moves pos past it. CR, LF, CR LF and LF CR end a
// line; tabs expand to stops of 8 while fewer than buffer_size - 9
// characters are stored (the TAB byte is kept after that); NUL becomes a
// space; a line goes on for at most buffer_size - 1 characters, and what is
// left of it is the next line; trailing blanks are removed and a NUL stored
// after the line. Returns the line's length, or -1 when the end of the bytes
// was met and the line is empty (no line). find(at, bound) gives the first
// special byte of data[at..bound), or bound (at < bound <= size): the
// scanner above, or an index made with it. With Slack, out has room for
// NORMALIZE_SLACK bytes more, and the short runs of a TAB-indented line are
// copied as whole vectors rather than through a call each.
inline constexpr std::size_t NORMALIZE_SLACK = 64;
template <bool Slack = false, typename FindSpecial>
[[gnu::always_inline]] inline int normalize_line(const char* data, std::size_t size, std::size_t& pos,
                                                 char* out, int buffer_size, FindSpecial&& find)
{
    const int limit = buffer_size - 1;
    const int tab_limit = buffer_size - 9;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    std::size_t at = pos;
    int n = 0;
    bool met_end = false; // the line's reading met the end of the bytes
#ifdef __SSE2__
    if (Slack && size - at >= 16) {
        // The leading tabs of an indented line (up to sixteen) at once:
        // eight spaces each, all stops below the tab limit.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        const unsigned tabs =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
        const int leading = __builtin_ctz(~tabs);
        const __m128i blanks = _mm_set1_epi8(' ');
        for (int i = 0; i < 8; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), blanks);
        n = leading * TAB_WIDTH;
        at += static_cast<std::size_t>(leading);
    }
#endif
    while (n < limit) {
        if (at == size) {
            met_end = true;
            break;
        }
        const std::size_t bound = std::min(size, at + static_cast<std::size_t>(limit - n));
        const std::size_t special = find(at, bound);
        if (Slack && special - at <= NORMALIZE_SLACK && size - at >= NORMALIZE_SLACK)
            std::memcpy(out + n, p + at, NORMALIZE_SLACK);
        else
            std::memcpy(out + n, p + at, special - at);
        n += static_cast<int>(special - at);
        at = special;
        if (special == bound)
            continue;
        const unsigned char c = p[at++];
        if (c == '\r' || c == '\n') {
            // A directly following partner byte belongs to the same line end;
            // any other byte begins the next line.
            if (at == size)
                met_end = true;
            else if (p[at] == (c == '\r' ? '\n' : '\r'))
                ++at;
            break;
        }
        if (c == '\t' && n < tab_limit) {
            const int stop = std::min((n / TAB_WIDTH + 1) * TAB_WIDTH, tab_limit);
            if (Slack)
                std::memcpy(out + n, "        ", TAB_WIDTH);
            else
                std::memset(out + n, ' ', static_cast<std::size_t>(stop - n));
            n = stop;
        } else {
            out[n++] = c == '\t' ? '\t' : ' '; // a TAB past the tab limit, or a NUL
        }
    }
    pos = at;
    while (n > 0 && is_trailing_blank(static_cast<unsigned char>(out[n - 1])))
        --n;
    out[n] = '\0';
    return met_end && n == 0 ? -1 : n;
}

// Bytes in memory, read line by line from pos on.
class MemorySource {
  public:
    MemorySource(const char* data, std::size_t size, std::size_t pos = 0)
        : data_(data), size_(size), pos_(pos)
    {
    }
    const char* data() const { return data_; }
    std::size_t pos() const { return pos_; }
    std::size_t size() const { return size_; }
    void set_pos(std::size_t pos) { pos_ = pos; }

  private:
    const char* data_;
    std::size_t size_;
    std::size_t pos_;
};

// normalize_line for the next line of source, with the scanner: the line's
// length, or -1 for no line.
int read_normalized_line_length(char* buffer, int buffer_size, MemorySource& source);

} // namespace lines
