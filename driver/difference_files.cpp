/*
 * Turns an edit script into the text of a difference file, either as one string or written to a
 * stream. Both ways go through put_difference_file, so they yield the same bytes.
 */
#include "driver/difference_files.h"

#include "platform/run_error.h"

#include <cstdio>

namespace driver {

namespace {

void append_header(std::string& text, int base_line, int deleted, int inserted)
{
    // Three 32-bit numbers of up to 11 characters, two commas, CR LF and the terminator need 38
    // bytes, so the text is not cut short.
    char header[40];
    const int length = std::snprintf(header, sizeof header, "%d,%d,%d\r\n", base_line, deleted, inserted);
    text.append(header, static_cast<std::size_t>(length));
}

// Hands the difference file's text to put a record (or a line) at a time,
// so that the whole text is never held at once.
template <typename Put>
void put_difference_file(const lines::EditScript& script, const lines::LoadedInput& modified, Put put)
{
    std::string piece;
    for (const lines::EditRecord& r : script.records) {
        piece.clear();
        append_header(piece, r.base_line, r.deleted, r.inserted);
        put(piece);
        // A record with base_line 10, deleted 2 and inserted 1 gives "10,2,1" and one line of
        // text; a pure deletion gives the header alone.
        for (int j = r.first_inserted; j < r.first_inserted + r.inserted; ++j) {
            piece = modified.normalized(j);
            piece += "\r\n";
            put(piece);
        }
    }
    // The closing record is written even for an empty script: 120 lines in origfile give "120,0,0"
    // and then "===".
    piece.clear();
    append_header(piece, script.origfile_lines, 0, 0);
    piece += "===\r\n";
    put(piece);
}

} // namespace

std::unique_ptr<platform::Stream> create_difference_file(const std::string& path)
{
    auto diff = std::make_unique<platform::Stream>();
    if (!diff->create_exclusive(path))
        platform::raise_run_error("couldn't create difference file %s", path.c_str());
    return diff;
}

std::string difference_file_text(const lines::EditScript& script, const lines::LoadedInput& modified)
{
    std::string text;
    put_difference_file(script, modified, [&](const std::string& piece) { text += piece; });
    return text;
}

void write_difference_file(platform::Stream& diff, const lines::EditScript& script,
                           const lines::LoadedInput& modified)
{
    // The first failed write throws, so no later piece is tried; closing diff is left to the
    // caller.
    put_difference_file(script, modified, [&](const std::string& piece) {
        if (!diff.write(piece.data(), piece.size()))
            platform::raise_run_error("output failed, disk probably full");
    });
}

} // namespace driver
