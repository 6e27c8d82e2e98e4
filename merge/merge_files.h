// The merge stage: the three loaded inputs and the two edit scripts, the
// merged text handed to a sink, conflict blocks marked.
#pragma once

#include "lines/edit_script.h"
#include "lines/loaded_input.h"
#include "merge/markers.h"
#include "merge/merge_output.h"
#include "platform/progress.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace merge {

// One conflict block of a merge: origfile lines orig_first..orig_last
// against file1's first1..last1 and file2's first2..last2 (a range is
// empty when its last line is before its first).
struct ConflictBlock {
    int orig_first = 1, orig_last = 0;
    int first1 = 1, last1 = 0;
    int first2 = 1, last2 = 0;
    bool operator==(const ConflictBlock&) const = default;
};

// What is merged: the inputs as read, with the names the user gave them,
// and the scripts that turn origfile into file1 and file2. All must outlive
// the merge.
struct MergeInputs {
    // The inputs as the user named them, for the markers of korvale's style.
    std::string origfile;
    std::string file1;
    std::string file2;
    const lines::LoadedInput* origfile_input = nullptr;
    const lines::LoadedInput* file1_input = nullptr;
    const lines::LoadedInput* file2_input = nullptr;
    const lines::EditScript* script1 = nullptr;
    const lines::EditScript* script2 = nullptr;
};

// How it is merged.
struct MergeOptions {
    // Changes of the two sides with at most this many unchanged lines
    // between them conflict.
    int16_t conflict_proximity = 0;
    ConflictStyle style;
    // Bytes to write in place of the markers of a block, by the block's
    // number in the order the merge meets them; a block without an entry,
    // or whose entry holds nothing, is marked. The block still counts as a
    // conflict.
    const std::vector<std::optional<std::string>>* replacements = nullptr;
};

struct MergeOutcome {
    bool conflicts = false; // a conflict block was written
    int conflict_blocks = 0;
    std::vector<ConflictBlock> blocks; // every conflict block, in order
};

// Writes the merged text into sink. Polls progress on every copy; throws
// what the sink or a poll throws.
MergeOutcome merge(const MergeInputs& inputs, const MergeOptions& options, OutputSink& sink,
                   platform::Progress& progress);

} // namespace merge
