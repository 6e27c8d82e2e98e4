// The vector blocks of the 16-bit search's batched passes, one body
// (search_blocks.inc) for every instruction set: each region below defines
// the lane traits of its set and compiles the body for them.
#include "compare/batched_levels.h"
#include "platform/simd.h"

#include <algorithm>
#include <climits>

namespace compare::search {

using platform::Kernel;
using platform::KernelSite;

#if defined(__x86_64__)

KORVALE_TARGET_BEGIN("avx2")
namespace avx2 {

// Eight diagonals a block: sixteen 16-bit reaches (both parities) in one
// register, eight 32-bit lanes for this level's; a window is sixteen lines,
// two loads and two permutes.
struct Lanes {
    static constexpr int LANES = 8;
    static constexpr int WINDOW = 16;
    static constexpr Kernel KERNEL = Kernel::avx2;
    // With eight lanes a second window test from the lowest lane (which
    // takes a minimum over shuffles) cost more instructions than the gathers
    // it saved, and won no time: a missed guess goes straight to the gather.
    static constexpr bool RETRY_FROM_LOWEST = false;
    using Reaches = __m256i;
    using Ints = __m256i;
    using Mask = __m256i;

    static Reaches load16(const int16_t* p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void store16(int16_t* p, Reaches v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static Reaches max16(Reaches x, Reaches y) { return _mm256_max_epi16(x, y); }
    static Reaches min16(Reaches x, Reaches y) { return _mm256_min_epi16(x, y); }
    static Reaches plus_one16(Reaches x) { return _mm256_add_epi16(x, _mm256_set1_epi16(1)); }
    static Reaches minus_one16(Reaches x) { return _mm256_sub_epi16(x, _mm256_set1_epi16(1)); }
    // The even 16-bit lanes moved into the upper halves of the 32-bit lanes.
    static Reaches even_up(Reaches x) { return _mm256_slli_epi32(x, 16); }
    // Stores the odd 16-bit lanes of fresh and the even ones of kept.
    static void store_odd16(int16_t* p, Reaches kept, Reaches fresh)
    {
        store16(p, _mm256_blend_epi16(kept, fresh, 0xAA));
    }
    // Stores the even 16-bit lanes of fresh, leaving the odd ones at p.
    static void store_even16(int16_t* p, Reaches fresh)
    {
        store16(p, _mm256_blend_epi16(load16(p), fresh, 0x55));
    }
    // Whether some even 16-bit lane has x >= y (the bytes of even lanes).
    static bool any_even_ge(Reaches x, Reaches y)
    {
        return (~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpgt_epi16(y, x))) & 0x33333333u) != 0;
    }

    static Ints upper_halves(Reaches x) { return _mm256_srai_epi32(x, 16); }
    static Ints set32(int v) { return _mm256_set1_epi32(v); }
    static Ints add32(Ints x, Ints y) { return _mm256_add_epi32(x, y); }
    static Ints sub32(Ints x, Ints y) { return _mm256_sub_epi32(x, y); }
    static Ints lane_steps() { return _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14); }
    static Mask greater(Ints x, Ints y) { return _mm256_cmpgt_epi32(x, y); }
    static Mask both(Mask x, Mask y) { return _mm256_and_si256(x, y); }
    static bool none(Mask m) { return _mm256_testz_si256(m, m); }
    static unsigned equal_lanes(Mask inside, Ints x, Ints y)
    {
        return static_cast<unsigned>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(_mm256_cmpeq_epi32(x, y), inside))));
    }
    static void store32(int32_t* p, Ints v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
    static int lowest(Ints index, Mask inside)
    {
        __m256i v = _mm256_blendv_epi8(_mm256_set1_epi32(INT_MAX), index, inside);
        v = _mm256_min_epi32(v, _mm256_permute2x128_si256(v, v, 1));
        v = _mm256_min_epi32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = _mm256_min_epi32(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm256_cvtsi256_si32(v);
    }
    // Whether every lane in inside has 0 <= lane < WINDOW (16): no bit of
    // the lane above the lowest four. A shift rather than compares with
    // constants, which the block would have to keep in registers.
    static bool all_within(Ints lane, Mask inside)
    {
        return _mm256_testz_si256(_mm256_srli_epi32(lane, 4), inside);
    }
    // table[base + lane] for lanes within the window: bit 3 of the lane,
    // shifted into its sign, picks the upper eight lines.
    static Ints window_lookup(const LineHash* table, int base, Ints lane)
    {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + base));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + base + 8));
        const __m256 upper = _mm256_castsi256_ps(_mm256_slli_epi32(lane, 28));
        return _mm256_castps_si256(
            _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(low, lane)),
                             _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(high, lane)), upper));
    }
    static Ints gather(const LineHash* table, Ints index, Mask inside)
    {
        return _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(table), index,
                                           inside, 4);
    }
};

#include "compare/search_blocks.inc"

template int blocks<Forward>(const Search& s, int k, int hi, int& front);
template int blocks<Backward>(const Search& s, int k, int hi, int& front);

} // namespace avx2
KORVALE_TARGET_END()

// GCC 12's AVX-512 headers fill unused operands from _mm512_undefined_*,
// which -Wmaybe-uninitialized reports at every use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
KORVALE_AVX512_BEGIN("avx512f,avx512bw")
namespace avx512 {

// Sixteen diagonals a block, with masks for the lanes; a window is
// thirty-two lines, two loads and one two-table permute.
struct Lanes {
    static constexpr int LANES = 16;
    static constexpr int WINDOW = 32;
    static constexpr Kernel KERNEL = Kernel::avx512;
    // A gather of sixteen lines costs far more than a masked minimum and a
    // second window test.
    static constexpr bool RETRY_FROM_LOWEST = true;
    using Reaches = __m512i;
    using Ints = __m512i;
    using Mask = __mmask16;

    static Reaches load16(const int16_t* p) { return _mm512_loadu_si512(p); }
    static void store16(int16_t* p, Reaches v) { _mm512_storeu_si512(p, v); }
    static Reaches max16(Reaches x, Reaches y) { return _mm512_max_epi16(x, y); }
    static Reaches min16(Reaches x, Reaches y) { return _mm512_min_epi16(x, y); }
    static Reaches plus_one16(Reaches x) { return _mm512_add_epi16(x, _mm512_set1_epi16(1)); }
    static Reaches minus_one16(Reaches x) { return _mm512_sub_epi16(x, _mm512_set1_epi16(1)); }
    static Reaches even_up(Reaches x) { return _mm512_slli_epi32(x, 16); }
    // kept is what p holds already: a masked store leaves those lanes alone.
    static void store_odd16(int16_t* p, Reaches, Reaches fresh)
    {
        _mm512_mask_storeu_epi16(p, 0xAAAAAAAAu, fresh);
    }
    static void store_even16(int16_t* p, Reaches fresh) { _mm512_mask_storeu_epi16(p, 0x55555555u, fresh); }
    static bool any_even_ge(Reaches x, Reaches y)
    {
        return (_mm512_cmpge_epi16_mask(x, y) & 0x55555555u) != 0;
    }

    static Ints upper_halves(Reaches x) { return _mm512_srai_epi32(x, 16); }
    static Ints set32(int v) { return _mm512_set1_epi32(v); }
    static Ints add32(Ints x, Ints y) { return _mm512_add_epi32(x, y); }
    static Ints sub32(Ints x, Ints y) { return _mm512_sub_epi32(x, y); }
    static Ints lane_steps()
    {
        return _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    }
    static Mask greater(Ints x, Ints y) { return _mm512_cmpgt_epi32_mask(x, y); }
    static Mask both(Mask x, Mask y) { return static_cast<Mask>(x & y); }
    static bool none(Mask m) { return m == 0; }
    static unsigned equal_lanes(Mask inside, Ints x, Ints y)
    {
        return _mm512_mask_cmpeq_epi32_mask(inside, x, y);
    }
    static void store32(int32_t* p, Ints v) { _mm512_store_si512(p, v); }
    static int lowest(Ints index, Mask inside) { return _mm512_mask_reduce_min_epi32(inside, index); }
    static bool all_within(Ints lane, Mask inside)
    {
        return _mm512_mask_cmpgt_epu32_mask(inside, lane, _mm512_set1_epi32(WINDOW - 1)) == 0;
    }
    static Ints window_lookup(const LineHash* table, int base, Ints lane)
    {
        return _mm512_permutex2var_epi32(_mm512_loadu_si512(table + base), lane,
                                         _mm512_loadu_si512(table + base + 16));
    }
    static Ints gather(const LineHash* table, Ints index, Mask inside)
    {
        return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), inside, index, table, 4);
    }
};

#include "compare/search_blocks.inc"

template int blocks<Forward>(const Search& s, int k, int hi, int& front);
template int blocks<Backward>(const Search& s, int k, int hi, int& front);

} // namespace avx512
KORVALE_AVX512_END()
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif // __x86_64__

} // namespace compare::search
