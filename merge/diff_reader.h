// The merge's primitives: reading change records of a difference file,
// copying or skipping raw lines, comparing two records' inserted texts.
#pragma once

#include "platform/stream.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace merge {

// A line read by the merge's plain rule: the bytes through the next LF, at
// most 2000.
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
// It also remembers whether the output ends with origfile's last counted
// line, after which what follows that line in origfile belongs too.
struct MergeOutput {
    platform::Stream* stream = nullptr;
    bool line_open = false;
    bool at_origfile_end = false;
};

// origfile cut into exactly the lines that the comparison counted, so that
// the merge stays in step with the difference files whatever the line ends
// (CR, LF, CR LF, LF CR), the width of a line after tab expansion, or a last
// empty or blank line that the comparison leaves uncounted. ends holds the
// comparison's line ends: ends[k] is the offset just after line k (ends[0]
// is 0), and the entry after the last line's is where the comparison's
// reading stopped, the end of the file.
struct OrigfileLines {
    platform::Stream* stream = nullptr;
    std::span<const uint32_t> ends;
    int next = 0; // lines read (copied or skipped) through this cursor

    int count() const { return ends.size() < 2 ? 0 : static_cast<int>(ends.size()) - 2; }
};

// Copies the next count lines of origfile unchanged, byte for byte, to
// destination, or skips them when destination is null; stops quietly at the
// last counted line, or where the file ends early.
void copy_origfile_lines(OrigfileLines& orig, MergeOutput* destination, int count);

// Puts the cursor back at line (0 .. count()), where origfile is read again.
void seek_origfile_line(OrigfileLines& orig, int line);

// Writes what follows origfile's last counted line (a last empty or blank
// line) when the output ends with that line, so that nothing of origfile
// that no side changed is dropped. After lines of a side it writes nothing:
// that side may have dropped it, and no comparison could tell.
void copy_origfile_rest(OrigfileLines& orig, MergeOutput& out);

// Reads the next header line into the cursor's record; ends the run on an
// early end of file or a malformed header.
void read_diff_record(DiffCursor& cursor);

// Parses "%d,%d,%d" the way the header is read (white space and a sign may
// precede each number, each comma follows its number at once, anything after
// the third number is ignored). False for a malformed line or a number
// outside the 16-bit range. Exposed for tests.
bool parse_diff_header(const char* line, DiffRecord& record);

// Copies count lines of source (each at most max_bytes, through its LF) to
// destination, or skips them when destination is null; stops quietly at the
// end of source. The merge reads difference files this way.
void copy_lines(platform::Stream& source, MergeOutput* destination, int count,
                std::size_t max_bytes = MAX_LINE_BYTES);

// Writes one line the merge made itself (a marker line); "\r\n" included.
void write_output(MergeOutput& out, const char* data, std::size_t n);

// True when the next count lines of both streams are the same bytes (also
// when either ends first). Both streams advance by the lines read.
bool same_inserted_text(platform::Stream& first, platform::Stream& second, int count);

} // namespace merge
