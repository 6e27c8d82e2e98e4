// The merge's primitives: reading change records of a difference file,
// copying or skipping raw lines, comparing two records' inserted texts.
#pragma once

#include "platform/stream.h"

#include <cstddef>

namespace merge {

// A merge-side line of origfile: the bytes through the next LF, at most 2000.
inline constexpr std::size_t MAX_LINE_BYTES = 2000;
// A text line of a difference file holds up to 2000 characters and its CR LF,
// so difference files are read with room for 2002 bytes a line: no text line
// is ever split, and no part of one is taken for a header.
inline constexpr std::size_t MAX_DIFF_LINE_BYTES = MAX_LINE_BYTES + 2;
// A header "===" reads as an end record beyond every possible line.
inline constexpr int SENTINEL_BASE_LINE = 32767;

struct DiffRecord {
    int base_line = 0; // origfile lines before the change
    int deleted = 0;
    int inserted = 0;
    bool is_end() const { return deleted == 0 && inserted == 0; }
};

struct DiffCursor {
    platform::Stream* stream = nullptr;
    DiffRecord record;
};

// Where the merge writes. It remembers whether the last line written was a
// last origfile line without a line end, so that CR LF can be put after it
// before another line follows; otherwise the two lines would run together.
struct MergeOutput {
    platform::Stream* stream = nullptr;
    bool line_open = false;
};

// Reads the next header line into the cursor's record; ends the run on an
// early end of file or a malformed header.
void read_diff_record(DiffCursor& cursor);

// Parses "%d,%d,%d" the way the header is read (white space and a sign may
// precede each number, each comma follows its number at once, anything after
// the third number is ignored). False for a malformed line or a number
// outside the 16-bit range. Exposed for tests.
bool parse_diff_header(const char* line, DiffRecord& record);

// Copies count lines of source (each at most max_bytes) to destination, or
// skips them when destination is null; stops quietly at the end of source.
void copy_lines(platform::Stream& source, MergeOutput* destination, int count,
                std::size_t max_bytes = MAX_LINE_BYTES);

// Writes one line the merge made itself (a marker line); "\r\n" included.
void write_output(MergeOutput& out, const char* data, std::size_t n);

// True when the next count lines of both streams are the same bytes (also
// when either ends first). Both streams advance by the lines read.
bool same_inserted_text(platform::Stream& first, platform::Stream& second, int count);

} // namespace merge
