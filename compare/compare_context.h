// What the stages of one comparison share: the two line tables, and the
// common runs that the search hands on. Each stage keeps its own working
// state beside it (SearchSpace in edit_search.h, MatchMarks in
// match_marking.h, ScriptWriter in script_writer.h); edit_script owns all of
// them for one comparison and passes each stage the parts it works on.
#pragma once

#include "lines/line_hash.h"
#include "lines/loaded_input.h"

#include <cstdint>
#include <span>
#include <vector>

namespace compare {

// The comparison works on the loaded inputs and their hashes.
using lines::LineHash;
using lines::LoadedInput;
using lines::MAX_LINES;

// The line tables of origfile (a) and the modified file (b): entry k is the
// hash of line k (1-based), entry 0 unused. They are views of the hashes the
// inputs hold (LoadedInput::hashes), never copies: every search of a run,
// on whatever thread, reads the same pages, and the owner of the inputs
// keeps them until every search of them has ended.
struct LineTables {
    std::span<const LineHash> table_a;
    std::span<const LineHash> table_b;
    int n = 0; // origfile lines
    int m = 0; // modified lines
    // The inputs the tables were made from: a pair of lines with equal
    // hashes is common only when the lines read the same (lines::same_line).
    const LoadedInput* input_a = nullptr;
    const LoadedInput* input_b = nullptr;

    bool same_pair(int a, int b) const { return lines::same_line(*input_a, a, *input_b, b); }
};

// A run of n common lines: origfile lines a..a+n-1 equal modified lines
// b..b+n-1, in pairs.
struct MatchRun {
    int a, b, n;
};

// Where the search hands its common runs, in increasing line order.
class RunSink {
  public:
    virtual void take_run(int a, int b, int n) = 0;

  protected:
    ~RunSink() = default;
};

// A sink that keeps every run, empty ones included (for tests).
class RunRecorder final : public RunSink {
  public:
    explicit RunRecorder(std::vector<MatchRun>& runs) : runs_(runs) {}
    void take_run(int a, int b, int n) override { runs_.push_back(MatchRun{a, b, n}); }

  private:
    std::vector<MatchRun>& runs_;
};

// A sink that keeps the runs that match marking acts on, to be handed to it
// later: all but the empty ones before the end of either file, which it
// ignores. A search of lines with few in common hands on one or two of those
// for every line, so a search of two large files that share little would
// otherwise keep hundreds of KiB of runs that mark nothing.
class MarkedRunRecorder final : public RunSink {
  public:
    MarkedRunRecorder(std::vector<MatchRun>& runs, const LineTables& tables)
        : runs_(runs), n_(tables.n), m_(tables.m)
    {
    }
    void take_run(int a, int b, int n) override
    {
        if (n > 0 || (a >= n_ && b >= m_))
            runs_.push_back(MatchRun{a, b, n});
    }

  private:
    std::vector<MatchRun>& runs_;
    int n_, m_;
};

} // namespace compare
