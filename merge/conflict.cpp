/*
 * Decides whether the next changes of two sides form one conflict region. Identical changes are
 * settled first by moving side 2 on; otherwise a region grows from the earlier change, absorbing
 * records of either side while they lie close enough. That growth moves only local indexes, so the
 * caller must still advance both cursors past the region.
 */
#include "merge/conflict.h"

#include <algorithm>

namespace merge {

namespace {

// At most proximity unchanged origfile lines between the region's end and
// the record. Evaluated in this form, in 32-bit arithmetic, so that no
// proximity can overflow it.
bool qualifies(const lines::EditScript& script, std::size_t at, int region_end, int proximity)
{
    // With region_end 11 and proximity 0, a record at base_line 12 gives 11 <= 11 and joins; one
    // at 13 does not.
    return at < script.records.size() && script.records[at].base_line - proximity - 1 <= region_end;
}

bool same_change(const SideCursor& side1, const SideCursor& side2)
{
    const lines::EditRecord& r1 = side1.record();
    const lines::EditRecord& r2 = side2.record();
    if (r1.base_line != r2.base_line || r1.deleted != r2.deleted || r1.inserted != r2.inserted)
        return false;
    for (int k = 0; k < r1.inserted; ++k)
        if (!lines::same_line(*side1.input, r1.first_inserted + k, *side2.input, r2.first_inserted + k))
            return false;
    return true;
}

} // namespace

bool changes_conflict(SideCursor& side1, SideCursor& side2, int& region_start, int& region_length,
                      int proximity)
{
    if (side1.at_end() || side2.at_end())
        return false;
    if (same_change(side1, side2)) {
        side2.advance();
        return false;
    }

    const lines::EditScript& s1 = *side1.script;
    const lines::EditScript& s2 = *side2.script;
    const int start = std::min(side1.record().base_line, side2.record().base_line);
    region_start = start;
    // The region starts empty, so with a proximity of 0 or more the record at start qualifies at
    // once.
    int end = start - 1;
    bool joined1 = false, joined2 = false;
    std::size_t pending1 = side1.next;
    std::size_t pending2 = side2.next;
    for (;;) {
        const bool q1 = qualifies(s1, pending1, end, proximity);
        const bool q2 = qualifies(s2, pending2, end, proximity);
        if (!q1 && !q2)
            break;
        bool take1 = q1;
        if (q1 && q2) {
            const lines::EditRecord& r1 = s1.records[pending1];
            const lines::EditRecord& r2 = s2.records[pending2];
            // The record that ends first is taken first, side 1 on a tie; end never shrinks, so
            // the order does not alter the final region.
            if (r1.base_line + r1.deleted > r2.base_line + r2.deleted)
                take1 = false;
        }
        const lines::EditRecord& taken = take1 ? s1.records[pending1++] : s2.records[pending2++];
        (take1 ? joined1 : joined2) = true;
        end = std::max(end, taken.base_line + taken.deleted - 1);
    }
    region_length = end - start + 1;
    // A chain from one side alone is no conflict, although both region outputs are already set.
    return joined1 && joined2;
}

} // namespace merge
