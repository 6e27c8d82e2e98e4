// The 32-bit line hash: four Pearson hashes, one per byte lane, each over
// every fourth character. The search takes lines with equal hashes for
// equal; a second, 32-bit hash of every line (its check) tells apart the
// lines that the 32-bit hash confuses before a pair of them is written as
// common.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace lines {

using LineHash = uint32_t;

extern const std::array<uint8_t, 256> HASH_PERMUTATION;

LineHash hash_line(const char* line);
LineHash hash_bytes(const char* line, std::size_t length);

// A line's check: a 32-bit hash of its bytes and its length, made from
// 128-bit products and unrelated to LineHash, so that two different lines
// with equal LineHash values have equal checks only by a chance of about
// 2^-32. (A check table is as large as a hash table.)
using LineCheck = uint32_t;
LineCheck check_bytes(const char* line, std::size_t length);
// hash_bytes and check_bytes of one line in one pass.
LineHash hash_and_check(const char* line, std::size_t length, LineCheck& check);

// The high and the low half of the 128-bit product x * y, xor-ed together:
// the check's mixing step. The portable form, from 32-bit products, is what
// hosts without a 128-bit type use; a test holds it to the wide one.
uint64_t check_fold(uint64_t x, uint64_t y);
uint64_t check_fold_portable(uint64_t x, uint64_t y);

// The most lines hash_lines takes at once: enough that sixteen lanes stay
// busy while lines of different lengths pass through them.
inline constexpr int HASH_BATCH_LINES = 64;

// hashes[t] = hash_bytes(base + starts[t], lengths[t]) and checks[t] =
// check_bytes(the same) for t < count (count <= HASH_BATCH_LINES). No byte
// past a line is read. The AVX-512
// kernel (with byte permutes) works on sixteen lines at a time, plain code
// line by line (the hash site of RunOptions).
void hash_lines(const char* base, const uint32_t* starts, const uint32_t* lengths, int count,
                LineHash* hashes, LineCheck* checks);

} // namespace lines
