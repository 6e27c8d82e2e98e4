// The 32-bit line hash: four Pearson hashes, one per byte lane, each over
// every fourth character. The search takes lines with equal hashes for
// equal; a pair it takes is compared byte for byte (lines::same_line)
// before it is written as common, which tells apart the lines the hash
// confuses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace lines {

using LineHash = uint32_t;

extern const std::array<uint8_t, 256> HASH_PERMUTATION;

LineHash hash_line(const char* line);
LineHash hash_bytes(const char* line, std::size_t length);

// The most lines hash_lines takes at once: enough that sixteen lanes stay
// busy while lines of different lengths pass through them.
inline constexpr int HASH_BATCH_LINES = 64;

// hashes[t] = hash_bytes(base + starts[t], lengths[t]) for t < count
// (count <= HASH_BATCH_LINES). No byte past a line is read. The AVX-512
// kernel (with byte permutes) works on sixteen lines at a time, plain code
// line by line (the hash site of RunOptions).
void hash_lines(const char* base, const uint32_t* starts, const uint32_t* lengths, int count,
                LineHash* hashes);

} // namespace lines
