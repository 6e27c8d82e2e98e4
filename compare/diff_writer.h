// The difference-file writer. The file is a list of hunk records
// "base_line,deleted,inserted" (CR LF) each followed by its inserted lines in
// normalised form, then the end record "N,0,0" and the closing line "===".
#pragma once

#include "compare/compare_context.h"
#include "compare/line_reader.h"
#include "platform/stream.h"

#include <memory>
#include <string_view>

namespace compare {

// The writer's state for one comparison: the difference file, the modified
// file read again for the inserted lines, and where the last run ended.
struct DiffWriter {
    std::unique_ptr<platform::Stream> diff_stream; // from create_difference_file
    platform::Stream rereader;
    CharClassTable classes{}; // the reader's, for the lines read again
    int reread_count = 0;     // modified lines read again so far
    int prev_end_a = 0;
    int prev_end_b = 0;
    char line[LINE_BUFFER_BYTES] = {};
};

// n < 0 resets the writer; n >= 1 is a run of common lines, and the change in
// the gap before it is written; n == 0 counts only at the end of both files.
void emit_hunk(DiffWriter& writer, const LineTables& tables, int a, int b, int n);
// Writes modified lines first..last, read again from the modified file.
void write_new_lines(DiffWriter& writer, const LineTables& tables, int first, int last);
// Reads the modified file on until line target is in writer.line.
void advance_reader(DiffWriter& writer, const LineTables& tables, int target);
void write_diff_line(DiffWriter& writer, std::string_view text);
// Throws RunError "output failed, disk probably full" when the write fails.
void write_diff_text(DiffWriter& writer, std::string_view text);

} // namespace compare
