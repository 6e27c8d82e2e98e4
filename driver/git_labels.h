// How git's own merge would write a conflict block for the file the driver
// merges: its labels and its conflict style.
//
// git before 2.44 tells an external driver neither, so they are found as
// git's built-in merge finds them: the style from merge.conflictStyle (or
// a checkout's --conflict=), the labels from the operation under way (a
// merge, a rebase, a cherry-pick or revert, a stash, a checkout -m), read
// from the repository's state and from the git command that started the
// driver. Where the operation cannot be told, the labels are built from
// the file's path. They never name git's temporary files.
#pragma once

#include "driver/git_command_line.h"
#include "merge/markers.h"

#include <string>

namespace driver {

struct ConflictLabels {
    std::string ours;
    std::string base;
    std::string theirs;
};

// The labels git's own merge would give the three versions of path.
ConflictLabels git_conflict_labels(const std::string& path);

// The style git's own merge would write a conflict in.
merge::GitConflictStyle git_conflict_style();

// The style of call's conflict blocks, labels included: what the call says,
// the rest as git's own merge would have it.
merge::ConflictStyle conflict_style_for(const GitMergeCall& call);

} // namespace driver
