#include "propose/token_merge.h"

#include <vector>

namespace propose {

namespace {

// One side's records as the merge walks them, and how many more tokens the
// side has than orig before the pending one.
struct Side {
    const lines::LoadedInput& input;
    const std::vector<lines::EditRecord>& records;
    std::size_t next = 0;
    int delta = 0;

    bool at_end() const { return next >= records.size(); }
    const lines::EditRecord& record() const { return records[next]; }
    std::string_view inserted() const
    {
        const lines::EditRecord& r = record();
        return input.raw(r.first_inserted, r.first_inserted + r.inserted - 1);
    }
    void advance()
    {
        delta += record().inserted - record().deleted;
        ++next;
    }
};

// A change spans the gaps base_line .. base_line + deleted between tokens;
// two changes whose spans share a gap overlap or touch.
bool touch(const lines::EditRecord& x, const lines::EditRecord& y)
{
    return x.base_line <= y.base_line + y.deleted && y.base_line <= x.base_line + x.deleted;
}

// orig's tokens from + 1 .. upto, which both sides kept; false when a
// side's partner token is not the same bytes (a pair the hash alone made).
bool copy_kept(const lines::LoadedInput& orig, const Side& one, const Side& two, int from, int upto,
               std::string& out)
{
    for (int k = from + 1; k <= upto; ++k) {
        const std::string_view token = orig.line(k);
        if (one.input.line(k + one.delta) != token || two.input.line(k + two.delta) != token)
            return false;
        out += token;
    }
    return true;
}

} // namespace

std::optional<std::string> merge_tokens(const lines::LoadedInput& orig, const lines::LoadedInput& one,
                                        const lines::EditScript& script1, const lines::LoadedInput& two,
                                        const lines::EditScript& script2)
{
    Side side1{one, script1.records};
    Side side2{two, script2.records};
    std::string out;
    int position = 0; // orig tokens written or passed over
    while (!side1.at_end() || !side2.at_end()) {
        Side* take = side1.at_end() ? &side2 : &side1;
        bool same_change = false;
        if (!side1.at_end() && !side2.at_end()) {
            const lines::EditRecord& r1 = side1.record();
            const lines::EditRecord& r2 = side2.record();
            if (touch(r1, r2)) {
                if (r1.base_line != r2.base_line || r1.deleted != r2.deleted ||
                    side1.inserted() != side2.inserted())
                    return std::nullopt;
                same_change = true; // written once, from side 1
            } else if (r2.base_line < r1.base_line) {
                take = &side2;
            }
        }
        const lines::EditRecord& r = take->record();
        if (!copy_kept(orig, side1, side2, position, r.base_line, out))
            return std::nullopt;
        out += take->inserted();
        position = r.base_line + r.deleted;
        take->advance();
        if (same_change)
            side2.advance();
    }
    if (!copy_kept(orig, side1, side2, position, orig.count, out))
        return std::nullopt;
    return out;
}

} // namespace propose
