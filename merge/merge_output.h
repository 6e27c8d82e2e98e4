// Where the merge writes, and the rules for the bytes it adds itself.
//
// Every line the merge writes is a line of one of the three inputs, copied
// as its file has it. The output keeps its line end: the line end of the
// last line written that has one (before any, origfile's first, else
// file1's, else file2's, else LF), which ends the lines the merge makes
// itself (markers) and is put after a file's true last line when that has
// no line end and something follows it. It also keeps which files the
// output so far ends with the last counted line of, so that what such a
// file holds after that line (its rest) can follow at the end.
#pragma once

#include "lines/loaded_input.h"
#include "platform/progress.h"

#include <string>
#include <string_view>

namespace merge {

// The bytes of the merge go here.
class OutputSink {
  public:
    // Throws RunError "output failed, disk probably full" when it fails.
    virtual void write(const char* data, std::size_t n) = 0;

  protected:
    ~OutputSink() = default;
};

// A sink that keeps the bytes, for tests and the fuzz targets.
class StringSink final : public OutputSink {
  public:
    void write(const char* data, std::size_t n) override { text.append(data, n); }
    std::string text;
};

// Which of the three inputs of a merge (an index into its inputs; the
// driver's FileSlot numbers the names on the command line instead).
enum InputIndex { ORIGFILE_INPUT = 0, FILE1_INPUT = 1, FILE2_INPUT = 2 };

class MergeOutput {
  public:
    // Polls progress on every copy and every marker.
    MergeOutput(OutputSink& sink, const lines::LoadedInput* const (&inputs)[3], platform::Progress& progress);

    // Lines first..last of one input, as they stand; then the output ends
    // with the last counted line of that file when last is its last line.
    void copy_lines(InputIndex file, int first, int last);
    // Line k of origfile outside a conflict block, which both sides kept as
    // compared: written with file1's bytes of it (partner line partner1)
    // where they differ from origfile's, else file2's (partner2) where
    // those differ, else origfile's. Then the output ends with the last line
    // of each file whose last counted line it is.
    void copy_shared_line(int k, int partner1, int partner2);
    // Lines k .. k + n - 1 of origfile outside a conflict block that are the
    // same bytes in file1 (from partner1 on) and file2 (from partner2 on):
    // written as n calls of copy_shared_line would write them, in one run.
    void copy_identical_lines(int k, int partner1, int partner2, int n);
    // A line the merge makes itself, ended in line_end; it always starts a
    // line. Nothing is written after the last counted line of any file that
    // follows it.
    void write_marker(const std::string& text, std::string_view line_end);
    // Text written in place of a conflict block's markers, which holds the
    // rests of the files whose last counted lines the block takes: like a
    // marker it starts a line, and nothing of any file follows it at the end.
    void write_replacement(std::string_view text);
    // The output's line end as it stands.
    std::string_view line_end() const { return line_end_; }
    // At the end: the rest of a file whose last counted line ends the output.
    void write_rest();
    // Writes out the bytes of the lines collected so far.
    void flush();

  private:
    void write_line(std::string_view line, bool true_last);
    void append(std::string_view bytes);

    OutputSink& sink_;
    platform::Progress& progress_;
    const lines::LoadedInput* inputs_[3];
    std::string_view line_end_;
    // The output ends after a true last line without a line end: the
    // output's line end goes before whatever follows.
    bool open_last_line_ = false;
    // The output ends inside a line (a piece cut at MAX_LINE_CHARS columns):
    // a marker must still start a line.
    bool inside_line_ = false;
    bool ends_last_[3] = {false, false, false};
    // Bytes that lie one after another in one input go out in one write.
    const char* pending_ = nullptr;
    std::size_t pending_size_ = 0;
};

} // namespace merge
