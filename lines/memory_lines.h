// Cutting bytes in memory into the normalising reader's lines, with their
// hashes, in one pass.
#pragma once

#include "lines/line_hash.h"
#include "lines/line_reader.h"
#include "platform/run_options.h"

#include <cstddef>
#include <cstdint>

namespace lines {

// The lines of data[0..size) exactly as read_normalized_line_length returns
// them one by one from a stream of those bytes, each with the hash of its
// normalised text and the offset where it ends.
//
// The bytes are looked at sixty-four at a time for CR, LF, TAB and NUL (the
// AVX-512 kernel with one masked load, plain code with four SSE2 compares:
// the scan site of RunOptions), and the offsets of those bytes written to an
// index a few lines ahead, so that cutting a line takes no branch on where
// in a block its end lies. A line without TAB or NUL reads as its own bytes
// less trailing blanks, so it is hashed where it lies, in batches of up to
// HASH_BATCH_LINES (hash_lines); only a line with a TAB or a NUL is
// normalised into a buffer first. No byte past data + size is read.
class MemoryLines {
  public:
    MemoryLines(const char* data, std::size_t size);

    // The next lines, at most max (1 <= max <= HASH_BATCH_LINES): hashes[t]
    // is line t's hash and ends[t] the offset just after it, its line end
    // included. Returns how many lines were cut, 0 once there are no more.
    int next(LineHash* hashes, uint32_t* ends, int max);

  private:
    // Bytes looked at for the index at once: a few lines' worth, so that
    // the index stays in the first-level cache with the bytes it points at.
    static constexpr std::size_t INDEX_BYTES = 1024;

    // The first of CR, LF, TAB and NUL at or after pos and before limit, or
    // limit (pos < limit <= size).
    std::size_t next_special(std::size_t pos, std::size_t limit);
    // Indexes the next INDEX_BYTES bytes not yet looked at (or fewer, at the
    // end), from pos_ on.
    void index_more();

    const char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    const CharClassTable classes_;
    const platform::Kernel kernel_;
    // The offsets of the CR, LF, TAB and NUL bytes before indexed_, in
    // order, from head_ up to tail_; the entries after tail_ are scratch
    // the index writes into.
    std::size_t indexed_ = 0;
    int head_ = 0;
    int tail_ = 0;
    uint32_t specials_[INDEX_BYTES + 8];
    char buffer_[LINE_BUFFER_BYTES];
};

} // namespace lines
