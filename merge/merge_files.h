// The merge: origfile and both difference files read in step, the merged
// text written to outfile or standard output, conflict blocks marked.
#pragma once

namespace merge {

// Uses the names, the proximity and the keep flag of the settings; sets the
// conflicts flag when it writes a conflict block.
void merge_files();

} // namespace merge
