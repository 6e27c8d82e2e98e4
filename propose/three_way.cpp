/*
 * Loads three texts as line inputs, finds each side's changes against the original, and lends the
 * results to a merge as pointers, so one comparison can serve several merges.
 */
#include "propose/three_way.h"

#include "compare/edit_script.h"

namespace propose {

merge::MergeInputs ThreeWay::inputs() const
{
    merge::MergeInputs inputs;
    inputs.origfile_input = &orig;
    inputs.file1_input = &one;
    inputs.file2_input = &two;
    inputs.script1 = &script1;
    inputs.script2 = &script2;
    return inputs;
}

merge::MergeOptions ThreeWay::options(int16_t proximity)
{
    merge::MergeOptions options;
    options.conflict_proximity = proximity;
    options.style.git = true;
    return options;
}

ThreeWay compare_three(std::string_view orig, std::string_view one, std::string_view two,
                       platform::Progress& progress)
{
    ThreeWay t;
    t.orig = lines::load_input_bytes("", orig, progress);
    t.one = lines::load_input_bytes("", one, progress);
    t.two = lines::load_input_bytes("", two, progress);
    // Both scripts take t.orig as their base, so their records count in the same original lines
    // and can be matched by position.
    t.script1 = compare::edit_script(t.orig, t.one, progress);
    t.script2 = compare::edit_script(t.orig, t.two, progress);
    return t;
}

} // namespace propose
