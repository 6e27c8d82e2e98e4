#include "lines/line_hash.h"

#include "platform/run_options.h"
#include "platform/simd.h"

#include <algorithm>

namespace lines {

const std::array<uint8_t, 256> HASH_PERMUTATION = {
    32,  137, 239, 188, 102, 125, 221, 72,  212, 68,  81,  37,  86,  237, 147, 149, 70,  229, 17,  124,
    115, 207, 33,  20,  122, 143, 25,  215, 51,  183, 138, 142, 146, 211, 110, 173, 1,   228, 189, 14,
    103, 78,  162, 36,  253, 167, 116, 255, 158, 45,  185, 50,  98,  168, 250, 235, 54,  141, 195, 247,
    240, 63,  148, 2,   224, 169, 214, 180, 62,  22,  117, 108, 19,  172, 161, 159, 160, 47,  43,  171,
    194, 175, 178, 56,  196, 112, 23,  220, 89,  21,  164, 130, 157, 8,   85,  251, 216, 44,  94,  179,
    226, 38,  90,  119, 40,  202, 34,  206, 35,  69,  231, 246, 29,  109, 74,  71,  176, 6,   60,  145,
    65,  13,  77,  151, 12,  127, 95,  199, 57,  101, 5,   232, 150, 210, 129, 24,  181, 10,  121, 187,
    48,  193, 139, 252, 219, 64,  88,  233, 96,  128, 80,  53,  191, 144, 218, 11,  106, 132, 155, 104,
    91,  136, 31,  42,  243, 66,  126, 135, 30,  26,  87,  186, 182, 154, 242, 123, 82,  166, 208, 39,
    152, 190, 113, 205, 114, 105, 225, 84,  73,  163, 99,  111, 204, 61,  200, 217, 170, 15,  198, 28,
    192, 254, 134, 234, 222, 7,   236, 248, 201, 41,  177, 156, 92,  131, 67,  249, 245, 184, 203, 9,
    241, 0,   27,  46,  133, 174, 75,  18,  93,  209, 100, 120, 76,  213, 16,  83,  4,   107, 140, 52,
    58,  55,  3,   244, 97,  197, 238, 227, 118, 49,  79,  230, 223, 165, 153, 59,
};

namespace {

// The four lanes' states of one line's hash, each a chain over every fourth
// byte from its own on.
struct LaneStates {
    uint32_t h0 = 0, h1 = 0, h2 = 0, h3 = 0;

    [[gnu::always_inline]] void step4(const uint8_t* T, const uint8_t* p)
    {
        h0 = T[h0 ^ p[0]];
        h1 = T[h1 ^ p[1]];
        h2 = T[h2 ^ p[2]];
        h3 = T[h3 ^ p[3]];
    }
    // The bytes from i (a multiple of four) to length, and the hash.
    [[gnu::always_inline]] LineHash finish(const uint8_t* T, const uint8_t* p, std::size_t i,
                                           std::size_t length)
    {
        for (; i + 8 <= length; i += 8) {
            step4(T, p + i);
            step4(T, p + i + 4);
        }
        for (; i + 4 <= length; i += 4)
            step4(T, p + i);
        if (i < length)
            h0 = T[h0 ^ p[i]];
        if (i + 1 < length)
            h1 = T[h1 ^ p[i + 1]];
        if (i + 2 < length)
            h2 = T[h2 ^ p[i + 2]];
        return h0 | h1 << 8 | h2 << 16 | h3 << 24;
    }
};

} // namespace

LineHash hash_bytes(const char* line, std::size_t length)
{
    // The four lanes are independent chains, so a group of four characters
    // costs four overlapping lookups.
    LaneStates s;
    return s.finish(HASH_PERMUTATION.data(), reinterpret_cast<const uint8_t*>(line), 0, length);
}

namespace {

#if defined(__x86_64__)
// GCC 12's AVX-512 headers fill unused operands from _mm512_undefined_*,
// which -Wmaybe-uninitialized reports at every use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// One step of hash_lines_avx512: every chain whose byte lies inside its
// line (reach > 4s) moves to the permutation's entry of its state xor the byte.
// clang-format off
[[gnu::always_inline]] KORVALE_AVX512_TARGET("avx512f,avx512bw,avx512vbmi") inline __m512i
hash_step(__m512i h, __m512i bytes, __m512i reach, int s, __m512i t0, __m512i t1, __m512i t2, __m512i t3)
// clang-format on
{
    const __mmask64 moves = _mm512_cmpgt_epi8_mask(reach, _mm512_set1_epi8(static_cast<char>(4 * s)));
    const __m512i x = _mm512_xor_si512(h, bytes);
    const __m512i low = _mm512_permutex2var_epi8(t0, x, t1);
    const __m512i high = _mm512_permutex2var_epi8(t2, x, t3);
    const __m512i value = _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
    return _mm512_mask_mov_epi8(h, moves, value);
}

// Sixteen lanes, each hashing one line at a time: byte 4t + c of the state
// is chain c of lane t, which takes its line's bytes c, c + 4, c + 8, ... in
// turn, exactly as hash_bytes does. A block loads the next sixty-four bytes
// of every lane's line under a mask (so nothing past a line is read),
// transposes them into sixteen steps of four bytes a lane, and runs the
// steps that some lane needs. A lane whose line ended in the block hands
// its hash out and takes the next line for the following block, so that a
// long line keeps one lane busy while short ones pass through the others.
KORVALE_AVX512_TARGET("avx512f,avx512bw,avx512vbmi")
void hash_lines_avx512(const char* base, const uint32_t* starts, const uint32_t* lengths, int count,
                       LineHash* hashes)
{
    const uint8_t* T = HASH_PERMUTATION.data();
    const __m512i t0 = _mm512_loadu_si512(T);
    const __m512i t1 = _mm512_loadu_si512(T + 64);
    const __m512i t2 = _mm512_loadu_si512(T + 128);
    const __m512i t3 = _mm512_loadu_si512(T + 192);
    // Byte 4t + c of a dword vector d becomes byte 0 of dword t, minus c.
    const __m512i spread = _mm512_set4_epi32(0x0c0c0c0c, 0x08080808, 0x04040404, 0x00000000);
    const __m512i chain = _mm512_set1_epi32(0x03020100);

    constexpr int LANES = 16;
    uint32_t at[LANES];   // the next byte of the lane's line
    uint32_t left[LANES]; // bytes of it not yet hashed
    int line[LANES];      // the line, or -1 for an idle lane
    int next = 0;
    int busy = 0;
    auto take_line = [&](int lane) {
        // An empty line's hash is that of no bytes at all.
        while (next < count && lengths[next] == 0)
            hashes[next++] = 0;
        if (next < count) {
            line[lane] = next;
            at[lane] = starts[next];
            left[lane] = lengths[next];
            ++next;
            ++busy;
        } else {
            line[lane] = -1;
            left[lane] = 0;
        }
    };
    for (int t = 0; t < LANES; ++t)
        take_line(t);

    __m512i h = _mm512_setzero_si512();
    while (busy > 0) {
        alignas(64) uint32_t took[LANES];
        __m512i row[LANES];
        uint32_t longest = 0;
#pragma GCC unroll 16
        for (int t = 0; t < LANES; ++t) {
            const uint32_t r = left[t] < 64 ? left[t] : 64;
            took[t] = r;
            longest = r > longest ? r : longest;
            // An idle lane loads nothing: a masked load from an address that
            // is not mapped takes the processor's slow path, even when every
            // byte of it is masked off.
            const __mmask64 bytes = r == 64 ? ~__mmask64{0} : (__mmask64{1} << r) - 1;
            row[t] = r == 0 ? _mm512_setzero_si512() : _mm512_maskz_loadu_epi8(bytes, base + at[t]);
        }

        // Transpose the 16 x 16 dwords: step[s] holds dword s of every row.
        __m512i pair[LANES], quad[LANES], step[LANES];
#pragma GCC unroll 8
        for (int t = 0; t < LANES; t += 2) {
            pair[t] = _mm512_unpacklo_epi32(row[t], row[t + 1]);
            pair[t + 1] = _mm512_unpackhi_epi32(row[t], row[t + 1]);
        }
#pragma GCC unroll 4
        for (int t = 0; t < LANES; t += 4) {
            quad[t] = _mm512_unpacklo_epi64(pair[t], pair[t + 2]);
            quad[t + 1] = _mm512_unpackhi_epi64(pair[t], pair[t + 2]);
            quad[t + 2] = _mm512_unpacklo_epi64(pair[t + 1], pair[t + 3]);
            quad[t + 3] = _mm512_unpackhi_epi64(pair[t + 1], pair[t + 3]);
        }
        // quad[4g + m] now holds, in 128-bit lane k, dword 4k + m of rows
        // 4g .. 4g + 3.
#pragma GCC unroll 4
        for (int m = 0; m < 4; ++m) {
            const __m512i even_lo = _mm512_shuffle_i32x4(quad[m], quad[4 + m], 0x88);
            const __m512i odd_lo = _mm512_shuffle_i32x4(quad[m], quad[4 + m], 0xdd);
            const __m512i even_hi = _mm512_shuffle_i32x4(quad[8 + m], quad[12 + m], 0x88);
            const __m512i odd_hi = _mm512_shuffle_i32x4(quad[8 + m], quad[12 + m], 0xdd);
            step[m] = _mm512_shuffle_i32x4(even_lo, even_hi, 0x88);
            step[8 + m] = _mm512_shuffle_i32x4(even_lo, even_hi, 0xdd);
            step[4 + m] = _mm512_shuffle_i32x4(odd_lo, odd_hi, 0x88);
            step[12 + m] = _mm512_shuffle_i32x4(odd_lo, odd_hi, 0xdd);
        }

        // Chain c of lane t moves in step s while 4s + c < took[t].
        const __m512i reach = _mm512_sub_epi8(_mm512_shuffle_epi8(_mm512_load_si512(took), spread), chain);
        // Whole runs of steps, so that the steps stay in registers; the
        // second half only when some lane has more than 32 bytes in the block.
#pragma GCC unroll 8
        for (int s = 0; s < 8; ++s)
            h = hash_step(h, step[s], reach, s, t0, t1, t2, t3);
        if (longest > 32) {
#pragma GCC unroll 8
            for (int s = 8; s < 16; ++s)
                h = hash_step(h, step[s], reach, s, t0, t1, t2, t3);
        }

        alignas(64) uint32_t lane_hash[LANES];
        _mm512_store_si512(lane_hash, h);
        __mmask16 restart = 0;
        for (int t = 0; t < LANES; ++t) {
            at[t] += took[t];
            left[t] -= took[t];
            if (line[t] >= 0 && left[t] == 0) {
                hashes[line[t]] = lane_hash[t];
                --busy;
                restart = static_cast<__mmask16>(restart | 1u << t);
                take_line(t);
            }
        }
        h = _mm512_maskz_mov_epi32(static_cast<__mmask16>(~restart), h);
    }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

} // namespace

void hash_lines(const char* base, const uint32_t* starts, const uint32_t* lengths, int count,
                LineHash* hashes)
{
#if defined(__x86_64__)
    // With fewer lines than this, most lanes idle and a block costs more
    // than hashing the lines one at a time.
    constexpr int FEWEST_VECTOR_LINES = 8;
    if (platform::run_options().kernel(platform::KernelSite::hash) == platform::Kernel::avx512 &&
        count >= FEWEST_VECTOR_LINES) {
        platform::note_kernel(platform::KernelSite::hash, platform::Kernel::avx512);
        hash_lines_avx512(base, starts, lengths, count, hashes);
        return;
    }
#endif
    platform::note_kernel(platform::KernelSite::hash, platform::Kernel::plain);
    // Two lines at a time, as far as both go: eight independent chains keep
    // more lookups in flight than one line's four.
    const uint8_t* T = HASH_PERMUTATION.data();
    const uint8_t* b = reinterpret_cast<const uint8_t*>(base);
    int t = 0;
    for (; t + 2 <= count; t += 2) {
        const uint8_t* p = b + starts[t];
        const uint8_t* q = b + starts[t + 1];
        const std::size_t shared = std::min(lengths[t], lengths[t + 1]) / 4 * 4;
        LaneStates x, y;
        for (std::size_t i = 0; i < shared; i += 4) {
            x.step4(T, p + i);
            y.step4(T, q + i);
        }
        hashes[t] = x.finish(T, p, shared, lengths[t]);
        hashes[t + 1] = y.finish(T, q, shared, lengths[t + 1]);
    }
    if (t < count)
        hashes[t] = hash_bytes(base + starts[t], lengths[t]);
}

LineHash hash_line(const char* line)
{
    std::size_t length = 0;
    while (line[length])
        ++length;
    return hash_bytes(line, length);
}

} // namespace lines
