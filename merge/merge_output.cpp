/*
 * Assembles the merged output from views into the inputs. Copied lines pass through append, which
 * holds a stretch of adjoining bytes until flush; markers and replacements flush first and then go
 * straight to the sink, which keeps the order. The calls share the current line end, two flags for
 * an output that stops short of a line end, and one flag per file for its last counted line.
 * Copies and markers update these, and write_rest reads them, so it comes last.
 */
#include "merge/merge_output.h"

namespace merge {

MergeOutput::MergeOutput(OutputSink& sink, const lines::LoadedInput* const (&inputs)[3],
                         platform::Progress& progress)
    : sink_(sink), progress_(progress)
{
    for (int f = 0; f < 3; ++f) {
        inputs_[f] = inputs[f];
        // Before anything is written, a file without a counted line ends
        // with its last one.
        ends_last_[f] = inputs[f]->count == 0;
    }
    line_end_ = "\n";
    for (const lines::LoadedInput* input : inputs_) {
        const std::string_view first = lines::first_line_end(*input);
        if (!first.empty()) {
            line_end_ = first;
            break;
        }
    }
}

void MergeOutput::append(std::string_view bytes)
{
    if (bytes.empty())
        return;
    // Only views that touch in memory are joined; bytes from elsewhere first flush what is
    // pending. Nothing is copied here, so the bytes must stay in place until the flush.
    if (pending_ && pending_ + pending_size_ == bytes.data()) {
        pending_size_ += bytes.size();
        return;
    }
    flush();
    pending_ = bytes.data();
    pending_size_ = bytes.size();
}

void MergeOutput::flush()
{
    if (pending_size_ > 0)
        sink_.write(pending_, pending_size_);
    pending_ = nullptr;
    pending_size_ = 0;
}

void MergeOutput::write_line(std::string_view line, bool true_last)
{
    if (open_last_line_)
        append(line_end_);
    append(line);
    const std::string_view end = lines::line_end_of(line);
    if (!end.empty())
        line_end_ = end;
    // After a true last line, whatever follows needs a line end put in between. After a cut piece
    // the next piece continues the same line, so only a marker or replacement adds one.
    open_last_line_ = end.empty() && true_last;
    inside_line_ = end.empty() && !true_last;
}

void MergeOutput::copy_lines(InputIndex file, int first, int last)
{
    if (last < first)
        return;
    const lines::LoadedInput& input = *inputs_[file];
    progress_.poll();
    // Only the last line can lack its line end where more follows; the lines
    // before it go out as one stretch, and set the line end where their last
    // one has one.
    if (last > first) {
        if (open_last_line_)
            append(line_end_);
        // write_line tests this flag again for the last line and would otherwise put a second line
        // end in front of it.
        open_last_line_ = false;
        for (int k = last - 1; k >= first; --k) {
            const std::string_view end = lines::line_end_of(input.line(k));
            if (!end.empty()) {
                line_end_ = end;
                break;
            }
        }
        append(input.raw(first, last - 1));
    }
    write_line(input.line(last), input.ends_file(last));
    for (int f = 0; f < 3; ++f)
        ends_last_[f] = f == file && last == input.count;
}

void MergeOutput::copy_shared_line(int k, int partner1, int partner2)
{
    progress_.poll();
    const lines::LoadedInput& orig = *inputs_[ORIGFILE_INPUT];
    const lines::LoadedInput& one = *inputs_[FILE1_INPUT];
    const lines::LoadedInput& two = *inputs_[FILE2_INPUT];
    auto differs = [&](const lines::LoadedInput& side, int j) { return side.line(j) != orig.line(k); };
    if (differs(one, partner1))
        write_line(one.line(partner1), one.ends_file(partner1));
    else if (differs(two, partner2))
        write_line(two.line(partner2), two.ends_file(partner2));
    else
        write_line(orig.line(k), orig.ends_file(k));
    ends_last_[ORIGFILE_INPUT] = k == orig.count;
    ends_last_[FILE1_INPUT] = partner1 == one.count;
    ends_last_[FILE2_INPUT] = partner2 == two.count;
}

void MergeOutput::copy_identical_lines(int k, int partner1, int partner2, int n)
{
    copy_lines(ORIGFILE_INPUT, k, k + n - 1);
    ends_last_[FILE1_INPUT] = partner1 + n - 1 == inputs_[FILE1_INPUT]->count;
    ends_last_[FILE2_INPUT] = partner2 + n - 1 == inputs_[FILE2_INPUT]->count;
}

void MergeOutput::write_marker(const std::string& text, std::string_view line_end)
{
    progress_.poll();
    if (open_last_line_ || inside_line_)
        append(line_end_);
    flush();
    sink_.write(text.data(), text.size());
    sink_.write(line_end.data(), line_end.size());
    line_end_ = line_end;
    open_last_line_ = inside_line_ = false;
    for (bool& ends : ends_last_)
        ends = false;
}

void MergeOutput::write_replacement(std::string_view text)
{
    progress_.poll();
    if (text.empty())
        return;
    if (open_last_line_ || inside_line_)
        append(line_end_);
    flush();
    sink_.write(text.data(), text.size());
    const std::size_t last_end = text.find_last_of("\r\n");
    if (last_end != std::string_view::npos)
        line_end_ = lines::line_end_of(text.substr(0, last_end + 1));
    // For "a\r\nb" the last end is at 2 and the size is 4, so the line stays open; text with no
    // line end at all stays open too.
    open_last_line_ = last_end != text.size() - 1;
    inside_line_ = false;
    for (bool& ends : ends_last_)
        ends = false;
}

void MergeOutput::write_rest()
{
    const std::string_view orig_rest = inputs_[ORIGFILE_INPUT]->rest();
    std::string_view rest;
    if (ends_last_[ORIGFILE_INPUT]) {
        rest = orig_rest;
        // A side that changed the rest wins over origfile, file1 before file2. If that side's rest
        // is empty, nothing is written.
        for (InputIndex side : {FILE1_INPUT, FILE2_INPUT}) {
            if (ends_last_[side] && inputs_[side]->rest() != orig_rest) {
                rest = inputs_[side]->rest();
                break;
            }
        }
    } else if (ends_last_[FILE1_INPUT]) {
        rest = inputs_[FILE1_INPUT]->rest();
    } else if (ends_last_[FILE2_INPUT]) {
        rest = inputs_[FILE2_INPUT]->rest();
    }
    if (!rest.empty()) {
        if (open_last_line_)
            append(line_end_);
        append(rest);
        open_last_line_ = inside_line_ = false;
    }
    flush();
}

} // namespace merge
