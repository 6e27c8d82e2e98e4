// The merge: origfile and both difference files read in step, the merged
// text written to outfile or standard output, conflict blocks marked.
#pragma once

#include <cstdint>
#include <span>

namespace merge {

// Uses the names, the proximity and the keep flag of the settings; sets the
// conflicts flag when it writes a conflict block. origfile_line_ends are
// origfile's line ends as the comparison counted its lines (OrigfileLines).
void merge_files(std::span<const uint32_t> origfile_line_ends);

} // namespace merge
