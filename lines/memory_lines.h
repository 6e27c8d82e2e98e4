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
// the scan site of RunOptions). A line without TAB or NUL reads as its own
// bytes less trailing blanks, so it is hashed where it lies, in batches of
// up to HASH_BATCH_LINES (hash_lines); only a line with a TAB or a NUL is
// normalised into a buffer first. No byte past data + size is read.
class MemoryLines {
  public:
    MemoryLines(const char* data, std::size_t size);

    // The next lines, at most max (1 <= max <= HASH_BATCH_LINES): hashes[t]
    // is line t's hash and ends[t] the offset just after it, its line end
    // included. Returns how many lines were cut, 0 once there are no more.
    int next(LineHash* hashes, uint32_t* ends, int max);

  private:
    // The first of CR, LF, TAB and NUL at or after pos and before limit, or
    // limit (pos < limit <= size).
    std::size_t next_special(std::size_t pos, std::size_t limit);
    void load_block(std::size_t block);

    const char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    const CharClassTable classes_;
    const platform::Kernel kernel_;
    // The block of sixty-four bytes last looked at, and a bit for each of
    // its bytes that is CR, LF, TAB or NUL.
    std::size_t block_ = SIZE_MAX;
    uint64_t special_ = 0;
    char buffer_[LINE_BUFFER_BYTES];
};

} // namespace lines
