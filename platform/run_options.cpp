#include "platform/run_options.h"

#include "platform/cpu_features.h"
#include "platform/simd.h"

#include <algorithm>
#include <iterator>

namespace platform {

namespace {

// What each site's widest vector kernel needs of the processor.
Kernel probe_widest(KernelSite site)
{
#if defined(__x86_64__)
    // An emulated build runs every AVX-512 kernel on any processor.
    const CpuFeatures& cpu = cpu_features();
    const bool avx512 = AVX512_EMULATED || (cpu.avx512f && cpu.avx512bw);
    switch (site) {
    case KernelSite::search:
        // The sixteen-lane blocks leave the rest of a level to the eight-lane ones.
        if (!cpu.avx2)
            return Kernel::plain;
        return avx512 ? Kernel::avx512 : Kernel::avx2;
    case KernelSite::scan:
        return avx512 ? Kernel::avx512 : Kernel::plain;
    case KernelSite::hash:
        return avx512 && (AVX512_EMULATED || cpu.avx512vbmi) ? Kernel::avx512 : Kernel::plain;
    }
#else
    (void)site;
#endif
    return Kernel::plain;
}

RunOptions settled(const RunOptions& wanted)
{
    RunOptions o = wanted;
    for (int site = 0; site < KERNEL_SITES; ++site)
        o.kernels[site] = usable_kernel(static_cast<KernelSite>(site), wanted.kernels[site]);
    return o;
}

} // namespace

namespace detail {
RunOptions g_run_options = settled(RunOptions{});
constinit thread_local std::uint8_t t_kernels_run[KERNEL_SITES] = {};
} // namespace detail

Kernel usable_kernel(KernelSite site, Kernel wanted)
{
    static const Kernel widest[KERNEL_SITES] = {
        probe_widest(KernelSite::search), probe_widest(KernelSite::scan), probe_widest(KernelSite::hash)};
    Kernel k = std::min(wanted, widest[static_cast<int>(site)]);
    // Only the search has an AVX2 kernel; the other sites fall back to plain code.
    if (k == Kernel::avx2 && site != KernelSite::search)
        k = Kernel::plain;
    return k;
}

void choose_run_options(const RunOptions& wanted)
{
    detail::g_run_options = settled(wanted);
}

bool kernel_ran(KernelSite site, Kernel kernel)
{
    return (detail::t_kernels_run[static_cast<int>(site)] >> static_cast<int>(kernel)) & 1u;
}

void forget_kernels_run()
{
    std::fill(std::begin(detail::t_kernels_run), std::end(detail::t_kernels_run), std::uint8_t{0});
}

} // namespace platform
