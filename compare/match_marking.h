// Match marking: takes in the common runs in increasing order, realigns the
// marks of the lines still open, and hands the runs that can no longer change
// to the difference-file writer.
#pragma once

#include "compare/compare_context.h"
#include "compare/script_writer.h"

#include <cstdint>
#include <span>
#include <vector>

namespace compare {

// The match marks of one comparison: a flag per line, 1 for a common line
// (entries 1..n and 1..m used), and how far they are written and final.
struct MatchMarks {
    std::vector<uint8_t> flags_a;
    std::vector<uint8_t> flags_b;
    // The last line of each file whose flag is written, and the last whose
    // flag is final (everything up to it has been emitted).
    int marked_end_a = 0;
    int marked_end_b = 0;
    int settled_end_a = 0;
    int settled_end_b = 0;
};

// A run of n common lines: origfile lines a..a+n-1 equal modified lines
// b..b+n-1. An empty run is ignored unless it lies at the end of both files.
// The runs that settle go to writer, less any pair whose lines differ:
// such a pair is two different lines that the hash confused, and is written
// as a change.
void mark_matches(MatchMarks& marks, const LineTables& tables, ScriptWriter& writer, int a, int b, int n);

// The search's runs, marked as they come.
class MarkingSink final : public RunSink {
  public:
    MarkingSink(MatchMarks& marks, const LineTables& tables, ScriptWriter& writer)
        : marks_(marks), tables_(tables), writer_(writer)
    {
    }
    void take_run(int a, int b, int n) override { mark_matches(marks_, tables_, writer_, a, b, n); }

  private:
    MatchMarks& marks_;
    const LineTables& tables_;
    ScriptWriter& writer_;
};

// Realigns the flags of lines first..last of one file: every unmatched line,
// in increasing order, takes over the mark of the first common line after it
// when the two are equal (equal hashes, and lines that read the same in
// input when it is given). Exposed for tests.
void realign(std::vector<uint8_t>& flags, std::span<const LineHash> table, const LoadedInput* input,
             int first, int last);

} // namespace compare
