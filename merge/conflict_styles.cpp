#include "merge/conflict_styles.h"

#include <string>

namespace merge {

namespace {

// Line k of input ends a line of the user's file: it has a line end, or
// nothing follows it. A piece of a longer line does not.
bool whole_line(const lines::LoadedInput& input, int k)
{
    return !lines::line_end_of(input.line(k)).empty() || input.ends_file(k);
}

// The entries of input from k on that make up the user's line k starts
// (more than one where the line was cut into pieces), at most up to last.
int pieces_from(const lines::LoadedInput& input, int k, int last)
{
    int n = 1;
    while (k + n - 1 < last && !whole_line(input, k + n - 1))
        ++n;
    return n;
}

// The same for the user's line that ends with entry k, back to first.
int pieces_to(const lines::LoadedInput& input, int k, int first)
{
    int n = 1;
    while (k - n >= first && !whole_line(input, k - n))
        ++n;
    return n;
}

// Moves the lines that both sides' sections have alike, byte for byte and
// line end included, out of their start (leading) and their end
// (trailing), as git compares lines: a line cut into pieces moves whole or
// not at all, so no marker is ever put inside a line of the user's file.
void trim_shared_lines(const lines::LoadedInput& one, const lines::LoadedInput& two, BlockSections& s,
                       int& leading, int& trailing)
{
    leading = 0;
    trailing = 0;
    while (s.first1 + leading <= s.last1 && s.first2 + leading <= s.last2) {
        const int a = s.first1 + leading, b = s.first2 + leading;
        const int n = pieces_from(one, a, s.last1);
        if (pieces_from(two, b, s.last2) != n || !whole_line(one, a + n - 1) ||
            one.raw(a, a + n - 1) != two.raw(b, b + n - 1))
            break;
        leading += n;
    }
    const int first1 = s.first1 + leading, first2 = s.first2 + leading;
    while (s.last1 - trailing >= first1 && s.last2 - trailing >= first2) {
        const int a = s.last1 - trailing, b = s.last2 - trailing;
        const int n = pieces_to(one, a, first1);
        if (pieces_to(two, b, first2) != n || one.raw(a - n + 1, a) != two.raw(b - n + 1, b))
            break;
        // What stays in the block must end with a whole line.
        if ((a - n >= first1 && !whole_line(one, a - n)) || (b - n >= first2 && !whole_line(two, b - n)))
            break;
        trailing += n;
    }
}

} // namespace

void write_git_conflict_block(MergeOutput& out, const ConflictStyle& style,
                              const lines::LoadedInput* const (&inputs)[3], BlockSections s)
{
    switch (style.resolution) {
    case ConflictResolution::ours:
        out.copy_lines(FILE1_INPUT, s.first1, s.last1);
        return;
    case ConflictResolution::theirs:
        out.copy_lines(FILE2_INPUT, s.first2, s.last2);
        return;
    case ConflictResolution::both:
    case ConflictResolution::markers:
        break;
    }
    // As in git, diff3 keeps the block whole, also where both sides are
    // taken: its base section shows what the block's lines replace.
    const bool trims = style.git_style != GitConflictStyle::diff3;
    int leading = 0, trailing = 0;
    if (trims)
        trim_shared_lines(*inputs[FILE1_INPUT], *inputs[FILE2_INPUT], s, leading, trailing);
    out.copy_lines(FILE1_INPUT, s.first1, s.first1 + leading - 1);
    s.first1 += leading;
    s.first2 += leading;
    const int shared_end = s.last1;
    s.last1 -= trailing;
    s.last2 -= trailing;

    if (style.resolution == ConflictResolution::both) {
        out.copy_lines(FILE1_INPUT, s.first1, s.last1);
        out.copy_lines(FILE2_INPUT, s.first2, s.last2);
    } else {
        const std::string_view line_end = out.line_end();
        out.write_marker(git_marker_text('<', style.marker_size, style.ours_label), line_end);
        out.copy_lines(FILE1_INPUT, s.first1, s.last1);
        if (style.git_style != GitConflictStyle::merge) {
            out.write_marker(git_marker_text('|', style.marker_size, style.base_label), line_end);
            out.copy_lines(ORIGFILE_INPUT, s.first0, s.last0);
        }
        out.write_marker(git_marker_text('=', style.marker_size, ""), line_end);
        out.copy_lines(FILE2_INPUT, s.first2, s.last2);
        out.write_marker(git_marker_text('>', style.marker_size, style.theirs_label), line_end);
    }
    out.copy_lines(FILE1_INPUT, s.last1 + 1, shared_end);
}

} // namespace merge
