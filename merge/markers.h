// The marker lines that frame a conflict block, in korvale's own style or in
// git's.
#pragma once

#include <string>

namespace merge {

// korvale's marker lines are this wide unless title and name are too long
// for it; then no fill is written and the line grows rather than being cut.
inline constexpr int MARKER_LINE_CHARS = 79;
// git's markers are seven characters long unless the caller asks otherwise.
inline constexpr int GIT_MARKER_SIZE = 7;

// git's three ways to write a conflict: both sides (merge), both sides and
// the base between them (diff3), or diff3 with the lines that both sides
// share at the start and end of the block moved out of it (zdiff3).
enum class GitConflictStyle { merge, diff3, zdiff3 };
// What becomes of a conflict: a marked block, or one side's lines, or both
// sides' lines one after the other, without markers (git's ours, theirs
// and union resolutions).
enum class ConflictResolution { markers, ours, theirs, both };

// How a conflict block is marked. korvale's style shows origfile's lines
// first, then file1's, then file2's, under 79-character markers that name
// the files; git's shows file1's lines ("ours") and file2's ("theirs"),
// in the diff3 styles with origfile's between them after "|||||||", as
// git's own merge does, so that git's tools recognise the block.
struct ConflictStyle {
    bool git = false;
    GitConflictStyle git_style = GitConflictStyle::diff3;
    ConflictResolution resolution = ConflictResolution::markers;
    int marker_size = GIT_MARKER_SIZE;
    std::string ours_label;
    std::string base_label;
    std::string theirs_label;
};

// "<<<", fill, " title ", "name " (when not empty), fill, ">>>", without a
// line end; the odd fill character goes to the right.
std::string conflict_marker_text(const std::string& title, const std::string& name, char fill);

// size copies of mark, then a blank and the label when there is one.
std::string git_marker_text(char mark, int size, const std::string& label);

} // namespace merge
