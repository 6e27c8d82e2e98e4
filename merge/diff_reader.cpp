#include "merge/diff_reader.h"

#include "platform/interrupt.h"
#include "platform/run_error.h"

#include <cctype>
#include <cstring>

namespace merge {

namespace {

// The two line buffers of the merge, alive for the whole run.
char g_line_a[MAX_DIFF_LINE_BYTES + 1];
char g_line_b[MAX_DIFF_LINE_BYTES + 1];

bool parse_number(const char*& p, int& value)
{
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    long long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        v = v * 10 + (*p++ - '0');
        // Counts are 16-bit: a larger number is no header the writer made.
        if (v > 32768)
            return false;
    }
    if (negative)
        v = -v;
    if (v > 32767)
        return false;
    value = static_cast<int>(v);
    return true;
}

} // namespace

bool parse_diff_header(const char* line, DiffRecord& record)
{
    const char* p = line;
    DiffRecord r;
    if (!parse_number(p, r.base_line) || *p++ != ',')
        return false;
    if (!parse_number(p, r.deleted) || *p++ != ',')
        return false;
    if (!parse_number(p, r.inserted))
        return false;
    record = r;
    return true;
}

void read_diff_record(DiffCursor& cursor)
{
    std::size_t n = cursor.stream->read_line(g_line_a, MAX_DIFF_LINE_BYTES);
    if (n == 0)
        platform::fatal_error("unexpected end of file reading difference file");
    if (n >= 3 && std::memcmp(g_line_a, "===", 3) == 0) {
        cursor.record = DiffRecord{SENTINEL_BASE_LINE, 0, 0};
        return;
    }
    if (!parse_diff_header(g_line_a, cursor.record))
        platform::fatal_error("format error in difference file");
}

void write_output(MergeOutput& out, const char* data, std::size_t n)
{
    if (out.line_open) {
        out.line_open = false;
        if (!out.stream->write("\r\n", 2))
            platform::fatal_error("output failed, disk probably full");
    }
    out.at_origfile_end = false;
    if (!out.stream->write(data, n))
        platform::fatal_error("output failed, disk probably full");
}

namespace {

// Copies the bytes of origfile from where its stream stands up to the file
// offset to, straight from the stream's buffer; returns the last byte
// copied (-1 for none). A file that ends early ends the copy quietly.
int copy_origfile_bytes(platform::Stream& source, MergeOutput& destination, int64_t to)
{
    int last = -1;
    int64_t left = to - source.tell();
    while (left > 0) {
        platform::poll_break();
        if (source.pos() == source.limit() && !source.refill())
            break;
        const std::size_t avail = source.limit() - source.pos();
        const std::size_t n = static_cast<std::size_t>(left) < avail ? static_cast<std::size_t>(left) : avail;
        const char* from = source.data() + source.pos();
        write_output(destination, from, n);
        last = static_cast<unsigned char>(from[n - 1]);
        source.set_pos(source.pos() + n);
        left -= static_cast<int64_t>(n);
    }
    return last;
}

} // namespace

void seek_origfile_line(OrigfileLines& orig, int line)
{
    orig.next = line;
    orig.stream->seek(orig.ends[static_cast<std::size_t>(line)]);
}

void copy_origfile_lines(OrigfileLines& orig, MergeOutput* destination, int count)
{
    const int last_line = orig.count();
    if (count <= 0 || orig.next >= last_line)
        return;
    const int to = count < last_line - orig.next ? orig.next + count : last_line;
    const int64_t to_offset = orig.ends[static_cast<std::size_t>(to)];
    if (orig.stream->tell() != orig.ends[static_cast<std::size_t>(orig.next)])
        orig.stream->seek(orig.ends[static_cast<std::size_t>(orig.next)]);
    orig.next = to;
    if (!destination) {
        platform::poll_break();
        orig.stream->seek(to_offset);
        return;
    }
    const int last = copy_origfile_bytes(*orig.stream, *destination, to_offset);
    // A line that ends in CR or LF is ended. Only the last counted line can
    // lack its line end where the output goes on: a piece cut from a longer
    // line is followed by the rest of that line.
    destination->line_open = to == last_line && last >= 0 && last != '\n' && last != '\r';
    destination->at_origfile_end = to == last_line;
}

void copy_origfile_rest(OrigfileLines& orig, MergeOutput& out)
{
    if (!out.at_origfile_end || orig.ends.size() < 2)
        return;
    const int last_line = orig.count();
    seek_origfile_line(orig, last_line);
    // The rest follows the last line as it stands in origfile, with no CR LF
    // put between them.
    out.line_open = false;
    copy_origfile_bytes(*orig.stream, out, orig.ends[static_cast<std::size_t>(last_line) + 1]);
    out.at_origfile_end = true;
}

void copy_lines(platform::Stream& source, MergeOutput* destination, int count, std::size_t max_bytes)
{
    while (count > 0) {
        platform::poll_break();
        // The lines that end with an LF inside the source's buffer, each
        // within max_bytes, go out as one run of bytes straight from it.
        const char* buf = source.data();
        const std::size_t from = source.pos();
        const std::size_t lim = source.limit();
        std::size_t at = from;
        int lines = 0;
        while (lines < count && at < lim) {
            const std::size_t avail = lim - at < max_bytes ? lim - at : max_bytes;
            const void* lf = std::memchr(buf + at, '\n', avail);
            if (!lf)
                break;
            at = static_cast<std::size_t>(static_cast<const char*>(lf) - buf) + 1;
            ++lines;
        }
        if (lines > 0) {
            if (destination) {
                write_output(*destination, buf + from, at - from);
                destination->line_open = false;
            }
            source.set_pos(at);
            count -= lines;
            continue;
        }
        // One line the general way: it runs past the buffer, is cut at
        // max_bytes, or is the last line and lacks its LF.
        --count;
        std::size_t n = source.read_line(g_line_a, max_bytes);
        if (n == 0)
            return;
        if (destination) {
            write_output(*destination, g_line_a, n);
            // Only the true last line of a file can lack its LF; a piece cut
            // from a longer line is followed by the rest of that line.
            destination->line_open = g_line_a[n - 1] != '\n' && source.at_end();
        }
    }
}

bool same_inserted_text(platform::Stream& first, platform::Stream& second, int count)
{
    while (count > 0) {
        --count;
        std::size_t na = first.read_line(g_line_a, MAX_DIFF_LINE_BYTES);
        if (na == 0)
            return true;
        std::size_t nb = second.read_line(g_line_b, MAX_DIFF_LINE_BYTES);
        if (nb == 0)
            return true;
        if (na != nb || std::memcmp(g_line_a, g_line_b, na) != 0)
            return false;
    }
    return true;
}

} // namespace merge
