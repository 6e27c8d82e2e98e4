// What the stages of one comparison share: the two line tables, and the
// common runs that the search hands on. Each stage keeps its own working
// state beside it (SearchSpace in edit_search.h, MatchMarks in
// match_marking.h, DiffWriter in diff_writer.h); compare_files owns all of
// them for one comparison and passes each stage the parts it works on.
#pragma once

#include "compare/line_hash.h"

#include <cstdint>
#include <span>
#include <vector>

namespace compare {

// The line tables of origfile (a) and the modified file (b): entry k is the
// hash of line k (1-based), entry 0 unused.
struct LineTables {
    std::vector<LineHash> table_a;
    std::vector<LineHash> table_b;
    int n = 0; // origfile lines
    int m = 0; // modified lines
    // Entry k: the check of line k (entry 0 unused). A pair of lines with
    // equal hashes is common only when their checks are equal too.
    // origfile's are those of its one load, which outlives the comparison.
    std::span<const LineCheck> checks_a;
    std::vector<LineCheck> checks_b;
    // Entry k: the modified file's offset just after line k (entry 0: 0),
    // as load_line_table gives them: the writer reads the modified file's
    // inserted lines again from them. (origfile's own ends are kept with
    // its one load, LoadedFile, for the merge.)
    std::vector<uint32_t> line_ends_b;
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

// A sink that keeps the runs, for the background comparison and for tests.
class RunRecorder final : public RunSink {
  public:
    explicit RunRecorder(std::vector<MatchRun>& runs) : runs_(runs) {}
    void take_run(int a, int b, int n) override { runs_.push_back(MatchRun{a, b, n}); }

  private:
    std::vector<MatchRun>& runs_;
};

} // namespace compare
