#include "lines/loaded_input.h"

#include "lines/memory_lines.h"
#include "platform/run_error.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace lines {

namespace {

thread_local int g_lines_since_poll = 0; // counts across every file of the thread

bool is_line_end_byte(char c)
{
    return c == '\r' || c == '\n';
}

// The line's bytes without its line end.
std::string_view content_of(std::string_view line)
{
    return line.substr(0, line.size() - line_end_of(line).size());
}

} // namespace

void cut_lines(LoadedInput& input, platform::Progress& progress, int max_lines)
{
    MemoryLines cutter(input.bytes.data(), input.bytes.size());
    // A line takes at least one byte, so the file's size bounds the count;
    // more than max_lines lines (MAX_LINES unless the caller raised it) are
    // refused before the next one is stored, so the tables fit the 64 KB
    // blocks the design sizes them for. The room is only reserved: a
    // table's pages are first touched as its entries are stored, so a file
    // of few lines costs few page faults rather than two tables of the
    // largest size.
    const std::size_t most = std::min(input.bytes.size(), static_cast<std::size_t>(max_lines));
    try {
        input.hashes.reserve(most + 1);
        input.ends.reserve(most + 2);
    } catch (const std::bad_alloc&) {
        platform::raise_run_error("not enough memory to process files");
    }
    input.hashes.push_back(0);
    input.ends.push_back(0);
    LineHash hashes[HASH_BATCH_LINES];
    uint32_t ends[HASH_BATCH_LINES];
    int k = 1;
    for (;;) {
        const int got = cutter.next(hashes, ends, HASH_BATCH_LINES);
        if (got == 0)
            break;
        // The poll and the line limit come line by line, as the reader meets
        // each line; a batch that holds neither is counted at once.
        if (g_lines_since_poll + got <= LINES_PER_POLL && k + got - 1 <= max_lines) {
            g_lines_since_poll += got;
        } else {
            for (int t = 0; t < got; ++t) {
                if (++g_lines_since_poll > LINES_PER_POLL) {
                    progress.poll();
                    g_lines_since_poll = 0;
                }
                if (k + t > max_lines)
                    platform::raise_run_error("more than %d lines in file %s", max_lines, input.path.c_str());
            }
        }
        input.hashes.insert(input.hashes.end(), hashes, hashes + got);
        input.ends.insert(input.ends.end(), ends, ends + got);
        k += got;
    }
    input.count = k - 1;
    input.ends.push_back(static_cast<uint32_t>(input.bytes.size()));
}

namespace {

// The offset of the first byte where x and y differ, or n when their first
// n bytes agree. The bytes are compared in stretches that double in size, so
// that finding a difference costs about as much as the bytes before it.
std::size_t first_difference(const char* x, const char* y, std::size_t n)
{
    std::size_t at = 0;
    std::size_t stretch = 64;
    while (at < n) {
        const std::size_t length = std::min(stretch, n - at);
        if (std::memcmp(x + at, y + at, length) != 0)
            break;
        at += length;
        stretch = std::min(stretch * 2, std::size_t{1} << 16);
    }
    while (at < n && x[at] == y[at])
        ++at;
    return at;
}

} // namespace

std::string LoadedInput::normalized(int k) const
{
    char buffer[LINE_BUFFER_BYTES];
    MemorySource source(bytes.data(), bytes.size(), ends[static_cast<std::size_t>(k) - 1]);
    const int n = read_normalized_line_length(buffer, LINE_BUFFER_BYTES, source);
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

bool same_line(const LoadedInput& a, int i, const LoadedInput& b, int j)
{
    // Most pairs are the same bytes, line end and all: one compare.
    const std::string_view x = a.line(i), y = b.line(j);
    if (x == y || content_of(x) == content_of(y))
        return true;
    return a.normalized(i) == b.normalized(j);
}

int identical_lines(const LoadedInput& a, int i, const LoadedInput& b, int j, int n)
{
    if (n <= 0)
        return 0;
    // ends_a[t] is where line i + t begins, ends_a[t + 1] where it ends.
    const uint32_t* const ends_a = a.ends.data() + (i - 1);
    const uint32_t* const ends_b = b.ends.data() + (j - 1);
    const uint32_t start_a = ends_a[0];
    const uint32_t start_b = ends_b[0];
    const std::size_t span = std::min(ends_a[n] - start_a, ends_b[n] - start_b);
    const std::size_t agree = first_difference(a.bytes.data() + start_a, b.bytes.data() + start_b, span);
    // The lines of a that lie wholly within the bytes that agree are the
    // same bytes in b where b's lines are cut at the same places.
    const int within =
        static_cast<int>(std::upper_bound(ends_a + 1, ends_a + 1 + n, start_a + agree) - (ends_a + 1));
    // Where b's lines are cut at the same places, every end of b lies the
    // same distance (modulo 2^32) from a's; blocks of ends are checked
    // without a branch a line, and only a block that fails line by line.
    const uint32_t shift = start_b - start_a;
    constexpr int BLOCK = 64;
    int t = 0;
    while (within - t >= BLOCK) {
        uint32_t off = 0;
        for (int u = 1; u <= BLOCK; ++u)
            off |= (ends_b[t + u] - ends_a[t + u]) ^ shift;
        if (off != 0)
            break;
        t += BLOCK;
    }
    while (t < within && ends_b[t + 1] - ends_a[t + 1] == shift)
        ++t;
    return t;
}

std::string_view line_end_of(std::string_view text)
{
    const std::size_t n = text.size();
    if (n == 0 || !is_line_end_byte(text[n - 1]))
        return {};
    if (n >= 2 && is_line_end_byte(text[n - 2]) && text[n - 2] != text[n - 1])
        return text.substr(n - 2);
    return text.substr(n - 1);
}

std::string_view first_line_end(const LoadedInput& input)
{
    const std::string_view bytes = input.bytes.view();
    const std::size_t at = bytes.find_first_of("\r\n");
    if (at == std::string_view::npos)
        return {};
    if (at + 1 < bytes.size() && is_line_end_byte(bytes[at + 1]) && bytes[at + 1] != bytes[at])
        return bytes.substr(at, 2);
    return bytes.substr(at, 1);
}

LoadedInput load_input_bytes(const std::string& path, std::string_view bytes, platform::Progress& progress,
                             int max_lines)
{
    max_lines = std::min(max_lines, MOST_LINES);
    LoadedInput input;
    input.path = path;
    try {
        input.bytes = platform::FileBytes(bytes);
    } catch (const std::bad_alloc&) {
        platform::raise_run_error("not enough memory to process files");
    }
    cut_lines(input, progress, max_lines);
    return input;
}

void reset_line_poll_counter()
{
    g_lines_since_poll = 0;
}

} // namespace lines
