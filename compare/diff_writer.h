// The difference-file writer. The file is a list of hunk records
// "base_line,deleted,inserted" (CR LF) each followed by its inserted lines in
// normalised form, then the end record "N,0,0" and the closing line "===".
#pragma once

#include "compare/compare_context.h"

#include <string_view>

namespace compare {

// n < 0 resets the writer; n >= 1 is a run of common lines, and the change in
// the gap before it is written; n == 0 counts only at the end of both files.
void emit_hunk(CompareContext& ctx, int a, int b, int n);
// Writes modified lines first..last, read again from the modified file.
void write_new_lines(CompareContext& ctx, int first, int last);
// Reads the modified file on until line target is in ctx.line.
void advance_reader(CompareContext& ctx, int target);
void write_diff_line(CompareContext& ctx, std::string_view text);
// Ends the run with "output failed, disk probably full" when the write fails.
void write_diff_text(CompareContext& ctx, std::string_view text);

} // namespace compare
