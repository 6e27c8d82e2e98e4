// Three texts in memory, loaded as inputs, each side compared with the
// original, and the merge's job over them: what a proposal merges a block's
// sections with, and what the tools and tests that merge texts start from.
#pragma once

#include "lines/edit_script.h"
#include "lines/loaded_input.h"
#include "merge/merge_files.h"
#include "platform/progress.h"

#include <cstdint>
#include <string_view>

namespace propose {

struct ThreeWay {
    lines::LoadedInput orig;
    lines::LoadedInput one;
    lines::LoadedInput two;
    lines::EditScript script1;
    lines::EditScript script2;

    // The merge's inputs, pointing into this value, which must stay where
    // it is while they are used.
    merge::MergeInputs inputs() const;
    // A merge in git's style with the given proximity.
    static merge::MergeOptions options(int16_t proximity);
};

// Loads orig, one and two from memory and compares each side with orig.
// Throws RunError as lines::load_input_bytes does.
ThreeWay compare_three(std::string_view orig, std::string_view one, std::string_view two,
                       platform::Progress& progress);

} // namespace propose
