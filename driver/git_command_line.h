// korvale-git-merge's command line: the words git fills in for
// "korvale-git-merge %O %A %B %L %P [%S %X %Y]", and the driver's options.
#pragma once

#include "driver/git_propose.h"
#include "merge/markers.h"

#include <optional>
#include <string>
#include <vector>

namespace driver {

inline constexpr const char* GIT_MERGE_PROGRAM = "korvale-git-merge";
inline constexpr const char* GIT_MERGE_USAGE =
    "usage: korvale-git-merge [-c<n>] [--style=merge|diff3|zdiff3] [--ours|--theirs|--union] "
    "[--propose[=always]] [-L label]... base current other [size] path [base-label current-label "
    "other-label]";

struct GitMergeCall {
    std::string base;                         // %O
    std::string current;                      // %A, which receives the result
    std::string other;                        // %B
    std::string path;                         // %P, for messages and labels only
    int marker_size = merge::GIT_MARKER_SIZE; // %L
    // As a driver, only changes that touch or overlap conflict, as in
    // git's own merge; -c<n> widens that.
    int proximity = 0;
    // -L, else %X %S %Y where git filled them in; where none is given the
    // driver finds the labels git's own merge would write.
    std::optional<std::string> ours_label;
    std::optional<std::string> base_label;
    std::optional<std::string> theirs_label;
    // --style=, else merge.conflictStyle as git's configuration has it.
    std::optional<merge::GitConflictStyle> style;
    merge::ConflictResolution resolution = merge::ConflictResolution::markers;
    // --propose or --propose=always; not with a resolution.
    ProposeMode propose = ProposeMode::off;
};

// The longest marker accepted: a wider one would not read back as one line.
inline constexpr int MAX_GIT_MARKER_SIZE = 2000;

// "merge", "diff3" or "zdiff3" as git's configuration spells them; nothing
// for any other word.
std::optional<merge::GitConflictStyle> parse_conflict_style(const std::string& word);

// The words of the command line; nothing when they do not fit.
std::optional<GitMergeCall> parse_git_merge_call(const std::vector<std::string>& args);

} // namespace driver
