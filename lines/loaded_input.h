// One input of a run, read once: its bytes, the lines the normalising reader
// cuts from them, and each line's hash.
//
// Every stage works on these bytes: the comparison on the hashes and the
// normalised form of a line, the merge on the raw bytes of lines, which it
// copies by index. Nothing reads the file a second time, so a pipe works as
// an input, and a file that changes during the run cannot give parts of a
// result that do not fit together.
#pragma once

#include "lines/line_hash.h"
#include "lines/line_reader.h"
#include "platform/file_bytes.h"
#include "platform/progress.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lines {

// The largest file a comparison handles: its tables must fit in 64 KB blocks.
inline constexpr int MAX_LINES = 16301;
// A line takes at most MAX_LINE_CHARS characters and a two-byte line end, so a
// file of more bytes than this cannot be a compared file; it is refused
// before it is read whole.
inline constexpr std::size_t MAX_INPUT_BYTES = static_cast<std::size_t>(MAX_LINES) * (MAX_LINE_CHARS + 2);
// Lines read between two polls of the progress (where a pending
// interruption is acted on): it is polled on every 401st line.
inline constexpr int LINES_PER_POLL = 400;
// The most lines a caller may raise the limit to: beyond it a comparison's
// diagonals and fronts (2i + k) would no longer fit an int with room to
// spare. A larger max_lines is taken as this.
inline constexpr int MOST_LINES = 1 << 28;
// The byte bound for a file of at most max_lines lines, as MAX_INPUT_BYTES
// is for MAX_LINES; line offsets are 32-bit, so never more than 4 GiB - 1.
constexpr std::size_t max_input_bytes(int max_lines)
{
    const std::size_t most = static_cast<std::size_t>(max_lines) * (MAX_LINE_CHARS + 2);
    return most < UINT32_MAX ? most : UINT32_MAX;
}

struct LoadedInput {
    std::string path; // as the user named it
    platform::FileBytes bytes;
    // ends[k] is the offset just after line k (ends[0] is 0), line end
    // included; ends[count + 1] is the end of the file. What lies between
    // ends[count] and the end of the file is the file's rest: a last empty
    // or blank line that the reader does not count.
    std::vector<uint32_t> ends;
    std::vector<LineHash> hashes; // entries 1..count, entry 0 unused
    int count = 0;

    // Lines first..last (1-based) as they stand in the file, line ends
    // included; empty when last < first.
    std::string_view raw(int first, int last) const
    {
        if (last < first)
            return {};
        return bytes.view().substr(ends[static_cast<std::size_t>(first) - 1],
                                   ends[static_cast<std::size_t>(last)] -
                                       ends[static_cast<std::size_t>(first) - 1]);
    }
    std::string_view line(int k) const { return raw(k, k); }
    std::string_view rest() const { return bytes.view().substr(ends[static_cast<std::size_t>(count)]); }
    // Line k is the true last line of the file: nothing follows it, so where
    // it has no line end, the user's file ends without one. (A piece of a
    // line cut at MAX_LINE_CHARS columns is followed by the rest of that line.)
    bool ends_file(int k) const { return ends[static_cast<std::size_t>(k)] == bytes.size(); }
    // The line's normalised form, as the comparison saw it.
    std::string normalized(int k) const;
};

// Line i of a and line j of b read the same in the normalised form: their
// bytes before the line end are equal, or else their normalised forms are.
bool same_line(const LoadedInput& a, int i, const LoadedInput& b, int j);

// How many of the n pairs (line i + t of a, line j + t of b), t = 0, 1, ...,
// are the same bytes, line ends included, before the first pair that is not.
// A run of such lines is compared as a whole, so long stretches of shared
// text cost one byte compare rather than one a line.
int identical_lines(const LoadedInput& a, int i, const LoadedInput& b, int j, int n);

// The line end (CR LF, LF, CR or LF CR) that text ends with, or empty.
std::string_view line_end_of(std::string_view text);
// The first line end of the input's bytes as the reader cuts lines, or empty.
std::string_view first_line_end(const LoadedInput& input);

// Reads the file at path once, whole, and cuts it into lines. Shows
// "Reading file <path>" once it is open, polls progress on every
// LINES_PER_POLL-th line. Throws RunError when the file cannot be opened
// or read (a directory, a socket, a FIFO read once already in this run),
// changes while it is read, memory is short or it has more than max_lines
// lines (MAX_LINES unless the caller raises it: the git driver, which
// compares files of any size, does). (The one read of this layer:
// read_input.cpp.)
LoadedInput load_input(const std::string& path, platform::Progress& progress, int max_lines = MAX_LINES);

// Cuts input.bytes into lines, hashing each: what load_input does after its
// read. Polls progress on every LINES_PER_POLL-th line; throws RunError
// when memory is short or there are more than max_lines lines.
void cut_lines(LoadedInput& input, platform::Progress& progress, int max_lines = MAX_LINES);

// Cuts a copy of bytes already in memory into lines, as load_input does
// after its read (for tests and the fuzz targets).
LoadedInput load_input_bytes(const std::string& path, std::string_view bytes, platform::Progress& progress,
                             int max_lines = MAX_LINES);

// Starts the count of lines toward the next poll afresh, as at the start of
// the process (for stages run many times in one process).
void reset_line_poll_counter();

} // namespace lines
