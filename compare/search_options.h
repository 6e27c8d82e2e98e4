// The search's tactics: which paths the comparison's search takes. Every
// choice gives the same edit script; they differ only in speed. The value
// is settled before the first comparison and only read afterwards, so the
// search reads it without locking; tests replace it for a while through a
// guard of their own.
#pragma once

namespace compare {

// A box's search takes about a quarter of its parent's steps; from about
// 400,000 steps (a few milliseconds) it outweighs starting a helper thread
// and copying the tables many times over.
inline constexpr long long BOX_THREAD_MIN_STEPS = 1600000;

// Measured (bench/README.md): below about this width the AVX-512 blocks
// take longer a step than the AVX2 ones.
inline constexpr int SEARCH_AVX512_MIN_DIAGONALS = 64;

struct SearchOptions {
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
};

// The tactics in force; the defaults until set_search_options.
inline const SearchOptions& search_options();

// Puts wanted in force. Called before any comparison starts and while no
// helper runs.
void set_search_options(const SearchOptions& wanted);

namespace detail {
extern SearchOptions g_search_options;
} // namespace detail

inline const SearchOptions& search_options()
{
    return detail::g_search_options;
}

} // namespace compare
