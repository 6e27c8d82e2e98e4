// The origfile lines a side changed only in blanks or line ends, and the
// long lines that the comparison cut into pieces: what the conflict test
// needs to know of the three files beyond the two scripts.
//
// Lines are compared normalised, so a line whose partner differs from it
// only in tabs, trailing blanks or its line end is common to origfile and
// that side. The merge writes such a line with the side's bytes; where the
// other side changes something next to it, that change would lose the
// respacing or set two styles side by side, so the conflict test counts the
// respacing as a change of the line.
#pragma once

#include "lines/edit_script.h"
#include "lines/loaded_input.h"

#include <vector>

namespace merge {

// Line numbers here count as records do: origfile line k + 1 is line k.
class RespacedLines {
  public:
    // Lines whose partner in that side (0: file1, 1: file2) differs from
    // them in bytes while the other side has no partner of the same bytes
    // (two sides that respaced a line alike made one change).
    const std::vector<int>& of_side(int side) const { return side_[side]; }
    // Lines that both sides respaced, differently. A line cut into pieces
    // counts as one line: when each side respaced a piece of it, every
    // piece is here.
    const std::vector<int>& of_both() const { return both_; }

    // Whether the side respaced a line in first..last, and the first and
    // last such line.
    bool any(int side, int first, int last) const;
    int first_in(int side, int first, int last) const;
    int last_in(int side, int first, int last) const;
    bool both(int line) const;
    // The first line at or after from that both sides respaced, or -1.
    int next_both(int from) const;

  private:
    friend class RespacedLinesFinder;
    std::vector<int> side_[2];
    std::vector<int> both_;
};

// One origfile line that the comparison cut into pieces of MAX_LINE_CHARS
// columns: its pieces are the lines first..last (as records count).
struct LongLine {
    int first = 0;
    int last = 0;
};

class LinePieces {
  public:
    explicit LinePieces(const lines::LoadedInput& orig);
    // The long lines in increasing order.
    const std::vector<LongLine>& lines() const { return lines_; }
    // The index of the long line that line k is a piece of, or -1.
    int find(int k) const;
    // The indexes of the long lines with a piece in first..last: [from, to),
    // empty when there is none.
    void within(int first, int last, int& from, int& to) const;

  private:
    std::vector<LongLine> lines_;
};

// The lines each side respaced, from the inputs (origfile, file1, file2) and
// the scripts that turn origfile into file1 and file2.
RespacedLines find_respaced_lines(const lines::LoadedInput* const (&inputs)[3],
                                  const lines::EditScript& script1, const lines::EditScript& script2,
                                  const LinePieces& pieces);

} // namespace merge
