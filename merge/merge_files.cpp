#include "merge/merge_files.h"

#include "merge/conflict.h"
#include "platform/console.h"
#include "platform/output_file.h"
#include "platform/run_error.h"

#include <vector>

namespace merge {

namespace {

// partners[k]: the side's line that origfile line k is common with, or 0 for
// a line the side deleted (entries 1..n).
std::vector<int> partner_lines(const lines::EditScript& script, int n)
{
    std::vector<int> partners(static_cast<std::size_t>(n) + 1, 0);
    int k = 1;
    int delta = 0;
    for (const lines::EditRecord& r : script.records) {
        for (; k <= r.base_line && k <= n; ++k)
            partners[static_cast<std::size_t>(k)] = k + delta;
        k = r.base_line + r.deleted + 1;
        delta += r.inserted - r.deleted;
    }
    for (; k <= n; ++k)
        partners[static_cast<std::size_t>(k)] = k + delta;
    return partners;
}

struct MergeState {
    const MergeJob& job;
    MergeOutput out;
    SideCursor side1;
    SideCursor side2;
    std::vector<int> partners1;
    std::vector<int> partners2;
    int position = 0; // origfile lines written or passed over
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
    const int* const partners1 = m.partners1.data();
    const int* const partners2 = m.partners2.data();
    int k = m.position + 1;
    while (k <= upto) {
        if (partners1[k] <= 0 || partners2[k] <= 0) {
            m.out.copy_lines(ORIGFILE_INPUT, k, k);
            ++k;
            continue;
        }
        int last = k;
        while (last < upto && partners1[last + 1] == partners1[last] + 1 &&
               partners2[last + 1] == partners2[last] + 1)
            ++last;
        while (k <= last) {
            int same = lines::identical_lines(orig, k, one, partners1[k], last - k + 1);
            if (same > 0)
                same = lines::identical_lines(orig, k, two, partners2[k], same);
            if (same > 0) {
                m.out.copy_identical_lines(k, partners1[k], partners2[k], same);
                k += same;
            }
            if (k <= last) {
                m.out.copy_shared_line(k, partners1[k], partners2[k]);
                ++k;
            }
        }
    }
    if (upto > m.position)
        m.position = upto;
}

void apply_change(MergeState& m, SideCursor& side, MergeFile file)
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
    while (!side.at_end() &&
           (side.record().base_line < end || (side.record().base_line == end && side.record().deleted == 0)))
        side.advance();
    last = end + side.delta;
}

void write_conflict_block(MergeState& m, int start, int length)
{
    const MergeJob& job = m.job;
    copy_shared(m, start);
    const int end = start + length;
    int first1, last1, first2, last2;
    side_region(m.side1, start, end, first1, last1);
    side_region(m.side2, start, end, first2, last2);
    // All four markers end in the output's line end as the block begins.
    const std::string_view line_end = m.out.line_end();
    const ConflictStyle& style = job.style;
    if (style.git) {
        m.out.write_marker(git_marker_text('<', style.marker_size, style.ours_label), line_end);
        m.out.copy_lines(FILE1_INPUT, first1, last1);
        m.out.write_marker(git_marker_text('|', style.marker_size, style.base_label), line_end);
        m.out.copy_lines(ORIGFILE_INPUT, start + 1, end);
        m.out.write_marker(git_marker_text('=', style.marker_size, ""), line_end);
        m.out.copy_lines(FILE2_INPUT, first2, last2);
        m.out.write_marker(git_marker_text('>', style.marker_size, style.theirs_label), line_end);
    } else {
        m.out.write_marker(conflict_marker_text("Changes conflict: Original file", job.origfile, '='), line_end);
        m.out.copy_lines(ORIGFILE_INPUT, start + 1, end);
        m.out.write_marker(conflict_marker_text("First changed file", job.file1, '-'), line_end);
        m.out.copy_lines(FILE1_INPUT, first1, last1);
        m.out.write_marker(conflict_marker_text("Second changed file", job.file2, '-'), line_end);
        m.out.copy_lines(FILE2_INPUT, first2, last2);
        m.out.write_marker(conflict_marker_text("End of conflicting changes", "", '='), line_end);
    }
    m.position = end;
}

// Writes the stream's failures as the merge's one output error.
class StreamSink final : public OutputSink {
  public:
    explicit StreamSink(platform::Stream& stream) : stream_(stream) {}
    void write(const char* data, std::size_t n) override
    {
        if (!stream_.write(data, n))
            platform::fatal_error("output failed, disk probably full");
    }

  private:
    platform::Stream& stream_;
};

} // namespace

MergeOutcome merge_into(const MergeJob& job, OutputSink& sink)
{
    const lines::LoadedInput* const inputs[3] = {job.origfile_input, job.file1_input, job.file2_input};
    const int n = job.origfile_input->count;
    MergeState m{job,
                 MergeOutput(sink, inputs),
                 SideCursor{job.script1, job.file1_input},
                 SideCursor{job.script2, job.file2_input},
                 partner_lines(*job.script1, n),
                 partner_lines(*job.script2, n)};
    MergeOutcome outcome;
    const int proximity = job.conflict_proximity;
    while (!m.side1.at_end() || !m.side2.at_end()) {
        int start = 0, length = 0;
        if (changes_conflict(m.side1, m.side2, start, length, proximity)) {
            write_conflict_block(m, start, length);
            outcome.conflicts = true;
            ++outcome.conflict_blocks;
            continue;
        }
        // Two pending changes at the same place either conflict or are the
        // same change, which side 2 has moved past: side 1 goes first.
        if (!m.side1.at_end() && (m.side2.at_end() || m.side1.record().base_line <= m.side2.record().base_line))
            apply_change(m, m.side1, FILE1_INPUT);
        else
            apply_change(m, m.side2, FILE2_INPUT);
    }
    copy_shared(m, n);
    m.out.write_rest();
    return outcome;
}

MergeOutcome merge_files(const MergeJob& job, platform::Progress& progress)
{
    const bool show = job.outfile || !platform::stdout_is_char_device();
    if (show)
        progress.show_status("Merging files");

    platform::OutputFile file;
    platform::Stream standard_output;
    platform::Stream* stream = &standard_output;
    if (job.outfile) {
        if (!file.open(*job.outfile))
            platform::fatal_error("couldn't create output file %s", job.outfile->c_str());
        stream = &file.stream();
    } else {
        standard_output.attach_stdout();
    }
    StreamSink sink(*stream);
    const MergeOutcome outcome = merge_into(job, sink);
    const bool written = job.outfile ? file.commit() : standard_output.close();
    if (!written)
        platform::fatal_error("output failed, disk probably full");
    if (show)
        progress.show_status("");
    return outcome;
}

} // namespace merge
