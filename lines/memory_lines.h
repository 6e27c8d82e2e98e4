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
// The reader's scanner (index_special_bytes) writes the offsets of the CR,
// LF, TAB and NUL bytes to an index a few lines ahead, so that cutting a
// line takes no branch on where in a block its end lies. A line without TAB
// or NUL reads as its own bytes less trailing blanks, so it is hashed where
// it lies; a line with a TAB or a NUL is normalised (normalize_line, led by
// the same index) into a buffer of such lines. Both kinds are hashed in
// batches of up to HASH_BATCH_LINES (hash_lines). No byte past data + size
// is read.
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
    [[gnu::always_inline]] std::size_t next_special(std::size_t pos, std::size_t limit);
    // Indexes the next INDEX_BYTES bytes not yet looked at (or fewer, at the
    // end), from pos_ on.
    void index_more();

    // Room for the normalised lines of one call: a line may take
    // LINE_BUFFER_BYTES; when the next might not fit, those already in it
    // are hashed first.
    static constexpr std::size_t NORMALIZED_BYTES = 8192 + LINE_BUFFER_BYTES;

    const char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    const platform::Kernel kernel_;
    // The offsets of the CR, LF, TAB and NUL bytes before indexed_, in
    // order, from head_ up to tail_; the entries after tail_ are scratch
    // the index writes into.
    std::size_t indexed_ = 0;
    int head_ = 0;
    int tail_ = 0;
    uint32_t specials_[INDEX_BYTES + INDEX_SLACK];
    char normalized_[NORMALIZED_BYTES + NORMALIZE_SLACK];
};

} // namespace lines
