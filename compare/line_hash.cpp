#include "compare/line_hash.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace compare {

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

LineHash hash_bytes(const char* line, std::size_t length)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(line);
    const uint8_t* T = HASH_PERMUTATION.data();
    // The four lanes are independent chains, so a group of four characters
    // costs four overlapping lookups.
    uint32_t h0 = 0, h1 = 0, h2 = 0, h3 = 0;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        h0 = T[h0 ^ p[i]];
        h1 = T[h1 ^ p[i + 1]];
        h2 = T[h2 ^ p[i + 2]];
        h3 = T[h3 ^ p[i + 3]];
        h0 = T[h0 ^ p[i + 4]];
        h1 = T[h1 ^ p[i + 5]];
        h2 = T[h2 ^ p[i + 6]];
        h3 = T[h3 ^ p[i + 7]];
    }
    for (; i + 4 <= length; i += 4) {
        h0 = T[h0 ^ p[i]];
        h1 = T[h1 ^ p[i + 1]];
        h2 = T[h2 ^ p[i + 2]];
        h3 = T[h3 ^ p[i + 3]];
    }
    if (i < length)
        h0 = T[h0 ^ p[i]];
    if (i + 1 < length)
        h1 = T[h1 ^ p[i + 1]];
    if (i + 2 < length)
        h2 = T[h2 ^ p[i + 2]];
    return h0 | h1 << 8 | h2 << 16 | h3 << 24;
}

namespace {

#if defined(__x86_64__)
bool vbmi_supported()
{
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi");
}

bool g_hash_vectors = vbmi_supported();

// GCC 12's AVX-512 headers fill unused operands from _mm512_undefined_*,
// which -Wmaybe-uninitialized reports at every use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Sixty-four chains at once: byte 4t + c of the state is chain c of line t,
// which takes the line's bytes c, c + 4, c + 8, ... in turn, exactly as
// hash_bytes does. Step s fetches bytes 4s .. 4s + 3 of every line that is
// still running and updates the chains whose byte lies inside the line; the
// state's dword t is then line t's hash.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void hash_lines_avx512(const char* base,
                                                                              const uint32_t* starts,
                                                                              const uint32_t* lengths,
                                                                              int count, LineHash* hashes)
{
    const uint8_t* T = HASH_PERMUTATION.data();
    const __m512i t0 = _mm512_loadu_si512(T);
    const __m512i t1 = _mm512_loadu_si512(T + 64);
    const __m512i t2 = _mm512_loadu_si512(T + 128);
    const __m512i t3 = _mm512_loadu_si512(T + 192);
    const __mmask16 lines = static_cast<__mmask16>((1u << count) - 1);
    __m512i offsets = _mm512_maskz_loadu_epi32(lines, starts);
    __m512i remaining = _mm512_maskz_loadu_epi32(lines, lengths);
    uint32_t longest = 0;
    for (int t = 0; t < count; ++t)
        longest = lengths[t] > longest ? lengths[t] : longest;
    const __m512i four = _mm512_set1_epi32(4);
    const __m512i all = _mm512_set1_epi32(-1);
    __m512i h = _mm512_setzero_si512();
    for (uint32_t done = 0; done < longest; done += 4) {
        const __mmask16 running = _mm512_cmpgt_epi32_mask(remaining, _mm512_setzero_si512());
        const __m512i bytes = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), running, offsets, base, 1);
        // Chain c of a line moves when more than c of its bytes are left:
        // the dword mask ~(-1 << 8 * min(remaining, 4)) marks those bytes.
        const __m512i left = _mm512_min_epi32(_mm512_max_epi32(remaining, _mm512_setzero_si512()), four);
        const __m512i inside = _mm512_andnot_si512(_mm512_sllv_epi32(all, _mm512_slli_epi32(left, 3)), all);
        const __mmask64 moves = _mm512_movepi8_mask(inside);
        const __m512i x = _mm512_xor_si512(h, bytes);
        const __m512i low = _mm512_permutex2var_epi8(t0, x, t1);
        const __m512i high = _mm512_permutex2var_epi8(t2, x, t3);
        const __m512i next = _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
        h = _mm512_mask_mov_epi8(h, moves, next);
        offsets = _mm512_add_epi32(offsets, four);
        remaining = _mm512_sub_epi32(remaining, four);
    }
    _mm512_mask_storeu_epi32(hashes, lines, h);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

} // namespace

void set_hash_vectors(bool on)
{
#if defined(__x86_64__)
    g_hash_vectors = on && vbmi_supported();
#else
    (void)on;
#endif
}

void hash_lines(const char* base, const uint32_t* starts, const uint32_t* lengths, int count,
                LineHash* hashes)
{
#if defined(__x86_64__)
    if (g_hash_vectors && count > 1) {
        // A step of the batch costs about as much as five bytes hashed one
        // line at a time, and the batch takes as many steps as its longest
        // line needs: with few lines or one far longer than the rest, line
        // by line is faster.
        uint32_t total = 0, longest = 0;
        for (int t = 0; t < count; ++t) {
            total += lengths[t];
            longest = lengths[t] > longest ? lengths[t] : longest;
        }
        if (total > 5 * longest) {
            hash_lines_avx512(base, starts, lengths, count, hashes);
            return;
        }
    }
#endif
    for (int t = 0; t < count; ++t)
        hashes[t] = hash_bytes(base + starts[t], lengths[t]);
}

LineHash hash_line(const char* line)
{
    std::size_t length = 0;
    while (line[length])
        ++length;
    return hash_bytes(line, length);
}

} // namespace compare
