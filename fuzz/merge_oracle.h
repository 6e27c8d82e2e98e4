// The checks the comparison and merge targets share, on inputs in memory:
// the shape of an edit script and its difference file read back, a merge
// into a string, and the check that a merge's output is made of the lines
// of its inputs, each input's in its own order, between well-formed marker
// lines.
#pragma once

#include "lines/edit_script.h"
#include "lines/loaded_input.h"
#include "merge/markers.h"
#include "merge/merge_files.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fuzzsupport {

// bytes cut into lines as a run reads a file of that name.
lines::LoadedInput load(const std::string& name, std::string_view bytes);

// What is wrong with a script that should turn orig into modified, or "":
// records in order, none empty, within both files, first_inserted where the
// record's place in the modified file is, the end record at origfile's line
// count, every line outside the records the same line in both files, and
// the difference file written from it parsing back to the same records and
// the modified file's normalised lines.
std::string script_problem(const lines::EditScript& script, const lines::LoadedInput& orig,
                           const lines::LoadedInput& modified);

// The comparison of the input with itself, which must have no record; "" or
// what is wrong.
std::string self_comparison_problem(const lines::LoadedInput& input, lines::EditScript& script);

struct Merged {
    std::string text;
    merge::MergeOutcome outcome;
};

// The three inputs, their scripts and how conflicts are marked.
struct MergeCase {
    const lines::LoadedInput* inputs[3] = {nullptr, nullptr, nullptr};
    const lines::EditScript* script1 = nullptr;
    const lines::EditScript* script2 = nullptr;
    int16_t proximity = 0;
    merge::ConflictStyle style;
};

Merged merge_in_memory(const MergeCase& c);

// A merge whose one side is origfile unchanged, or whose sides are equal,
// must give the changed side byte for byte and no conflict; "" or what is
// wrong. side is the changed input, script its script, same the script of
// origfile against itself.
std::string unchanged_side_problem(const lines::LoadedInput& orig, const lines::LoadedInput& side,
                                   const lines::EditScript& script, const lines::EditScript& same);

// The marker lines of a conflict block in the order they are written, and
// which input each of the three sections between them shows.
struct BlockShape {
    std::array<std::string, 4> markers;
    std::array<int, 3> section_file;
};
BlockShape block_shape(const MergeCase& c);

// The check that a merge's output is made of its inputs. Walking the output
// from its first byte, every byte must be part of
//  - a line of one of the inputs (its bytes as loaded, line end included),
//    each input's lines used in increasing order, each at most once;
//  - a marker line: one of the block's four texts, in their order, each
//    ended by the output's line end as the block began; between two
//    markers only the section's input, as one run of consecutive lines;
//  - at the end, outside a block and not right after a marker, the rest
//    of one input;
//  - the output's line end written after a line that has none and ends its
//    file, where something follows it, or before a marker that follows a
//    piece of a line cut at the column limit; nowhere else.
// The output must end outside a block, having opened exactly the number of
// blocks the merge reported. The lines are matched by a depth-first search
// over the ways of reading the output, which remembers the states where
// readings part; a search past its budget is UNDECIDED (inputs made of a
// few repeated lines in many places).
//
// The search tries first the reading the scripts suggest: the next line
// that both sides kept, taken in all three inputs at once (which only
// makes the order rule stricter for what follows); every other reading
// stays open to it.
class OutputCheck {
  public:
    OutputCheck(const lines::LoadedInput* const (&inputs)[3], const lines::EditScript& script1,
                const lines::EditScript& script2);

    enum Verdict { MADE_OF_INPUTS, NOT_MADE_OF_INPUTS, UNDECIDED };
    struct Result {
        Verdict verdict = UNDECIDED;
        std::size_t furthest = 0; // the furthest output byte any reading reached
    };
    Result check(const std::string& out, const BlockShape& shape, int blocks) const;

  private:
    enum Preference { NEAREST_FIRST, SHARED_FIRST };
    using Ended = std::array<std::vector<int>, 3>;
    // For each output position, the entries of ended_ that a line starting
    // there can be, looked up once however many states reach it.
    struct Lookups {
        std::vector<std::array<const Ended*, 2>> hits;
        std::vector<uint8_t> done;
    };
    Result search(const std::string& out, const BlockShape& shape, int blocks, Preference preference,
                  Lookups& lookups) const;
    std::array<const Ended*, 2> ended_at(const std::string& out, std::size_t pos, Lookups& lookups) const;

    // Lines with a line end, by their bytes: each input's line numbers.
    std::unordered_map<std::string_view, Ended> ended_;
    // Lines without one, per input: a file's true last line, pieces of
    // long lines.
    std::vector<int> open_[3];
    // Per input and line (entries 1..count): the number of its line end in
    // the check's table of line ends, or one of these for a line without.
    enum : uint8_t { ENDS_FILE_OPEN = 4, PIECE_OF_LINE = 5 };
    std::vector<uint8_t> line_kind_[3];
    const lines::LoadedInput* inputs_[3];
    // For each origfile line both sides kept, in order: it and its partners.
    struct Shared {
        int line[3];
    };
    std::vector<Shared> shared_;
};

// Fails the check's own cases (a correct output is accepted; the same output
// with lines out of order, a byte changed, a line end dropped or added, a
// marker changed or left out is not), so that the check cannot pass by
// accepting everything. Aborts with a message when it does.
void self_test_output_check();

} // namespace fuzzsupport
