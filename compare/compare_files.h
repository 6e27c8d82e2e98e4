// One comparison: origfile against one modified file, written as a
// difference file.
#pragma once

#include "compare/compare_context.h"

#include <string>
#include <vector>

namespace compare {

void compare_files(const std::string& origfile, const std::string& modified, const std::string& diff_path);

// The background comparison's work: loads both tables and records the
// search's common runs in runs, in order. Call on the worker thread only,
// where a failure abandons it.
void record_comparison_runs(LineTables& tables, const std::string& origfile, const std::string& modified,
                            std::vector<MatchRun>& runs);

} // namespace compare
