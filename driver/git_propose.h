// korvale-git-merge --propose: each conflict block that a finer merge of its
// sections resolves is written as that merge in place of its markers; the
// file is still a conflict for git, which keeps it unmerged until the user
// adds it.
#pragma once

#include "merge/merge_files.h"
#include "platform/progress.h"

#include <optional>
#include <string>

namespace driver {

enum class ProposeMode {
    off,
    // Proposals, except when git re-creates a conflict it holds in its
    // index (git checkout -m): that brings every block's markers back.
    on,
    // Proposals always, for the merge tool, which runs while git holds the
    // conflict.
    always,
};

// The mode an option word asks for ("--propose", "--propose=always"), or
// nothing when the word is neither.
std::optional<ProposeMode> propose_option(const std::string& word);

struct ProposalCount {
    int proposed = 0;
    int blocks = 0;
};

// The merge into sink, with proposals as mode asks; path is the file's path
// in the repository (%P). Throws what merge::merge throws.
merge::MergeOutcome merge_for_git(const merge::MergeInputs& inputs, const merge::MergeOptions& options,
                                  merge::OutputSink& sink, ProposeMode mode, const std::string& path,
                                  ProposalCount& count, platform::Progress& progress);

// The line for a file merged with proposals: how many blocks were proposed,
// how to see them and how to bring the markers back; empty when none was.
std::string proposal_note(const ProposalCount& count, const std::string& path);

} // namespace driver
