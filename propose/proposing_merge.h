// A merge whose conflict blocks carry proposals: the merge is made once to
// find its blocks, each block's sections are merged finer, and the merge is
// made again with each proposal written in place of its block's markers.
#pragma once

#include "merge/merge_files.h"
#include "platform/progress.h"
#include "propose/proposal.h"

#include <optional>

namespace propose {

// The sections of a block as the merge's inputs hold them, each file's
// rest included where its section reaches its last counted line. Nothing
// when a section begins or ends inside a line of its file (a piece of a
// line cut at the comparison's width): a proposal there could not be
// written as whole lines.
std::optional<Sections> block_sections(const merge::MergeInputs& inputs, const merge::ConflictBlock& block);

struct ProposingOutcome {
    merge::MergeOutcome outcome;                    // every block counts as a conflict
    int proposed = 0;                               // blocks written as their proposal
    std::vector<std::optional<Proposal>> proposals; // by block
};

// Writes the merge into sink, each block that has a proposal as that
// proposal and the others with their markers. Throws what merge::merge
// throws.
ProposingOutcome merge_with_proposals(const merge::MergeInputs& inputs, const merge::MergeOptions& options,
                                      merge::OutputSink& sink, platform::Progress& progress);

} // namespace propose
