#include "merge/conflict.h"

#include <algorithm>
#include <climits>

namespace merge {

namespace {

bool same_record(const lines::EditRecord& r1, const lines::LoadedInput& one, const lines::EditRecord& r2,
                 const lines::LoadedInput& two)
{
    if (r1.base_line != r2.base_line || r1.deleted != r2.deleted || r1.inserted != r2.inserted)
        return false;
    for (int k = 0; k < r1.inserted; ++k)
        if (!lines::same_line(one, r1.first_inserted + k, two, r2.first_inserted + k))
            return false;
    return true;
}

} // namespace

ConflictTest::ConflictTest(const lines::LoadedInput* const (&inputs)[3], const lines::EditScript& script1,
                           const lines::EditScript& script2, int proximity)
    : scripts_{&script1, &script2}, sides_{inputs[1], inputs[2]}, lines_(inputs[0]->count),
      proximity_(proximity), pieces_(*inputs[0]),
      respaced_(find_respaced_lines(inputs, script1, script2, pieces_))
{
    const std::vector<lines::EditRecord>& one = script1.records;
    const std::vector<lines::EditRecord>& two = script2.records;
    alike_[0].assign(one.size(), false);
    alike_[1].assign(two.size(), false);
    std::size_t i = 0, j = 0;
    while (i < one.size() && j < two.size()) {
        if (one[i].base_line < two[j].base_line) {
            ++i;
        } else if (two[j].base_line < one[i].base_line) {
            ++j;
        } else {
            alike_[0][i] = alike_[1][j] = same_record(one[i], *inputs[1], two[j], *inputs[2]);
            ++i;
            ++j;
        }
    }
}

// The growth of one block: the lines it spans, the end of its changes from
// which the proximity counts, and which side's records have joined.
class BlockScan {
  public:
    BlockScan(const ConflictTest& test, const SideCursor& side1, const SideCursor& side2, int position)
        : test_(test), position_(position), pending_{side1.next, side2.next}
    {
    }

    // A line both sides respaced, ahead of every pending record: a conflict
    // by itself.
    Block from_line(int k)
    {
        start_ = k;
        end_ = k + 1;
        touches_respaced_ = true;
        settle();
        return result();
    }

    // The earlier pending record (side 1's on a tie) and the chain from it.
    Block from_records()
    {
        const int side = pending(0) && (!pending(1) || record(0).base_line <= record(1).base_line) ? 0 : 1;
        start_ = end_ = record(side).base_line;
        join(side);
        settle();
        return result();
    }

  private:
    bool pending(int side) const { return pending_[side] < test_.scripts_[side]->records.size(); }
    const lines::EditRecord& record(int side) const { return test_.scripts_[side]->records[pending_[side]]; }
    bool alike(int side) const { return test_.alike_[side][pending_[side]]; }
    bool conflict() const { return touches_respaced_ || (joined_[0] && joined_[1]); }

    void take(int first, int end)
    {
        start_ = std::min(start_, first);
        end_ = std::max(end_, end);
    }

    // The long lines the pending record touches: it deletes a piece of
    // them, or its inserted lines stand between or next to their pieces.
    // Inserted lines stand between the lines before and after the deleted
    // ones, so they touch a long line that ends right before or begins right
    // after those; a record that only deletes touches what it deletes.
    void touched_long_lines(int side, int& from, int& to) const
    {
        const lines::EditRecord& r = record(side);
        if (r.inserted > 0)
            test_.pieces_.within(r.base_line - 1, r.base_line + r.deleted, from, to);
        else
            test_.pieces_.within(r.base_line, r.base_line + r.deleted - 1, from, to);
    }

    // The record deletes a piece of the long line, or inserts between two.
    static bool holds(const lines::EditRecord& r, const LongLine& line)
    {
        if (r.deleted > 0)
            return r.base_line <= line.last && r.base_line + r.deleted - 1 >= line.first;
        return line.first < r.base_line && r.base_line <= line.last;
    }

    static bool has(const std::vector<int>& sorted, int long_line)
    {
        return std::binary_search(sorted.begin(), sorted.end(), long_line);
    }

    // The pending record and a change of the other side that has joined touch
    // pieces of the long line, one of them holding a piece.
    bool meets_other_side(int side, int l) const
    {
        const LongLine& line = test_.pieces_.lines()[static_cast<std::size_t>(l)];
        return has(held_[1 - side], l) || (holds(record(side), line) && has(touched_[1 - side], l));
    }

    // The other side respaced a piece of the long line that lies in the block.
    bool respaced_in_block(int side, const LongLine& line) const
    {
        const int first = std::max(line.first, start_);
        const int last = std::min(line.last, end_ - 1);
        return first <= last && test_.respaced_.any(1 - side, first, last);
    }

    bool can_join(int side) const
    {
        if (!pending(side))
            return false;
        const lines::EditRecord& r = record(side);
        if (any_change_ && r.base_line - test_.proximity_ - 1 <= change_end_)
            return true;
        // A record that starts inside the block is written in it.
        if (r.base_line < end_)
            return true;
        if (alike(side))
            return false;
        const int first = std::max(r.base_line - 1, start_);
        const int last = std::min(r.base_line + r.deleted, end_ - 1);
        if (first <= last && test_.respaced_.any(1 - side, first, last))
            return true;
        int from = 0, to = 0;
        touched_long_lines(side, from, to);
        for (int l = from; l < to; ++l)
            if (meets_other_side(side, l) || respaced_in_block(side, test_.pieces_.lines()[l]))
                return true;
        return false;
    }

    // Takes the pending record into the block. One of the chain counts for
    // the proximity; one that is only written inside the block (an insertion
    // right after its last line that nothing else brought in) does not.
    void join(int side, bool in_chain = true)
    {
        const lines::EditRecord& r = record(side);
        const int change_end = r.base_line + r.deleted - 1;
        take(r.base_line, r.base_line + r.deleted);
        if (in_chain) {
            change_end_ = any_change_ ? std::max(change_end_, change_end) : change_end;
            any_change_ = true;
        }
        joined_[side] = true;

        // A block that holds a piece of a long line holds the whole line,
        // and the proximity counts from its end.
        const LinePieces& pieces = test_.pieces_;
        auto take_whole = [&](int l) {
            const LongLine& line = pieces.lines()[static_cast<std::size_t>(l)];
            take(line.first, line.last + 1);
            if (in_chain)
                change_end_ = std::max(change_end_, line.last);
        };
        if (r.deleted > 0) {
            for (int k : {r.base_line, change_end})
                if (const int l = pieces.find(k); l >= 0)
                    take_whole(l);
        } else if (const int l = pieces.find(r.base_line); l >= 0 && pieces.find(r.base_line - 1) == l) {
            take_whole(l);
        }

        if (!alike(side)) {
            // The lines of the other side's respacing that the change touches.
            const int first = r.base_line - 1;
            const int last = r.base_line + r.deleted;
            if (test_.respaced_.any(1 - side, first, last)) {
                touches_respaced_ = true;
                take(test_.respaced_.first_in(1 - side, first, last),
                     test_.respaced_.last_in(1 - side, first, last) + 1);
            }
            int from = 0, to = 0;
            touched_long_lines(side, from, to);
            for (int l = from; l < to; ++l) {
                const LongLine& line = pieces.lines()[static_cast<std::size_t>(l)];
                // A piece the other side respaced is its change of that piece.
                if (meets_other_side(side, l) || test_.respaced_.any(1 - side, line.first, line.last)) {
                    touches_respaced_ = true;
                    take_whole(l);
                }
                for (std::vector<int>* list : {&touched_[side], holds(r, line) ? &held_[side] : nullptr})
                    if (list && (list->empty() || list->back() < l))
                        list->push_back(l);
            }
        }
        ++pending_[side];
    }

    // Joins whatever reaches the block until nothing more does. A record
    // that only inserts right after the last line of a conflict block is
    // written inside it, as the block's writer takes it: the respaced lines
    // it touches come with it, but the proximity does not count from it.
    void settle()
    {
        for (bool grew = true; grew;) {
            grew = false;
            for (int side : {0, 1}) {
                while (can_join(side)) {
                    join(side);
                    grew = true;
                }
            }
            if (!conflict())
                continue;
            while (end_ < test_.lines_ && test_.respaced_.both(end_)) {
                ++end_;
                grew = true;
            }
            for (int side : {0, 1}) {
                if (pending(side) && record(side).base_line == end_ && record(side).deleted == 0) {
                    join(side, false);
                    grew = true;
                }
            }
        }
    }

    Block result() const
    {
        Block block;
        block.what = conflict() ? Block::CONFLICT : Block::CHANGE;
        // Lines already written stay written; only a long line that the
        // merge began before the block can reach back to them.
        block.start = std::max(start_, position_);
        block.end = std::max(end_, block.start);
        block.records_end[0] = pending_[0];
        block.records_end[1] = pending_[1];
        return block;
    }

    const ConflictTest& test_;
    const int position_;
    std::size_t pending_[2];
    int start_ = 0;
    int end_ = 0;
    int change_end_ = 0; // the last origfile line of the changes, from which the proximity counts
    bool any_change_ = false;
    bool joined_[2] = {false, false};
    bool touches_respaced_ = false; // a conflict by a respacing or inside one long line
    // The long lines that each side's changes touch, and those of them in
    // which they hold a piece, increasing.
    std::vector<int> touched_[2];
    std::vector<int> held_[2];
};

Block ConflictTest::next_block(const SideCursor& side1, const SideCursor& side2, int position)
{
    const int both = respaced_.next_both(position);
    const int first_record = std::min(side1.at_end() ? INT_MAX : side1.record().base_line,
                                      side2.at_end() ? INT_MAX : side2.record().base_line);
    if (both >= 0 && both < first_record) {
        clean_until_[0] = clean_until_[1] = 0;
        return BlockScan(*this, side1, side2, position).from_line(both);
    }
    if (first_record == INT_MAX)
        return Block{};
    if (!side1.at_end() && !side2.at_end() && alike_[0][side1.next] &&
        side1.record().base_line == side2.record().base_line)
        return Block{Block::SAME_CHANGE};
    const bool first_is_1 =
        !side1.at_end() && (side2.at_end() || side1.record().base_line <= side2.record().base_line);
    if ((first_is_1 ? side1.next < clean_until_[0] : side2.next < clean_until_[1]))
        return Block{Block::CHANGE};
    const Block block = BlockScan(*this, side1, side2, position).from_records();
    const bool clean = block.what == Block::CHANGE;
    clean_until_[0] = clean ? block.records_end[0] : 0;
    clean_until_[1] = clean ? block.records_end[1] : 0;
    return block;
}

} // namespace merge
