// One comparison: origfile against one modified file, written as a
// difference file.
#pragma once

#include "compare/compare_context.h"

#include <cstdint>
#include <string>
#include <vector>

namespace compare {

// With origfile_line_ends given, it receives origfile's line ends as the
// comparison counted its lines (entries 0..n + 1, as load_line_table gives
// them), which is how the merge must cut origfile to stay in step with the
// difference files.
void compare_files(const std::string& origfile, const std::string& modified, const std::string& diff_path,
                   std::vector<uint32_t>* origfile_line_ends = nullptr);

// The background comparison's work: loads both tables and records the
// search's common runs in runs, in order. Call on the worker thread only,
// where a failure abandons it.
void record_comparison_runs(LineTables& tables, const std::string& origfile, const std::string& modified,
                            std::vector<MatchRun>& runs);

} // namespace compare
