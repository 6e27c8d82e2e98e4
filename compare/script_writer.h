// The edit script's writer: the settled runs of common lines come in in
// increasing order, and the change in the gap before each run becomes a
// record of the script.
#pragma once

#include "compare/compare_context.h"
#include "lines/edit_script.h"

namespace compare {

struct ScriptWriter {
    lines::EditScript script;
    int prev_end_a = 0;
    int prev_end_b = 0;
};

// A run of n common lines at (a, b): for n >= 1 the change in the gap
// before it is recorded; an empty run counts only at the end of both files,
// where it records the change before the end.
void emit_hunk(ScriptWriter& writer, const LineTables& tables, int a, int b, int n);

} // namespace compare
