#include "merge/respaced_lines.h"

#include <algorithm>
#include <iterator>

namespace merge {

namespace {

// An origfile line (as records count) and its partner in a side (from 1).
struct Partnered {
    int line;
    int partner;
};

// The lines a side kept as compared whose partner is not the same bytes,
// in increasing order. Runs of lines that are the same bytes in both files
// are passed over whole.
std::vector<Partnered> differing_partners(const lines::LoadedInput& orig, const lines::LoadedInput& side,
                                          const lines::EditScript& script)
{
    std::vector<Partnered> out;
    int delta = 0;
    int k = 1; // from 1, as the inputs count
    auto stretch = [&](int last) {
        while (k <= last) {
            k += lines::identical_lines(orig, k, side, k + delta, last - k + 1);
            if (k <= last) {
                out.push_back({k - 1, k + delta});
                ++k;
            }
        }
    };
    for (const lines::EditRecord& r : script.records) {
        stretch(r.base_line);
        k = r.base_line + r.deleted + 1;
        delta += r.inserted - r.deleted;
    }
    stretch(orig.count);
    return out;
}

// The values of sorted in first..last: [from, to).
std::pair<std::vector<int>::const_iterator, std::vector<int>::const_iterator>
range_of(const std::vector<int>& sorted, int first, int last)
{
    const auto from = std::lower_bound(sorted.begin(), sorted.end(), first);
    const auto to = std::upper_bound(from, sorted.end(), last);
    return {from, to};
}

} // namespace

class RespacedLinesFinder {
  public:
    static RespacedLines find(const lines::LoadedInput* const (&inputs)[3], const lines::EditScript& script1,
                              const lines::EditScript& script2, const LinePieces& pieces)
    {
        const std::vector<Partnered> one = differing_partners(*inputs[0], *inputs[1], script1);
        const std::vector<Partnered> two = differing_partners(*inputs[0], *inputs[2], script2);
        RespacedLines r;
        std::size_t i = 0, j = 0;
        while (i < one.size() || j < two.size()) {
            if (j == two.size() || (i < one.size() && one[i].line < two[j].line)) {
                r.side_[0].push_back(one[i++].line);
            } else if (i == one.size() || two[j].line < one[i].line) {
                r.side_[1].push_back(two[j++].line);
            } else {
                // Both sides changed the line's bytes: alike, one change and
                // no respacing; otherwise each side respaced it.
                if (inputs[1]->line(one[i].partner) != inputs[2]->line(two[j].partner)) {
                    r.side_[0].push_back(one[i].line);
                    r.side_[1].push_back(one[i].line);
                    r.both_.push_back(one[i].line);
                }
                ++i;
                ++j;
            }
        }
        // One line of the user's file is one line for the conflict test:
        // when each side respaced a piece of it, each took it as a whole.
        std::vector<int> whole;
        for (const LongLine& line : pieces.lines()) {
            if (r.any(0, line.first, line.last) && r.any(1, line.first, line.last))
                for (int k = line.first; k <= line.last; ++k)
                    whole.push_back(k);
        }
        if (!whole.empty()) {
            std::vector<int> merged;
            std::set_union(r.both_.begin(), r.both_.end(), whole.begin(), whole.end(),
                           std::back_inserter(merged));
            r.both_ = std::move(merged);
        }
        return r;
    }
};

bool RespacedLines::any(int side, int first, int last) const
{
    const auto [from, to] = range_of(side_[side], first, last);
    return from != to;
}

int RespacedLines::first_in(int side, int first, int last) const
{
    return *range_of(side_[side], first, last).first;
}

int RespacedLines::last_in(int side, int first, int last) const
{
    return *std::prev(range_of(side_[side], first, last).second);
}

bool RespacedLines::both(int line) const
{
    return std::binary_search(both_.begin(), both_.end(), line);
}

int RespacedLines::next_both(int from) const
{
    const auto at = std::lower_bound(both_.begin(), both_.end(), from);
    return at == both_.end() ? -1 : *at;
}

LinePieces::LinePieces(const lines::LoadedInput& orig)
{
    // A line without a line end that is not the file's true last line goes
    // on as the next line: it was cut at the column limit.
    int first = -1;
    for (int k = 1; k <= orig.count; ++k) {
        const bool goes_on = lines::line_end_of(orig.line(k)).empty() && !orig.ends_file(k);
        if (goes_on && first < 0)
            first = k - 1;
        if (!goes_on && first >= 0) {
            lines_.push_back({first, k - 1});
            first = -1;
        }
    }
    // A piece that the uncounted rest of the file follows stays a line of
    // its own: nothing else of its line is a line as compared.
    if (first >= 0 && first < orig.count - 1)
        lines_.push_back({first, orig.count - 1});
}

int LinePieces::find(int k) const
{
    const auto at =
        std::partition_point(lines_.begin(), lines_.end(), [k](const LongLine& l) { return l.last < k; });
    return at != lines_.end() && at->first <= k ? static_cast<int>(at - lines_.begin()) : -1;
}

void LinePieces::within(int first, int last, int& from, int& to) const
{
    const auto begin = std::partition_point(lines_.begin(), lines_.end(),
                                            [first](const LongLine& l) { return l.last < first; });
    const auto end =
        std::partition_point(begin, lines_.end(), [last](const LongLine& l) { return l.first <= last; });
    from = static_cast<int>(begin - lines_.begin());
    to = static_cast<int>(end - lines_.begin());
}

RespacedLines find_respaced_lines(const lines::LoadedInput* const (&inputs)[3],
                                  const lines::EditScript& script1, const lines::EditScript& script2,
                                  const LinePieces& pieces)
{
    return RespacedLinesFinder::find(inputs, script1, script2, pieces);
}

} // namespace merge
