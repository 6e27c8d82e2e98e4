// The x86 vector intrinsics, and how the kernels that use them are compiled.
//
// Each vector kernel is compiled for the instruction set it names (a target
// attribute on a function, or a region of functions), so that the program
// runs on any x86-64 processor and the run options take a kernel only where
// the processor probe found its set.
//
// A test build (KORVALE_EMULATE_AVX512) takes the AVX-512 intrinsics from
// SIMDe's portable implementations instead, compiles the AVX-512 kernels for
// the baseline processor, and has the probe report AVX-512, so that those
// kernels run, and their tests and results are checked, on a processor
// without AVX-512. Only AVX-512 is emulated: the AVX2 kernels stay native.
// That build is slow and is never installed.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#define KORVALE_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define KORVALE_TARGET_BEGIN(features)                                                                       \
    KORVALE_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define KORVALE_TARGET_END() KORVALE_PRAGMA(clang attribute pop)
#else
#define KORVALE_TARGET_BEGIN(features) KORVALE_PRAGMA(GCC push_options) KORVALE_PRAGMA(GCC target(features))
#define KORVALE_TARGET_END() KORVALE_PRAGMA(GCC pop_options)
#endif

#if defined(KORVALE_EMULATE_AVX512)
#include "platform/simd_emulated_avx512.h"
#define KORVALE_AVX512_TARGET(features)
#define KORVALE_AVX512_BEGIN(features)
#define KORVALE_AVX512_END()
#else
// An AVX-512 function, or a region of them, compiled for features.
#define KORVALE_AVX512_TARGET(features) __attribute__((target(features)))
#define KORVALE_AVX512_BEGIN(features) KORVALE_TARGET_BEGIN(features)
#define KORVALE_AVX512_END() KORVALE_TARGET_END()
#endif
#endif // __x86_64__

namespace platform {

// Whether the AVX-512 kernels run through the emulation above.
#if defined(KORVALE_EMULATE_AVX512)
inline constexpr bool AVX512_EMULATED = true;
#else
inline constexpr bool AVX512_EMULATED = false;
#endif

} // namespace platform
