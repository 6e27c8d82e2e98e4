/*
 * Builds marker lines as plain strings, leaving the line end to the caller.
 */
#include "merge/markers.h"

namespace merge {

std::string conflict_marker_text(const std::string& title, const std::string& name, char fill)
{
    const int t = static_cast<int>(title.size());
    const int n = static_cast<int>(name.size());
    // A title of 18 characters and a name of 3 leave 77 - 21 - 6 - 1 = 49 for fill: 24 left, 25
    // right.
    int f = (MARKER_LINE_CHARS - 2) - t - n - 3 - 3;
    if (!name.empty())
        f -= 1;
    const int left = f > 0 ? f / 2 : 0;
    const int right = f > 0 ? f - f / 2 : 0;
    std::string line = "<<<";
    line.append(static_cast<std::size_t>(left), fill);
    line += ' ';
    line += title;
    line += ' ';
    if (!name.empty()) {
        line += name;
        line += ' ';
    }
    line.append(static_cast<std::size_t>(right), fill);
    line += ">>>";
    return line;
}

std::string git_marker_text(char mark, int size, const std::string& label)
{
    // A size of zero or less falls back to the default, so the marker is never empty.
    std::string line(static_cast<std::size_t>(size > 0 ? size : GIT_MARKER_SIZE), mark);
    if (!label.empty()) {
        line += ' ';
        line += label;
    }
    return line;
}

} // namespace merge
