// The property of a clean merge that keeps every side's change of blanks
// and line ends and merges nothing inside one long line, checked from the
// inputs and the scripts alone, by a computation of its own.
#pragma once

#include "lines/edit_script.h"
#include "lines/loaded_input.h"
#include "merge/merge_files.h"

#include <string>

namespace fuzzsupport {

// Terms, with origfile lines counted as records count them (from 0):
//  - line k is respaced by a side when the side kept it as compared (it
//    lies outside the side's records), its partner differs from it in
//    bytes, line end included, and the other side has no partner of the
//    same bytes;
//  - a record deleting d lines from line b touches the lines b - 1 to
//    b + d; a record that the other script holds alike (same base, counts
//    and inserted lines) touches nothing;
//  - a long line is the run of pieces of one origfile line cut at the
//    column limit; a record touches it when it deletes a piece of it or
//    inserts lines between or next to its pieces, and holds a piece of it
//    when it deletes one or inserts between two.
// A merge that wrote no conflict block must then have:
//  - no record of one side (not held alike) that touches a line the other
//    side respaced: its lines, or the gap it leaves, would stand next to
//    the other side's respaced bytes;
//  - no line that both sides respaced (differently);
//  - no long line touched by records of both sides (not held alike) of
//    which one holds a piece, nor one that a record of one side touches
//    while the other side respaced a piece of it.
// "" when that holds (or the merge wrote a block), else what is wrong.
std::string respacing_problem(const lines::LoadedInput* const (&inputs)[3], const lines::EditScript& script1,
                              const lines::EditScript& script2, const merge::MergeOutcome& outcome);

// Fails the check's own cases: a merge that conflicts by the rule above,
// taken as clean, is reported; a clean one is not. Aborts when it fails.
void self_test_respacing_check();

} // namespace fuzzsupport
