// The 32-bit line hash: four Pearson hashes, one per byte lane, each over
// every fourth character. Equal hashes mean equal lines for the comparison.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace compare {

using LineHash = uint32_t;

extern const std::array<uint8_t, 256> HASH_PERMUTATION;

LineHash hash_line(const char* line);
LineHash hash_bytes(const char* line, std::size_t length);

} // namespace compare
