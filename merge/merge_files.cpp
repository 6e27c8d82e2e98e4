#include "merge/merge_files.h"

#include "merge/conflict.h"
#include "merge/conflict_styles.h"

#include <algorithm>
#include <vector>

namespace merge {

namespace {

// The partner lines of one side's origfile lines, taken in increasing
// order, from its script: the side's line that origfile line k is common
// with, or 0 for a line the side deleted.
class Partners {
  public:
    explicit Partners(const lines::EditScript& script) : records_(script.records) {}

    int of(int k)
    {
        move_to(k);
        if (next_ < records_.size() && k > records_[next_].base_line)
            return 0;
        return k + delta_;
    }
    // The last origfile line, from a line k that the side kept on, up to
    // which the side's partners follow one another (at most n).
    int stretch_end(int k, int n)
    {
        move_to(k);
        return next_ < records_.size() && records_[next_].base_line < n ? records_[next_].base_line : n;
    }

  private:
    // Passes the records that end before line k.
    void move_to(int k)
    {
        if (k < last_) {
            next_ = 0;
            delta_ = 0;
        }
        last_ = k;
        while (next_ < records_.size() && records_[next_].base_line + records_[next_].deleted < k) {
            delta_ += records_[next_].inserted - records_[next_].deleted;
            ++next_;
        }
    }

    const std::vector<lines::EditRecord>& records_;
    std::size_t next_ = 0;
    int delta_ = 0; // lines the side has more than origfile before records_[next_]
    int last_ = 0;
};

struct MergeState {
    const MergeInputs& job;
    const MergeOptions& options;
    MergeOutput out;
    SideCursor side1;
    SideCursor side2;
    Partners partners1;
    Partners partners2;
    int position = 0; // origfile lines written or passed over
    std::vector<ConflictBlock> blocks{};
};

// origfile lines up to upto that both sides kept. Where the partners of a
// stretch of such lines follow one another in both sides, the lines that
// are the same bytes in all three files are written as one run of
// origfile's, and only the others one at a time.
void copy_shared(MergeState& m, int upto)
{
    const lines::LoadedInput& orig = *m.job.origfile_input;
    const lines::LoadedInput& one = *m.job.file1_input;
    const lines::LoadedInput& two = *m.job.file2_input;
    int k = m.position + 1;
    while (k <= upto) {
        const int p1 = m.partners1.of(k);
        const int p2 = m.partners2.of(k);
        if (p1 <= 0 || p2 <= 0) {
            m.out.copy_lines(ORIGFILE_INPUT, k, k);
            ++k;
            continue;
        }
        const int last =
            std::min({upto, m.partners1.stretch_end(k, orig.count), m.partners2.stretch_end(k, orig.count)});
        // Over the stretch k .. last the sides' partners are k + delta1 and k + delta2.
        const int delta1 = p1 - k;
        const int delta2 = p2 - k;
        while (k <= last) {
            int same = lines::identical_lines(orig, k, one, k + delta1, last - k + 1);
            if (same > 0)
                same = lines::identical_lines(orig, k, two, k + delta2, same);
            if (same > 0) {
                m.out.copy_identical_lines(k, k + delta1, k + delta2, same);
                k += same;
            }
            if (k <= last) {
                m.out.copy_shared_line(k, k + delta1, k + delta2);
                ++k;
            }
        }
    }
    if (upto > m.position)
        m.position = upto;
}

void apply_change(MergeState& m, SideCursor& side, InputIndex file)
{
    const lines::EditRecord& r = side.record();
    copy_shared(m, r.base_line);
    m.position = r.base_line + r.deleted;
    m.out.copy_lines(file, r.first_inserted, r.first_inserted + r.inserted - 1);
    side.advance();
}

// The side's lines that stand for origfile lines start + 1 .. end (with the
// lines it inserts right after line end): first..last of the side's file.
// The side's cursor moves past the records of the region.
void side_region(SideCursor& side, int start, int end, int& first, int& last)
{
    first = start + side.delta + 1;
    while (side.next < side.block_end)
        side.advance();
    last = end + side.delta;
}

const std::string* replacement_for(const MergeOptions& options, std::size_t block)
{
    if (!options.replacements || block >= options.replacements->size() || !(*options.replacements)[block])
        return nullptr;
    return &*(*options.replacements)[block];
}

void write_conflict_block(MergeState& m, int start, int length)
{
    const MergeInputs& job = m.job;
    copy_shared(m, start);
    const int end = start + length;
    int first1, last1, first2, last2;
    side_region(m.side1, start, end, first1, last1);
    side_region(m.side2, start, end, first2, last2);
    m.blocks.push_back({start + 1, end, first1, last1, first2, last2});
    if (const std::string* replacement = replacement_for(m.options, m.blocks.size() - 1)) {
        m.out.write_replacement(*replacement);
        m.position = end;
        return;
    }
    // All four markers end in the output's line end as the block begins.
    const std::string_view line_end = m.out.line_end();
    const ConflictStyle& style = m.options.style;
    if (style.git) {
        const lines::LoadedInput* const inputs[3] = {job.origfile_input, job.file1_input, job.file2_input};
        write_git_conflict_block(m.out, style, inputs, {first1, last1, start + 1, end, first2, last2});
    } else {
        m.out.write_marker(conflict_marker_text("Changes conflict: Original file", job.origfile, '='),
                           line_end);
        m.out.copy_lines(ORIGFILE_INPUT, start + 1, end);
        m.out.write_marker(conflict_marker_text("First changed file", job.file1, '-'), line_end);
        m.out.copy_lines(FILE1_INPUT, first1, last1);
        m.out.write_marker(conflict_marker_text("Second changed file", job.file2, '-'), line_end);
        m.out.copy_lines(FILE2_INPUT, first2, last2);
        m.out.write_marker(conflict_marker_text("End of conflicting changes", "", '='), line_end);
    }
    m.position = end;
}

} // namespace

MergeOutcome merge(const MergeInputs& job, const MergeOptions& options, OutputSink& sink,
                   platform::Progress& progress)
{
    const lines::LoadedInput* const inputs[3] = {job.origfile_input, job.file1_input, job.file2_input};
    const int n = job.origfile_input->count;
    MergeState m{job,
                 options,
                 MergeOutput(sink, inputs, progress),
                 SideCursor{job.script1, job.file1_input},
                 SideCursor{job.script2, job.file2_input},
                 Partners(*job.script1),
                 Partners(*job.script2)};
    ConflictTest test(inputs, *job.script1, *job.script2, options.conflict_proximity);
    MergeOutcome outcome;
    for (;;) {
        const Block block = test.next_block(m.side1, m.side2, m.position);
        if (block.what == Block::NOTHING_LEFT)
            break;
        if (block.what == Block::CONFLICT) {
            m.side1.block_end = block.records_end[0];
            m.side2.block_end = block.records_end[1];
            write_conflict_block(m, block.start, block.end - block.start);
            outcome.conflicts = true;
            ++outcome.conflict_blocks;
            continue;
        }
        // The same change on both sides is written once, from file1.
        if (block.what == Block::SAME_CHANGE)
            m.side2.advance();
        if (!m.side1.at_end() &&
            (m.side2.at_end() || m.side1.record().base_line <= m.side2.record().base_line))
            apply_change(m, m.side1, FILE1_INPUT);
        else
            apply_change(m, m.side2, FILE2_INPUT);
    }
    copy_shared(m, n);
    m.out.write_rest();
    outcome.blocks = std::move(m.blocks);
    return outcome;
}

} // namespace merge
