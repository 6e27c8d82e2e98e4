// A proposal for one conflict block: a merge of the block's three sections
// finer than the merge that found the conflict, offered in place of the
// block's markers and never taken as a clean merge.
#pragma once

#include "platform/progress.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace propose {

// The bytes of a block's sections: origfile's, file1's and file2's.
struct Sections {
    std::string_view orig;
    std::string_view one;
    std::string_view two;
};

struct Proposal {
    std::string text;
    bool from_tokens = false; // the lines conflicted; their tokens did not
};

// Both sides inserted at least this many lines alike: taking both would
// write the same code twice, so such a block gets no proposal.
inline constexpr int DUPLICATE_RUN_LINES = 5;

// The most tokens a section may have for its tokens to be merged. Where two
// sections differ throughout, the exact search costs about the square of
// their tokens; this bound (a few hundred lines) keeps a block within
// milliseconds, and no proposal of the measured histories came from a
// larger block.
inline constexpr int MAX_BLOCK_TOKENS = 4000;

// The proposal for a block: the merge of its sections' lines with only
// overlapping or touching changes in conflict; where that conflicts, the
// merge of their tokens. Nothing when that merge conflicts too (or a
// section has more than MAX_BLOCK_TOKENS tokens), when both sides inserted
// similar runs of DUPLICATE_RUN_LINES lines or more, or when
// the result holds a line (from the lines) or a token (from the tokens)
// that none of the sections holds.
std::optional<Proposal> propose_block(const Sections& sections, platform::Progress& progress);

// Two runs of inserted lines are similar when, compared without their
// blanks, at least half of the shorter run's lines that hold a letter or
// digit are lines of the other run (lines of braces or blanks alone are
// in every piece of code and say nothing).
bool similar_runs(const std::vector<std::string>& run1, const std::vector<std::string>& run2);

} // namespace propose
