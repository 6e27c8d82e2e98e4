// Loading a file's line table: the hash and the check of every normalised
// line.
#pragma once

#include "compare/line_hash.h"
#include "compare/line_reader.h"
#include "platform/progress.h"

#include <cstdint>
#include <string>
#include <vector>

namespace compare {

// The largest file a comparison handles: its tables must fit in 64 KB blocks.
inline constexpr int MAX_LINES = 16301;
// First table block; grown once by an estimate from the file's length.
inline constexpr int INITIAL_LINE_CAPACITY = 500;
// A pending interruption is looked for on every 401st line read.
inline constexpr int KEYBOARD_POLL_LINES = 400;

// Reads the file at path into table (entries 1..count) and returns the line
// count. Shows "Reading file <path>" once the file is open, and polls
// progress every KEYBOARD_POLL_LINES lines. Throws RunError when the file
// cannot be opened, memory is short or it has more than MAX_LINES lines.
int load_line_table(const std::string& path, std::vector<LineHash>& table, const CharClassTable& classes,
                    platform::Progress& progress);

// The same, also filling checks (entries 1..count, each line's LineCheck)
// and ends (entries 0..count + 1): ends[k] is the file offset just after
// line k, so ends[k - 1] is where line k starts, and ends[count + 1] is
// where reading stopped at the end of the file (past a last empty or blank
// line that is not counted). A line takes at most MAX_LINE_CHARS + 2 bytes
// of the file, and so does what follows the last counted line, so the
// offsets of MAX_LINES lines fit 32 bits.
int load_line_table(const std::string& path, std::vector<LineHash>& table, std::vector<LineCheck>& checks,
                    std::vector<uint32_t>& ends, const CharClassTable& classes, platform::Progress& progress);

// A file's table with its line ends, as a run loads origfile once for both
// comparisons and the merge.
struct LoadedFile {
    std::string path;
    std::vector<LineHash> hashes;  // entries 1..count
    std::vector<LineCheck> checks; // entries 1..count
    std::vector<uint32_t> ends;    // entries 0..count + 1, as load_line_table fills them
    int count = 0;
};

LoadedFile load_line_table(const std::string& path, const CharClassTable& classes,
                           platform::Progress& progress);

// The grown capacity for k lines read from the first consumed bytes of a file of
// file_length bytes: scaled by length over consumed, plus 2 % and 50 lines,
// held at MAX_LINES.
int estimate_line_capacity(int64_t file_length, int64_t consumed, int k);

// Starts the count of lines toward the next poll afresh, as at the start of
// the process (for stages run many times in one process).
void reset_keyboard_poll_counter();

} // namespace compare
