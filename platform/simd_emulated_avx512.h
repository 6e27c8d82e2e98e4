// TEST BUILD ONLY (KORVALE_EMULATE_AVX512): the AVX-512 intrinsics that the
// kernels use, from SIMDe's portable implementations, under their usual
// names. Included by platform/simd.h only; never part of a shipped binary.
//
// Only the AVX-512 names are taken over, so the AVX2 kernels keep the
// compiler's own intrinsics. SIMDe uses the compiler's __m512i and mask
// types, so the kernels' declarations need no change.
#pragma once

#if !defined(KORVALE_EMULATE_AVX512)
#error "the emulated AVX-512 intrinsics are for the test build only"
#endif

#include <climits>
#include <cstdint>
#include <cstring>

#define SIMDE_X86_AVX512F_ENABLE_NATIVE_ALIASES
#define SIMDE_X86_AVX512BW_ENABLE_NATIVE_ALIASES
#define SIMDE_X86_AVX512DQ_ENABLE_NATIVE_ALIASES
#define SIMDE_X86_AVX512VBMI_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

// The intrinsics SIMDe 0.7.4 lacks, and one whose SIMDe form multiplies
// signed integers (undefined on overflow, where the processor wraps), as
// plain loops over the lanes. The masked loads, stores and gathers touch
// exactly the elements their mask selects, as the processor does, so that a
// kernel which relies on that (a masked load at the end of a buffer) is
// checked as it runs, and a read of a masked-off element is not hidden.
namespace platform::emulated_avx512 {

template <typename T, int N> struct Lanes {
    T v[N];
};

template <typename T, int N> inline Lanes<T, N> lanes_of(__m512i x)
{
    Lanes<T, N> l;
    std::memcpy(l.v, &x, sizeof l.v);
    return l;
}

template <typename T, int N> inline __m512i vector_of(const Lanes<T, N>& l)
{
    __m512i x;
    std::memcpy(&x, l.v, sizeof l.v);
    return x;
}

inline __m512i srai_epi32(__m512i a, unsigned int count)
{
    Lanes<std::int32_t, 16> l = lanes_of<std::int32_t, 16>(a);
    for (std::int32_t& x : l.v)
        x = count > 31 ? (x < 0 ? -1 : 0) : x >> count;
    return vector_of(l);
}

inline __m512i mullo_epi64(__m512i a, __m512i b)
{
    Lanes<std::uint64_t, 8> x = lanes_of<std::uint64_t, 8>(a);
    const Lanes<std::uint64_t, 8> y = lanes_of<std::uint64_t, 8>(b);
    for (int t = 0; t < 8; ++t)
        x.v[t] *= y.v[t];
    return vector_of(x);
}

inline __mmask64 testn_epi8_mask(__m512i a, __m512i b)
{
    const Lanes<std::uint8_t, 64> x = lanes_of<std::uint8_t, 64>(a), y = lanes_of<std::uint8_t, 64>(b);
    __mmask64 k = 0;
    for (int t = 0; t < 64; ++t)
        if ((x.v[t] & y.v[t]) == 0)
            k |= __mmask64{1} << t;
    return k;
}

inline __mmask16 mask_cmpgt_epu32_mask(__mmask16 k, __m512i a, __m512i b)
{
    const Lanes<std::uint32_t, 16> x = lanes_of<std::uint32_t, 16>(a), y = lanes_of<std::uint32_t, 16>(b);
    unsigned r = 0;
    for (int t = 0; t < 16; ++t)
        if ((k >> t & 1u) && x.v[t] > y.v[t])
            r |= 1u << t;
    return static_cast<__mmask16>(r);
}

inline int mask_reduce_min_epi32(__mmask16 k, __m512i a)
{
    const Lanes<std::int32_t, 16> x = lanes_of<std::int32_t, 16>(a);
    int m = INT_MAX;
    for (int t = 0; t < 16; ++t)
        if ((k >> t & 1u) && x.v[t] < m)
            m = x.v[t];
    return m;
}

inline __m512i mask_i32gather_epi32(__m512i src, __mmask16 k, __m512i index, const void* base, int scale)
{
    Lanes<std::int32_t, 16> r = lanes_of<std::int32_t, 16>(src);
    const Lanes<std::int32_t, 16> at = lanes_of<std::int32_t, 16>(index);
    for (int t = 0; t < 16; ++t)
        if (k >> t & 1u)
            std::memcpy(&r.v[t],
                        static_cast<const char*>(base) + static_cast<std::ptrdiff_t>(at.v[t]) * scale,
                        sizeof r.v[t]);
    return vector_of(r);
}

inline __m512i maskz_loadu_epi8(__mmask64 k, const void* p)
{
    Lanes<std::uint8_t, 64> r{};
    for (int t = 0; t < 64; ++t)
        if (k >> t & 1u)
            r.v[t] = static_cast<const std::uint8_t*>(p)[t];
    return vector_of(r);
}

inline void mask_storeu_epi16(void* p, __mmask32 k, __m512i a)
{
    const Lanes<std::int16_t, 32> x = lanes_of<std::int16_t, 32>(a);
    for (int t = 0; t < 32; ++t)
        if (k >> t & 1u)
            std::memcpy(static_cast<char*>(p) + 2 * t, &x.v[t], sizeof x.v[t]);
}

} // namespace platform::emulated_avx512

#undef _mm512_srai_epi32
#define _mm512_srai_epi32(a, count) platform::emulated_avx512::srai_epi32(a, count)
#undef _mm512_mullo_epi64
#define _mm512_mullo_epi64(a, b) platform::emulated_avx512::mullo_epi64(a, b)
#undef _mm512_testn_epi8_mask
#define _mm512_testn_epi8_mask(a, b) platform::emulated_avx512::testn_epi8_mask(a, b)
#undef _mm512_mask_cmpgt_epu32_mask
#define _mm512_mask_cmpgt_epu32_mask(k, a, b) platform::emulated_avx512::mask_cmpgt_epu32_mask(k, a, b)
#undef _mm512_mask_reduce_min_epi32
#define _mm512_mask_reduce_min_epi32(k, a) platform::emulated_avx512::mask_reduce_min_epi32(k, a)
#undef _mm512_mask_i32gather_epi32
#define _mm512_mask_i32gather_epi32(src, k, index, base, scale)                                              \
    platform::emulated_avx512::mask_i32gather_epi32(src, k, index, base, scale)
#undef _mm512_maskz_loadu_epi8
#define _mm512_maskz_loadu_epi8(k, p) platform::emulated_avx512::maskz_loadu_epi8(k, p)
#undef _mm512_mask_storeu_epi16
#define _mm512_mask_storeu_epi16(p, k, a) platform::emulated_avx512::mask_storeu_epi16(p, k, a)
// SIMDe 0.7.4 takes this name over only when the AVX512VL names are taken
// over too; its form zeroes the lanes after the selected ones, as the
// processor does.
#undef _mm512_maskz_compress_epi32
#define _mm512_maskz_compress_epi32(k, a) simde_mm512_maskz_compress_epi32(k, a)
