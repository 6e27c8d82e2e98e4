// The choice a run makes once, at its start: which vector kernels the hot
// loops use (the search's other tactics are compare's, in
// compare/search_options.h). Every choice gives the same results; they
// differ only in speed. The value is settled before the first comparison
// and only read afterwards, so the kernels read it without locking; tests
// replace it for a while through a guard of their own.
#pragma once

#include <array>
#include <cstdint>

namespace platform {

// The instruction sets a kernel may use, narrowest first. Plain code is
// portable C++ (on x86-64 it may still use the SSE2 every such processor has).
enum class Kernel : std::uint8_t { plain, avx2, avx512 };

// The places that have more than one kernel.
enum class KernelSite : std::uint8_t {
    search,   // the middle-snake search's batched levels
    scan,     // the line reader's search for line ends
    hash,     // the line hash of a batch of lines
};
inline constexpr int KERNEL_SITES = 3;

struct RunOptions {
    // The widest kernel each site may use, by KernelSite; a site uses the
    // widest it has up to that which the processor supports.
    std::array<Kernel, KERNEL_SITES> kernels{Kernel::avx512, Kernel::avx512, Kernel::avx512};
    Kernel kernel(KernelSite site) const { return kernels[static_cast<int>(site)]; }
    Kernel& kernel(KernelSite site) { return kernels[static_cast<int>(site)]; }
};

// The kernel site uses on this processor when wanted is asked for: the
// widest it has up to wanted that the processor can run.
Kernel usable_kernel(KernelSite site, Kernel wanted);

// The options in force. Before choose_run_options, the defaults as settled
// for this processor.
inline const RunOptions& run_options();

// Settles wanted for this processor (each kernel held at the widest its
// site can run here) and puts it in force. Called before any comparison
// starts and while no worker runs.
void choose_run_options(const RunOptions& wanted);

// Which kernels of a site have run on this thread since the last
// forget_kernels_run (a bit per Kernel value), so that a test can show the
// path it claims to cover was taken.
bool kernel_ran(KernelSite site, Kernel kernel);
void forget_kernels_run();

namespace detail {
extern RunOptions g_run_options;
extern constinit thread_local std::uint8_t t_kernels_run[KERNEL_SITES];
} // namespace detail

inline const RunOptions& run_options()
{
    return detail::g_run_options;
}

// Records that kernel ran at site; cheap enough for once per block of work.
inline void note_kernel(KernelSite site, Kernel kernel)
{
    detail::t_kernels_run[static_cast<int>(site)] |=
        static_cast<std::uint8_t>(1u << static_cast<int>(kernel));
}

} // namespace platform
