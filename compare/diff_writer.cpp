#include "compare/diff_writer.h"

#include "platform/run_error.h"

#include <cstdio>

namespace compare {

void write_diff_text(DiffWriter& writer, std::string_view text)
{
    if (text.empty())
        return;
    if (!writer.diff_stream->write(text.data(), text.size()))
        platform::fatal_error("output failed, disk probably full");
}

void write_diff_line(DiffWriter& writer, std::string_view text)
{
    write_diff_text(writer, text);
    write_diff_text(writer, "\r\n");
}

void advance_reader(DiffWriter& writer, const LineTables& tables, int target)
{
    // Lines before the target are passed over by a seek to where the loader
    // saw the target start: a line reads the same from its start offset
    // whatever was read before it, and only the buffers that hold inserted
    // lines are read again.
    if (writer.reread_count < target - 1) {
        writer.rereader.seek(tables.line_ends_b[static_cast<std::size_t>(target - 1)]);
        writer.reread_count = target - 1;
    }
    if (writer.reread_count < target) {
        read_normalized_line(writer.line, LINE_BUFFER_BYTES, writer.rereader, writer.classes);
        ++writer.reread_count;
    }
}

void write_new_lines(DiffWriter& writer, const LineTables& tables, int first, int last)
{
    for (int j = first; j <= last; ++j) {
        advance_reader(writer, tables, j);
        write_diff_line(writer, writer.line);
    }
}

void emit_hunk(DiffWriter& writer, const LineTables& tables, int a, int b, int n)
{
    if (n < 0) {
        writer.prev_end_a = 0;
        writer.prev_end_b = 0;
        return;
    }
    if (n == 0 && (a < tables.n || b < tables.m))
        return;
    const int deleted = a - writer.prev_end_a - 1;
    const int inserted = b - writer.prev_end_b - 1;
    if (deleted != 0 || inserted != 0) {
        char header[40];
        int length =
            std::snprintf(header, sizeof header, "%d,%d,%d\r\n", writer.prev_end_a, deleted, inserted);
        write_diff_text(writer, std::string_view(header, static_cast<std::size_t>(length)));
        write_new_lines(writer, tables, writer.prev_end_b + 1, b - 1);
    }
    writer.prev_end_a = a + n - 1;
    writer.prev_end_b = b + n - 1;
}

} // namespace compare
