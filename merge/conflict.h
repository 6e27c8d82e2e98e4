// Conflict detection between the pending changes of the two sides.
#pragma once

#include "lines/edit_script.h"
#include "lines/loaded_input.h"

#include <cstddef>

namespace merge {

// One side's script as the merge walks it: the pending record, and how many
// more lines the side has than origfile before it.
struct SideCursor {
    const lines::EditScript* script = nullptr;
    const lines::LoadedInput* input = nullptr;
    std::size_t next = 0;
    int delta = 0;

    bool at_end() const { return next >= script->records.size(); }
    const lines::EditRecord& record() const { return script->records[next]; }
    // Takes the pending record as done.
    void advance()
    {
        delta += record().inserted - record().deleted;
        ++next;
    }
};

// True when the two pending changes lie within the conflict proximity of
// each other; the region (start, length in origfile lines) then spans the
// whole chain of close changes of both sides. The same change on both sides
// (the same lines replaced by lines that read the same) is no conflict:
// side 2 then moves past it and side 1 keeps it. Otherwise both cursors are
// left as found.
bool changes_conflict(SideCursor& side1, SideCursor& side2, int& region_start, int& region_length,
                      int proximity);

} // namespace merge
