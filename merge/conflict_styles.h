// A conflict block in git's styles: merge, diff3 and zdiff3, or resolved
// to one side or to both, as git's own merge writes them.
#pragma once

#include "lines/loaded_input.h"
#include "merge/markers.h"
#include "merge/merge_output.h"

#include <string_view>

namespace merge {

// The three sections of a conflict block, as lines first..last of each
// file (last < first for an empty section).
struct BlockSections {
    int first1, last1; // file1's ("ours")
    int first0, last0; // origfile's ("base")
    int first2, last2; // file2's ("theirs")
};

// Writes one conflict block in style's way. Where the style trims the
// block (merge and zdiff3, the union of both sides included), the whole lines
// that both sides have alike at its start and at its end are written once,
// before and after it, and the markers end in the output's line end as it
// is once those leading lines are written.
void write_git_conflict_block(MergeOutput& out, const ConflictStyle& style,
                              const lines::LoadedInput* const (&inputs)[3], BlockSections s);

} // namespace merge
