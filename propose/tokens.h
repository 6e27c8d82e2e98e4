// The tokens of a text, for merging inside lines: runs of word characters
// (letters, digits, '_' and every byte of a multibyte character), runs of
// blanks, line ends (CR LF, or a lone CR or LF), and each other byte alone.
// Joined again in order, a text's tokens are its bytes.
#pragma once

#include "lines/loaded_input.h"

#include <string_view>
#include <vector>

namespace propose {

// The tokens of text, as views into it.
std::vector<std::string_view> split_tokens(std::string_view text);

// text as an input whose "lines" are its tokens, each hashed over its
// bytes, so that the comparison finds the changes between two token
// sequences as exactly as between two files' lines. Throws RunError when
// memory is short.
lines::LoadedInput load_tokens(std::string_view text);

} // namespace propose
