#include "merge/conflict.h"

#include <algorithm>

namespace merge {

namespace {

// At most proximity unchanged origfile lines between the region's end and
// the record. Evaluated in this form, in 32-bit arithmetic, so that no
// proximity or damaged record can overflow it.
bool qualifies(const DiffRecord& r, int region_end, int proximity)
{
    return !r.is_end() && r.base_line - proximity - 1 <= region_end;
}

} // namespace

bool changes_conflict(DiffCursor& cursor1, DiffCursor& cursor2, int& region_start, int& region_length,
                      int proximity)
{
    platform::Stream& s1 = *cursor1.stream;
    platform::Stream& s2 = *cursor2.stream;
    const int64_t at1 = s1.tell();
    const int64_t at2 = s2.tell();

    if (cursor1.record.is_end() || cursor2.record.is_end())
        return false;

    const DiffRecord& r1 = cursor1.record;
    const DiffRecord& r2 = cursor2.record;
    if (r1.base_line == r2.base_line && r1.deleted == r2.deleted && r1.inserted == r2.inserted) {
        if (same_inserted_text(s1, s2, r1.inserted)) {
            s1.seek(at1);
            read_diff_record(cursor2);
            return false;
        }
        s1.seek(at1);
        s2.seek(at2);
    }

    const int start = std::min(r1.base_line, r2.base_line);
    region_start = start;
    int end = start - 1;
    bool joined1 = false, joined2 = false;
    DiffCursor pending1 = cursor1;
    DiffCursor pending2 = cursor2;
    while (!pending1.record.is_end() || !pending2.record.is_end()) {
        const bool q1 = qualifies(pending1.record, end, proximity);
        const bool q2 = qualifies(pending2.record, end, proximity);
        if (!q1 && !q2)
            break;
        bool take1 = q1;
        if (q1 && q2 &&
            pending1.record.base_line + pending1.record.deleted >
                pending2.record.base_line + pending2.record.deleted)
            take1 = false;
        DiffCursor& taken = take1 ? pending1 : pending2;
        (take1 ? joined1 : joined2) = true;
        end = std::max(end, taken.record.base_line + taken.record.deleted - 1);
        copy_lines(*taken.stream, nullptr, taken.record.inserted, MAX_DIFF_LINE_BYTES);
        read_diff_record(taken);
    }
    region_length = end - start + 1;
    s1.seek(at1);
    s2.seek(at2);
    return joined1 && joined2;
}

} // namespace merge
