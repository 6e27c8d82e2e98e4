// A three-way merge of token sequences: the changes each side made to the
// original's tokens, as the comparison finds them, applied together where
// they neither overlap nor touch.
#pragma once

#include "lines/edit_script.h"
#include "lines/loaded_input.h"

#include <optional>
#include <string>

namespace propose {

// The merge of orig's tokens with the changes of script1 (to one) and
// script2 (to two); nothing when a change of one side overlaps or touches
// a change of the other that is not the same change (the same tokens
// replaced by the same bytes), or when a token the scripts take as kept is
// not the same bytes in a side.
std::optional<std::string> merge_tokens(const lines::LoadedInput& orig, const lines::LoadedInput& one,
                                        const lines::EditScript& script1, const lines::LoadedInput& two,
                                        const lines::EditScript& script2);

} // namespace propose
