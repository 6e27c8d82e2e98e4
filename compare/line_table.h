// Loading a file's line table: the hash of every normalised line.
#pragma once

#include "compare/line_hash.h"
#include "compare/line_reader.h"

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
// count. Ends the run through fatal_error when the file cannot be opened or
// has more than MAX_LINES lines.
int load_line_table(const std::string& path, std::vector<LineHash>& table, const CharClassTable& classes);

// The same, also filling ends (entries 0..count + 1): ends[k] is the file
// offset just after line k, so ends[k - 1] is where line k starts, and
// ends[count + 1] is where reading stopped at the end of the file (past a
// last empty or blank line that is not counted). A line takes at most
// MAX_LINE_CHARS + 2 bytes of the file, and so does what follows the last
// counted line, so the offsets of MAX_LINES lines fit 32 bits.
int load_line_table(const std::string& path, std::vector<LineHash>& table, std::vector<uint32_t>& ends,
                    const CharClassTable& classes);

// A file's table and line ends as load_line_table_reusing last built them,
// with the path and the checksum of the bytes they were built from.
struct LoadedTable {
    std::string path;
    std::uint64_t checksum = 0;
    std::vector<LineHash> table;
    std::vector<uint32_t> ends;
    int count = 0;
    bool valid = false;
};

// load_line_table with ends, remembering the result in last. When last holds
// a table of the same path and the file's bytes have the same checksum, the
// file is only read through, not split into lines and hashed again: both
// comparisons of a merge load the same origfile.
int load_line_table_reusing(const std::string& path, std::vector<LineHash>& table,
                            std::vector<uint32_t>& ends, const CharClassTable& classes, LoadedTable& last);

// The grown capacity for k lines read from the first consumed bytes of a file of
// file_length bytes: scaled by length over consumed, plus 2 % and 50 lines,
// held at MAX_LINES.
int estimate_line_capacity(int64_t file_length, int64_t consumed, int k);

} // namespace compare
