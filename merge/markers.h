// The marker lines that frame a conflict block.
#pragma once

#include "merge/diff_reader.h"

#include <string>

namespace merge {

// Marker lines are this wide unless title and name are too long for it;
// then no fill is written and the line grows rather than being cut.
inline constexpr int MARKER_LINE_CHARS = 79;

// "<<<", fill, " title ", "name " (when not empty), fill, ">>>", CR LF; the
// odd fill character goes to the right.
std::string conflict_marker_text(const std::string& title, const std::string& name, char fill);
void write_conflict_marker(const std::string& title, const std::string& name, char fill, MergeOutput& out);

} // namespace merge
