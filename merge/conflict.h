// Conflict detection between the pending changes of the two sides.
#pragma once

#include "merge/diff_reader.h"

namespace merge {

// True when the two pending changes lie within the conflict proximity of
// each other; the region (start, length in origfile lines) then spans the
// whole chain of close changes of both sides. An identical change on both
// sides is no conflict: cursor 2 then moves on to its next record and
// cursor 1 keeps the shared change. Otherwise both cursors are left as found.
bool changes_conflict(DiffCursor& cursor1, DiffCursor& cursor2, int& region_start, int& region_length,
                      int proximity);

} // namespace merge
