// Conflict detection: which of the changes ahead the merge applies one at a
// time, and which it writes together as a conflict block.
//
// As designed, changes of the two sides with at most the conflict
// proximity of unchanged origfile lines between them conflict, and a block
// grows by every change within the proximity of its changes. Two rules
// keep every side's bytes beyond that:
//  - A line one side respaced (see respaced_lines.h) conflicts with a
//    change of the other side that touches it: a record deleting d lines
//    from line b on touches the lines b - 1 to b + d, whatever the
//    proximity, and a record that both scripts hold alike touches nothing.
//    Two different respacings of one line conflict. The block takes in the
//    respaced lines that its changes of the other side touch, the changes
//    that touch its lines the other side respaced, and, once it conflicts,
//    the lines both sides respaced in it or right after it. A respaced line
//    takes in no neighbour, and the proximity counts only from changes.
//  - The pieces of one long origfile line are one line: changes of the two
//    sides that touch pieces of the same line (delete one, or insert between
//    or next to them) conflict whatever the proximity, a change that deletes
//    a piece or inserts between two takes the whole line into its block,
//    and the proximity then counts from the end of that line. A piece one
//    side respaced counts as that side's change of the piece here.
#pragma once

#include "lines/edit_script.h"
#include "lines/loaded_input.h"
#include "merge/respaced_lines.h"

#include <cstddef>
#include <vector>

namespace merge {

// One side's script as the merge walks it: the pending record, and how many
// more lines the side has than origfile before it.
struct SideCursor {
    const lines::EditScript* script = nullptr;
    const lines::LoadedInput* input = nullptr;
    std::size_t next = 0;
    int delta = 0;
    // While a conflict block is written: the first record behind it.
    std::size_t block_end = 0;

    bool at_end() const { return next >= script->records.size(); }
    const lines::EditRecord& record() const { return script->records[next]; }
    // Takes the pending record as done.
    void advance()
    {
        delta += record().inserted - record().deleted;
        ++next;
    }
};

// What the merge does next, from the origfile lines it has written on.
struct Block {
    enum What {
        NOTHING_LEFT, // no change and no line both sides respaced is ahead
        SAME_CHANGE,  // both pending records are one change: side 2 moves past it, side 1 applies it
        CHANGE,       // the earlier pending change is applied on its own
        CONFLICT,     // origfile lines start .. end - 1 (as records count) are a conflict block
    };
    What what = NOTHING_LEFT;
    int start = 0;
    int end = 0;
    // Per side, the first record behind a conflict block.
    std::size_t records_end[2] = {0, 0};
};

class ConflictTest {
  public:
    // inputs are origfile, file1 and file2; the scripts turn origfile into
    // file1 and file2. All must outlive the test.
    ConflictTest(const lines::LoadedInput* const (&inputs)[3], const lines::EditScript& script1,
                 const lines::EditScript& script2, int proximity);

    // The first thing ahead of position (origfile lines written so far), the
    // cursors holding each side's first record not yet written. A conflict
    // block spans the whole chain that starts at the first item ahead (a
    // change, or a line both sides respaced). It holds every record of
    // either side that starts inside it, and the records that only insert
    // right after its last line where they joined its chain.
    Block next_block(const SideCursor& side1, const SideCursor& side2, int position);

    const RespacedLines& respaced() const { return respaced_; }
    const LinePieces& pieces() const { return pieces_; }

  private:
    friend class BlockScan;
    const lines::EditScript* scripts_[2];
    const lines::LoadedInput* sides_[2];
    int lines_ = 0; // origfile's line count
    int proximity_ = 0;
    LinePieces pieces_;
    RespacedLines respaced_;
    // Per record of each side: the other script holds the same record with
    // the same inserted lines.
    std::vector<bool> alike_[2];
    // The records, per side, of the last chain found to be no conflict.
    // Every chain that starts at a later record of it is a part of it, and
    // no conflict either, so it need not be formed again: a long chain of
    // one side's changes costs one pass, not one a change.
    std::size_t clean_until_[2] = {0, 0};
};

} // namespace merge
