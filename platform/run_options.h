// The choices a run makes once, at its start: which vector kernels the hot
// loops use and which thread paths the comparisons take. Every choice gives
// the same results; they differ only in speed. The value is settled before
// the first comparison and only read afterwards, so the kernels read it
// without locking; tests replace it for a while through a guard of their own.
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

// Files together at least this large start the background comparison at
// once: reading and hashing them alone outweighs starting a thread.
inline constexpr long long EAGER_BACKGROUND_BYTES = 512 * 1024;
// A box's search takes about a quarter of its parent's steps; from about
// 400,000 steps (a few milliseconds) it outweighs starting a helper thread
// and copying the tables many times over.
inline constexpr long long BOX_THREAD_MIN_STEPS = 1600000;

// Measured (bench/README.md): below about this width the AVX-512 blocks
// take longer a step than the AVX2 ones.
inline constexpr int SEARCH_AVX512_MIN_DIAGONALS = 64;

struct RunOptions {
    // The widest kernel each site may use, by KernelSite; a site uses the
    // widest it has up to that which the processor supports.
    std::array<Kernel, KERNEL_SITES> kernels{Kernel::avx512, Kernel::avx512, Kernel::avx512};
    // Search levels are computed a direction at a time and redone in the
    // exact step order only where the searches may meet; off, every level
    // runs in the exact order.
    bool search_batching = true;
    // A pass of a search level over fewer diagonals than this takes the
    // eight-lane AVX2 blocks even where the sixteen-lane AVX-512 ones may
    // run: narrow levels are slower with the wide blocks.
    int search_avx512_min_diagonals = SEARCH_AVX512_MIN_DIAGONALS;
    // Vector blocks read the lines of neighbouring diagonals as one window
    // where they lie close together; off, always by gathers.
    bool search_windows = true;

    // The second comparison is searched ahead on a worker thread.
    bool background_comparisons = true;
    // The run takes the second comparison back from a worker that has not
    // started on it yet; off, it waits for the worker.
    bool background_takeover = true;
    // Both files of the second comparison together at least this large
    // start the worker at once; smaller ones wait for a costly search.
    long long background_eager_bytes = EAGER_BACKGROUND_BYTES;

    // A box whose middle snake is forced (its two sides share no line, or
    // one side has a single line) gets it without a search.
    bool box_shortcuts = true;
    // A large box with few equal pairs takes the levels of its search
    // before the two directions may meet from its pairs, not diagonal by
    // diagonal.
    bool sparse_boxes = true;
    // After the middle snake of a box whose search took at least
    // box_thread_min_steps steps, the box after it is searched on a helper
    // thread, at most box_helpers at once (negative: two, fewer on fewer
    // than four processors).
    bool box_threads = true;
    long long box_thread_min_steps = BOX_THREAD_MIN_STEPS;
    int box_helpers = -1;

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
