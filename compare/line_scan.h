// The loader's fast path: reads the next normalised line and returns only
// its hash, in one pass over the stream's buffer, without storing the text.
// It splits lines exactly as read_normalized_line does and gives the hash
// that hash_line gives for the line that reader returns.
#pragma once

#include "compare/line_hash.h"
#include "compare/line_reader.h"
#include "platform/stream.h"

#include <array>

namespace compare {

// The reader's classes, with ordinary bytes split into those the trailing
// strip removes (VT, FF, space) and all others.
struct ScanTable {
    std::array<uint8_t, 256> cls{};
};
ScanTable make_scan_table(const CharClassTable& classes);

// Length of the normalised line (after the strip), or -1 where
// read_normalized_line returns false; hash receives its LineHash.
int scan_line_hash(platform::Stream& stream, const ScanTable& table, LineHash& hash);

}  // namespace compare
