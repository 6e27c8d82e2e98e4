/*
 * Turns an edit script into the text of a difference file and reads such text back. Both writers
 * run the same generator and differ only in where its pieces go, a string or a stream, so their
 * bytes agree. The reader relies on the counts in each header to know how many lines follow, and
 * on an all-zero pair of counts to know where the records end.
 */
#include "lines/edit_script.h"

#include "platform/run_error.h"

#include <cstdio>

namespace lines {

namespace {

void append_header(std::string& text, int base_line, int deleted, int inserted)
{
    // Three ints of at most 11 characters, two commas, CR LF and the terminator need 38 bytes, so
    // the header is never cut.
    char header[40];
    const int length = std::snprintf(header, sizeof header, "%d,%d,%d\r\n", base_line, deleted, inserted);
    text.append(header, static_cast<std::size_t>(length));
}

bool parse_number(const std::string& line, std::size_t& at, int& value)
{
    std::size_t start = at;
    if (at < line.size() && line[at] == '-')
        ++at;
    const std::size_t digits = at;
    long long v = 0;
    // Stopping after six digits keeps v small; a seventh digit stays unread and fails the caller's
    // test for a comma or the line's end.
    while (at < line.size() && line[at] >= '0' && line[at] <= '9' && at - digits < 6)
        v = v * 10 + (line[at++] - '0');
    if (at == digits || v > 32767)
        return false;
    value = static_cast<int>(line[start] == '-' ? -v : v);
    return true;
}

bool parse_header(const std::string& line, int& base_line, int& deleted, int& inserted)
{
    std::size_t at = 0;
    return parse_number(line, at, base_line) && at < line.size() && line[at++] == ',' &&
           parse_number(line, at, deleted) && at < line.size() && line[at++] == ',' &&
           parse_number(line, at, inserted) && at == line.size();
}

} // namespace

namespace {

// Hands the difference file's text to put a record (or a line) at a time,
// so that the whole text is never held at once.
template <typename Put> void put_difference_file(const EditScript& script, const LoadedInput& modified, Put put)
{
    std::string piece;
    for (const EditRecord& r : script.records) {
        piece.clear();
        append_header(piece, r.base_line, r.deleted, r.inserted);
        put(piece);
        for (int j = r.first_inserted; j < r.first_inserted + r.inserted; ++j) {
            piece = modified.normalized(j);
            piece += "\r\n";
            put(piece);
        }
    }
    piece.clear();
    // A record with both counts zero would read back as this one, which is why scripts must hold
    // no empty record.
    append_header(piece, script.origfile_lines, 0, 0);
    piece += "===\r\n";
    put(piece);
}

} // namespace

std::string difference_file_text(const EditScript& script, const LoadedInput& modified)
{
    std::string text;
    put_difference_file(script, modified, [&](const std::string& piece) { text += piece; });
    return text;
}

void write_difference_file(platform::Stream& diff, const EditScript& script, const LoadedInput& modified)
{
    put_difference_file(script, modified, [&](const std::string& piece) {
        // Earlier pieces may already be in the stream when a write fails.
        if (!diff.write(piece.data(), piece.size()))
            platform::fatal_error("output failed, disk probably full");
    });
}

bool parse_difference_file(const std::string& text, EditScript& script, std::vector<std::string>& inserted)
{
    script = EditScript{};
    inserted.clear();
    std::size_t at = 0;
    auto next_line = [&](std::string& line) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            return false;
        line.assign(text, at, end - at);
        at = end + 2;
        return true;
    };
    std::string line;
    for (;;) {
        EditRecord r;
        if (!next_line(line) || !parse_header(line, r.base_line, r.deleted, r.inserted))
            return false;
        if (r.deleted == 0 && r.inserted == 0) {
            script.origfile_lines = r.base_line;
            // Text after the closing line makes the whole file invalid.
            return next_line(line) && line == "===" && at == text.size();
        }
        // With three lines read so far, the next record starts at 4, even if it inserts nothing.
        r.first_inserted = static_cast<int>(inserted.size()) + 1;
        // Taken by count, an inserted line that reads "===" or like a header stays content.
        for (int k = 0; k < r.inserted; ++k) {
            if (!next_line(line))
                return false;
            inserted.push_back(line);
        }
        script.records.push_back(r);
    }
}

} // namespace lines
