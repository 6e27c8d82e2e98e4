#include "compare/diff_writer.h"
#include "platform/run_error.h"

#include <cstdio>

namespace compare {

void write_diff_text(CompareContext& ctx, std::string_view text)
{
    if (text.empty())
        return;
    if (!ctx.diff_stream->write(text.data(), text.size()))
        platform::fatal_error("output failed, disk probably full");
}

void write_diff_line(CompareContext& ctx, std::string_view text)
{
    write_diff_text(ctx, text);
    write_diff_text(ctx, "\r\n");
}

void advance_reader(CompareContext& ctx, int target)
{
    // Lines before the target are passed over by a seek to where the loader
    // saw the target start: a line reads the same from its start offset
    // whatever was read before it, and only the buffers that hold inserted
    // lines are read again.
    if (ctx.reread_count < target - 1) {
        ctx.rereader.seek(ctx.line_ends_b[static_cast<std::size_t>(target - 1)]);
        ctx.reread_count = target - 1;
    }
    if (ctx.reread_count < target) {
        read_normalized_line(ctx.line, LINE_BUFFER_BYTES, ctx.rereader, ctx.classes);
        ++ctx.reread_count;
    }
}

void write_new_lines(CompareContext& ctx, int first, int last)
{
    for (int j = first; j <= last; ++j) {
        advance_reader(ctx, j);
        write_diff_line(ctx, ctx.line);
    }
}

void emit_hunk(CompareContext& ctx, int a, int b, int n)
{
    if (n < 0) {
        ctx.prev_end_a = 0;
        ctx.prev_end_b = 0;
        return;
    }
    if (n == 0 && (a < ctx.n || b < ctx.m))
        return;
    const int deleted = a - ctx.prev_end_a - 1;
    const int inserted = b - ctx.prev_end_b - 1;
    if (deleted != 0 || inserted != 0) {
        char header[40];
        int length = std::snprintf(header, sizeof header, "%d,%d,%d\r\n", ctx.prev_end_a, deleted, inserted);
        write_diff_text(ctx, std::string_view(header, static_cast<std::size_t>(length)));
        write_new_lines(ctx, ctx.prev_end_b + 1, b - 1);
    }
    ctx.prev_end_a = a + n - 1;
    ctx.prev_end_b = b + n - 1;
}

} // namespace compare
