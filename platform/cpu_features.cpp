#include "platform/cpu_features.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <cstdint>
#if __has_include(<sys/platform/x86.h>)
// The C library's own probe, made when the program was loaded. Its header
// is C, spelling bool as _Bool, which clang's C++ does not know.
#if defined(__clang__)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define KORVALE_LIBC_CPU_FEATURES 1
#endif
#endif

namespace platform {

namespace {

CpuFeatures probe()
{
    CpuFeatures f;
#if defined(KORVALE_LIBC_CPU_FEATURES)
    // Active: the processor has it and the system saves its registers (and
    // no tunable of the C library turned it off).
    f.avx2 = CPU_FEATURE_ACTIVE(AVX2);
    f.avx512f = CPU_FEATURE_ACTIVE(AVX512F);
    f.avx512bw = f.avx512f && CPU_FEATURE_ACTIVE(AVX512BW);
    f.avx512vbmi = f.avx512f && CPU_FEATURE_ACTIVE(AVX512_VBMI);
#elif defined(__x86_64__)
    // Each question is a trap to the host on a virtual machine: three in all.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) < 7)
        return f;
    __cpuid(1, eax, ebx, ecx, edx);
    // The system must save the vector registers (XSAVE enabled, OSXSAVE),
    // and the processor have AVX, before any of their state may be used.
    constexpr unsigned OSXSAVE = 1u << 27, AVX = 1u << 28;
    if ((ecx & (OSXSAVE | AVX)) != (OSXSAVE | AVX))
        return f;
    uint32_t xcr0_low = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    // SSE and AVX state; then the AVX-512 mask and upper-register state.
    const bool ymm_saved = (xcr0_low & 0x6u) == 0x6u;
    const bool zmm_saved = ymm_saved && (xcr0_low & 0xe0u) == 0xe0u;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    f.avx2 = ymm_saved && (ebx & (1u << 5)) != 0;
    f.avx512f = zmm_saved && (ebx & (1u << 16)) != 0;
    f.avx512bw = f.avx512f && (ebx & (1u << 30)) != 0;
    f.avx512vbmi = f.avx512f && (ecx & (1u << 1)) != 0;
#endif
    return f;
}

} // namespace

const CpuFeatures& cpu_features()
{
    static const CpuFeatures features = probe();
    return features;
}

} // namespace platform
