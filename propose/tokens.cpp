/*
 * Cuts text into tokens and files them in the tables of a LoadedInput, so that code made for lines
 * can compare and merge tokens. load_tokens splits the input's own bytes rather than its argument,
 * since each end is an offset from where those bytes begin.
 */
#include "propose/tokens.h"

#include "lines/line_hash.h"
#include "platform/run_error.h"

#include <new>

namespace propose {

namespace {

enum class TokenKind { word, blank, line_end, other };

// Takes an unsigned char because a signed char is never 0x80 or more; callers cast first.
TokenKind kind_of(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80)
        return TokenKind::word;
    if (c == ' ' || c == '\t' || c == '\f' || c == '\v')
        return TokenKind::blank;
    if (c == '\r' || c == '\n')
        return TokenKind::line_end;
    return TokenKind::other;
}

} // namespace

std::vector<std::string_view> split_tokens(std::string_view text)
{
    std::vector<std::string_view> tokens;
    std::size_t at = 0;
    while (at < text.size()) {
        const TokenKind kind = kind_of(static_cast<unsigned char>(text[at]));
        // Each token takes at least one byte, so the loop ends. For example, "a1 +=" gives "a1", "
        // ", "+", "="; two LFs give two tokens.
        std::size_t end = at + 1;
        if (kind == TokenKind::word || kind == TokenKind::blank) {
            while (end < text.size() && kind_of(static_cast<unsigned char>(text[end])) == kind)
                ++end;
        } else if (kind == TokenKind::line_end && text[at] == '\r' && end < text.size() &&
                   text[end] == '\n') {
            ++end;
        }
        tokens.push_back(text.substr(at, end - at));
        at = end;
    }
    return tokens;
}

lines::LoadedInput load_tokens(std::string_view text)
{
    lines::LoadedInput input;
    try {
        input.bytes = platform::FileBytes(text);
        const std::vector<std::string_view> tokens = split_tokens(input.bytes.view());
        input.ends.reserve(tokens.size() + 2);
        input.hashes.reserve(tokens.size() + 1);
        // Entry 0 is a placeholder: token k ends at ends[k], begins at ends[k - 1] and has
        // hashes[k]. "ab c" gives ends 0, 2, 3, 4, 4 and count 3.
        input.ends.push_back(0);
        input.hashes.push_back(0);
        for (std::string_view token : tokens) {
            input.ends.push_back(static_cast<uint32_t>(token.data() + token.size() - input.bytes.data()));
            input.hashes.push_back(lines::hash_bytes(token.data(), token.size()));
        }
        input.ends.push_back(static_cast<uint32_t>(input.bytes.size()));
        input.count = static_cast<int>(tokens.size());
    } catch (const std::bad_alloc&) {
        platform::raise_run_error("not enough memory to process files");
    }
    return input;
}

} // namespace propose
