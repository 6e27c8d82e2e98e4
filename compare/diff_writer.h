// The edit script's writer: the settled runs of common lines come in in
// increasing order, and the change in the gap before each run becomes a
// record of the script.
#pragma once

#include "compare/compare_context.h"
#include "lines/edit_script.h"

namespace compare {

struct DiffWriter {
    lines::EditScript script;
    int prev_end_a = 0;
    int prev_end_b = 0;
};

// n < 0 resets the writer; n >= 1 is a run of common lines, and the change in
// the gap before it is recorded; n == 0 counts only at the end of both files.
void emit_hunk(DiffWriter& writer, const LineTables& tables, int a, int b, int n);

} // namespace compare
