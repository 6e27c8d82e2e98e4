// The shortest-edit-script search: the linear-space divide-and-conquer form
// of the O(ND) difference algorithm that Myers published in 1986 ("An O(ND)
// Difference Algorithm and Its Variations", the middle snake of its section
// 4b). find_middle_snake runs a forward search from the start of a box and a
// backward search from its end, one edit level D at a time, until the two
// overlap; subdivide reports the middle snake and recurses on the boxes
// before and after it.
//
// Where several scripts are equally short, the program's own rules choose
// one, and the difference file depends on it, so they hold to the letter:
// - diagonal k is (j - b) - (i - a), and the backward search runs on
//   r = k + delta with delta = Q - P;
// - one loop per level takes both directions: the forward step on k, then at
//   once the backward step on k + delta;
// - the overlap is tested after every step of either direction, against the
//   diagonals the other direction has visited so far in this search, and the
//   first overlap in that order wins;
// - only diagonals -P .. Q are visited, with the neighbour forced on the two
//   edge diagonals; equal reaches favour the deletion step forward and the
//   step back over an origfile line backward;
// - the snake found is extended to the whole run of equal pairs on its
//   diagonal; a box with an empty side gives an empty snake in the middle of
//   the other side, and subdivide's corner rule ends the recursion.
// exact_level takes a level in exactly that order, step by step. It is the
// reference that the tests hold every other path to.
//
// How the fast paths stay exact: within a level, every step reads only
// reaches of the level before (the diagonals of the other parity), so the
// new reaches are the same in any order of the diagonals; the order decides
// only which overlap is met first. batched_level computes a level a direction
// at a time, and keeps it only when no overlap is possible in any order; a
// level that may meet is put back and redone by exact_level. On the inner
// diagonals the start rules come down to the larger neighbouring reach
// (forward) or the smaller (backward), so a pass needs no tie test there and
// takes them in vector blocks where the processor allows: one block body
// (search_blocks.inc) over a direction policy (Forward, Backward) and lane
// traits, compiled once per instruction set. A block only finds which of its
// diagonals begin with an equal pair; each such diagonal slides on in plain
// code, so a vector path computes every reach exactly as plain code does.
//
// subdivide searches only the boxes it must: a box whose middle snake is
// forced gets it from box_shortcuts without a search, a large box with few
// equal pairs takes the levels before the searches may meet from those
// pairs (sparse_levels), and after a costly box's snake the box after it
// may go to a helper thread (box_threads) whose runs are handed on in their
// place.
#include "compare/edit_search.h"

#include "compare/box_shortcuts.h"
#include "compare/box_threads.h"
#include "compare/search_options.h"
#include "compare/sparse_levels.h"
#include "platform/run_options.h"
#include "platform/simd.h"

#include <algorithm>
#include <climits>

namespace compare {

namespace {

// Shared by every search of the thread: the run's own, or the background one.
thread_local int g_search_poll_counter = 0;
thread_local uint64_t g_search_steps = 0;

using platform::Kernel;
using platform::KernelSite;

// One middle-snake search: the box, its tables and vectors, and the visited
// ranges of both directions.
struct Search {
    const LineHash* A;
    const LineHash* B;
    int16_t* FV;
    int16_t* BV;
    // A batched level writes its reaches into FV and BV in place and keeps
    // the reaches they replace here, so that a level which may meet can be
    // put back and redone in the exact order.
    int16_t* UF;
    int16_t* UB;
    int n, m; // the tables' last entries
    int a, b, c, d;
    int P, Q, delta, offset; // j = i + k + offset on diagonal k
    int lo_f, hi_f, lo_b, hi_b;
    // Bounds on how far the fronts have come, as i + j less a constant:
    // every forward reach written has 2i + k <= f_front and every backward
    // one 2i + r >= b_front. On one diagonal the reaches meet exactly when
    // the forward one has come as far as the backward one, so while
    // f_front < b_front no overlap test can succeed.
    int f_front, b_front;
    Kernel kernel; // of the batched levels
    int avx512_min_diagonals; // narrower levels take the AVX2 blocks
    bool windows;  // vector blocks may read lines as windows
    platform::Progress* progress;
};

constexpr int FRONT_UNSET = 1 << 30;

// Widens a visited range [lo, hi] by diagonal k; a range starts empty with
// hi = -32768, so the first step makes it [k, k].
inline void widen(int& lo, int& hi, int k)
{
    if (k < lo)
        lo = k;
    else if (k > hi)
        hi = k;
}

// Counts the steps of a level for the caller's poll: one poll on every
// 5001st step, counted across all searches of the thread.
inline void count_steps(const Search& s, int steps)
{
    g_search_steps += static_cast<uint64_t>(steps);
    g_search_poll_counter += steps;
    while (g_search_poll_counter > SEARCH_POLL_STEPS) {
        s.progress->search_poll();
        g_search_poll_counter -= SEARCH_POLL_STEPS + 1;
    }
}

// The furthest i reached by sliding forward from (i, j) over equal pairs.
// Points just outside the box (from the forced edge steps) do not slide.
inline int slide_forward(const Search& s, int i, int j)
{
    const int n = std::min(s.c - i, s.d - j);
    const LineHash* pa = s.A + i + 1;
    const LineHash* pb = s.B + j + 1;
    int t = 0;
    while (t < n && pa[t] == pb[t])
        ++t;
    return i + t;
}

inline int slide_backward(const Search& s, int i, int j)
{
    const int n = std::min(i - s.a, j - s.b);
    const LineHash* pa = s.A + i;
    const LineHash* pb = s.B + j;
    int t = 0;
    while (t < n && pa[-t] == pb[-t])
        ++t;
    return i - t;
}

// Start point of the forward step on diagonal k at level D; equal reaches
// favour the deletion step.
inline int forward_start(const Search& s, int k, int D)
{
    const int16_t* FV = s.FV;
    if (k == -D || k == -s.P)
        return FV[k + 1] + 1;
    if (k == D || k == s.Q)
        return FV[k - 1];
    return FV[k + 1] >= FV[k - 1] ? FV[k + 1] + 1 : FV[k - 1];
}

// Start point of the backward step on diagonal r = k + delta at level D;
// equal reaches favour the step back over an origfile line.
inline int backward_start(const Search& s, int k, int r, int D)
{
    const int16_t* BV = s.BV;
    if (k == -D || r == -s.P)
        return BV[r + 1];
    if (k == D || r == s.Q)
        return BV[r - 1] - 1;
    return BV[r + 1] < BV[r - 1] ? BV[r + 1] : BV[r - 1] - 1;
}

// One level in the exact order: for each k, the forward step on k, then the
// backward step on k + delta, each followed by its overlap test against the
// other direction's visited range as it stands. True when they met.
bool exact_level(Search& s, int D, Snake& snake)
{
    for (int k = -D; k <= D; k += 2) {
        count_steps(s, 1);
        if (k >= -s.P && k <= s.Q) {
            const int start = forward_start(s, k, D);
            const int i = slide_forward(s, start, start + k + s.offset);
            s.FV[k] = static_cast<int16_t>(i);
            s.f_front = std::max(s.f_front, 2 * i + k);
            widen(s.lo_f, s.hi_f, k);
            if (k >= s.lo_b && k <= s.hi_b && i >= s.BV[k]) {
                // The snake ends here; extend its start back over the whole run.
                int x = start, y = start + k + s.offset;
                while (x > s.a && y > s.b && s.A[x] == s.B[y]) {
                    --x;
                    --y;
                }
                snake = Snake{x, y, i, i + k + s.offset};
                return true;
            }
        }
        const int r = k + s.delta;
        if (r >= -s.P && r <= s.Q) {
            const int start = backward_start(s, k, r, D);
            const int i = slide_backward(s, start, start + r + s.offset);
            s.BV[r] = static_cast<int16_t>(i);
            s.b_front = std::min(s.b_front, 2 * i + r);
            widen(s.lo_b, s.hi_b, r);
            if (r >= s.lo_f && r <= s.hi_f && s.FV[r] >= i) {
                int u = start, v = start + r + s.offset;
                while (u < s.c && v < s.d && s.A[u + 1] == s.B[v + 1]) {
                    ++u;
                    ++v;
                }
                snake = Snake{i, i + r + s.offset, u, v};
                return true;
            }
        }
    }
    return false;
}

// Whether some t in lo, lo + 2, ... up to hi has X[t] >= Y[t].
bool any_reach_meets(const int16_t* X, const int16_t* Y, int lo, int hi)
{
    bool met = false;
    for (int t = lo; t <= hi; t += 2)
        met |= X[t] >= Y[t];
    return met;
}

// The two directions of a batched pass. The reaches of diagonal k are
// reaches(s)[k]; a pass keeps the ones it replaces in replaced(s).
//
// Forward: an inner step takes the larger of the deletion from k + 1
// (above + 1) and the insertion from k - 1 (below); the first pair it
// compares from reach i is origfile line i + 1 with modified line j + 1; it
// slides towards (c, d), and its front is the largest 2i + k.
struct Forward {
    static constexpr bool FORWARD = true;
    static constexpr int LINE = 1;
    static constexpr int FRONT_START = -FRONT_UNSET;
    static int16_t* reaches(const Search& s) { return s.FV; }
    static int16_t* replaced(const Search& s) { return s.UF; }
    static int step(int above, int below) { return std::max(above + 1, below); }
    static int edge_start(const Search& s, int k, int D) { return forward_start(s, k, D); }
    static bool inside(const Search& s, int i, int j) { return i < s.c && j < s.d; }
    // The end of the slide from reach i, whose first pair is known equal.
    static int slide(const Search& s, int i, int j) { return slide_forward(s, i + 1, j + 1); }
    static int further(int front, int reach) { return std::max(front, reach); }
};

// Backward, on r = k + delta: the smaller of above (one modified line back
// from r + 1) and below - 1 (one origfile line back from r - 1); the first
// pair is line i with line j; it slides towards (a, b), and its front is the
// smallest 2i + r.
struct Backward {
    static constexpr bool FORWARD = false;
    static constexpr int LINE = 0;
    static constexpr int FRONT_START = FRONT_UNSET;
    static int16_t* reaches(const Search& s) { return s.BV; }
    static int16_t* replaced(const Search& s) { return s.UB; }
    static int step(int above, int below) { return std::min(above, below - 1); }
    static int edge_start(const Search& s, int r, int D) { return backward_start(s, r - s.delta, r, D); }
    static bool inside(const Search& s, int i, int j) { return i > s.a && j > s.b; }
    static int slide(const Search& s, int i, int j) { return slide_backward(s, i - 1, j - 1); }
    static int further(int front, int reach) { return std::min(front, reach); }
};

// One diagonal of a pass, by the exact start rules (the edges of the level)
// or as the policy's inner step (every inner diagonal, where the start rules
// give the same: forward, above + 1 > below exactly when above >= below).
// A step that ends in a slide moves front to the slide's end (2i + k); every
// other step comes at most one further than the level before.
template <class Dir> inline void step_one(const Search& s, int k, int D, bool edge, int& front)
{
    int16_t* R = Dir::reaches(s);
    int i = edge ? Dir::edge_start(s, k, D) : Dir::step(R[k + 1], R[k - 1]);
    const int j = i + k + s.offset;
    if (Dir::inside(s, i, j) && s.A[i + Dir::LINE] == s.B[j + Dir::LINE]) {
        i = Dir::slide(s, i, j);
        front = Dir::further(front, 2 * i + k);
    }
    Dir::replaced(s)[k] = R[k];
    R[k] = static_cast<int16_t>(i);
}

#if defined(__x86_64__)

// The vector blocks, one body for every instruction set: each region below
// defines the lane traits of its set and compiles search_blocks.inc for them.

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

} // namespace avx512
KORVALE_AVX512_END()
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif // __x86_64__

// Puts back the reaches a level replaced: V[t] = U[t] for t = lo, lo + 2,
// ... up to hi.
void restore_reaches(int16_t* V, const int16_t* U, int lo, int hi, Kernel kernel)
{
    int t = lo;
#if defined(__x86_64__)
    if (kernel == Kernel::avx512)
        t = avx512::restore_reaches_blocks(V, U, t, hi);
    if (kernel >= Kernel::avx2)
        t = avx2::restore_reaches_blocks(V, U, t, hi);
#else
    (void)kernel;
#endif
    for (; t <= hi; t += 2)
        V[t] = U[t];
}

// One direction's pass of a level over its diagonals lo .. hi (lo <= hi);
// returns the furthest a slide took them (2i + k), or Dir::FRONT_START.
template <class Dir> int pass(const Search& s, Kernel kernel, int D, int lo, int hi)
{
    int front = Dir::FRONT_START;
    step_one<Dir>(s, lo, D, true, front);
    int k = lo + 2;
#if defined(__x86_64__)
    if (kernel == Kernel::avx512)
        k = avx512::blocks<Dir>(s, k, hi, front);
    if (kernel >= Kernel::avx2)
        k = avx2::blocks<Dir>(s, k, hi, front);
#endif
    for (; k < hi; k += 2)
        step_one<Dir>(s, k, D, false, front);
    if (hi > lo)
        step_one<Dir>(s, hi, D, true, front);
    return front;
}

// The same level, computed direction by direction without overlap tests.
// Within a level every forward step reads only reaches of the level before
// (diagonals of the other parity), and so does every backward step, so the
// new reaches do not depend on the order. The order matters only for which
// overlap is met first; so the level is kept only when no overlap is
// possible in any order, and otherwise put back as it was for exact_level.
// Needs D >= 1, when both visited ranges are [min, max] of their steps.
bool batched_level(Search& s, int D)
{
    // Forward diagonals of this level: parity of D, within [-D, D] and [-P, Q].
    int f_lo = -D, f_hi = D;
    if (f_lo < -s.P)
        f_lo = -s.P + ((D - s.P) & 1);
    if (f_hi > s.Q)
        f_hi = s.Q - ((D - s.Q) & 1);
    // Backward steps of this level run on r = k + delta for the same k.
    int r_lo = -D + s.delta, r_hi = D + s.delta;
    if (r_lo < -s.P)
        r_lo = -s.P + ((r_lo + s.P) & 1);
    if (r_hi > s.Q)
        r_hi = s.Q - ((r_hi - s.Q) & 1);

    // The kernel of this level: a narrow one takes the AVX2 blocks.
    const Kernel kernel =
        s.kernel == Kernel::avx512 && (f_hi - f_lo) / 2 + 1 < s.avx512_min_diagonals ? Kernel::avx2 : s.kernel;
    if (kernel == Kernel::plain)
        platform::note_kernel(KernelSite::search, Kernel::plain);
    int f_slid = -FRONT_UNSET, b_slid = FRONT_UNSET;
    if (f_lo <= f_hi)
        f_slid = pass<Forward>(s, kernel, D, f_lo, f_hi);
    if (r_lo <= r_hi)
        b_slid = pass<Backward>(s, kernel, D, r_lo, r_hi);
    s.f_front = std::max(s.f_front + 1, f_slid);
    s.b_front = std::min(s.b_front - 1, b_slid);

    // A forward test on k compares with BV[k] as it was before the level
    // (when k was visited before) or as this level's backward step leaves it;
    // a backward test on r with FV[r] before or after. If none of these can
    // meet, no order of the steps finds an overlap at this level.
    auto meets = [&](const int16_t* X, const int16_t* Y, int set_lo, int set_hi, int lo, int hi) {
        // t runs over the set's diagonals (set_lo, set_lo + 2, ...) within [lo, hi].
        int from = std::max(set_lo, lo);
        from += (from - set_lo) & 1;
        const int to = std::min(set_hi, hi);
        if (from > to)
            return false;
#if defined(__x86_64__)
        if (kernel == Kernel::avx512 && avx512::any_reach_meets_blocks(X, Y, from, to))
            return true;
        if (kernel >= Kernel::avx2 && avx2::any_reach_meets_blocks(X, Y, from, to))
            return true;
#endif
        return any_reach_meets(X, Y, from, to);
    };
    //
    // When the two directions' diagonals have different parities, neither
    // pass wrote a diagonal the other direction's tests read, so FV and BV
    // hold what every test compares with. When they share a parity, every
    // diagonal a test reads as it was before the level lies in the other
    // direction's diagonals of this level (visited ranges only grow, within
    // [-D, D] around their centre and [-P, Q]), so UF and UB hold it.
    const bool same_parity = ((r_lo - f_lo) & 1) == 0;
    const int16_t* old_f = same_parity ? s.UF : s.FV;
    const int16_t* old_b = same_parity ? s.UB : s.BV;
    if (s.f_front >= s.b_front &&
        (meets(s.FV, old_b, f_lo, f_hi, s.lo_b, s.hi_b) || meets(old_f, s.BV, r_lo, r_hi, s.lo_f, s.hi_f) ||
         (same_parity && meets(s.FV, s.BV, f_lo, f_hi, r_lo, r_hi)))) {
        restore_reaches(s.FV, s.UF, f_lo, f_hi, kernel);
        restore_reaches(s.BV, s.UB, r_lo, r_hi, kernel);
        return false;
    }
    if (f_lo <= f_hi) {
        s.lo_f = std::min(s.lo_f, f_lo);
        s.hi_f = std::max(s.hi_f, f_hi);
    }
    if (r_lo <= r_hi) {
        s.lo_b = std::min(s.lo_b, r_lo);
        s.hi_b = std::max(s.hi_b, r_hi);
    }
    count_steps(s, D + 1);
    return true;
}

} // namespace

uint64_t search_step_count()
{
    return g_search_steps;
}

void reset_search_poll_counter()
{
    g_search_poll_counter = 0;
}

Snake find_middle_snake(const LineTables& tables, SearchSpace& space, int a, int b, int c, int d,
                        SparseLevels* sparse)
{
    if (c == a || d == b)
        return Snake{(a + c) / 2, (b + d) / 2, (a + c) / 2, (b + d) / 2};

    Search s;
    s.A = tables.table_a.data();
    s.B = tables.table_b.data();
    s.FV = space.fv;
    s.progress = space.progress;
    s.BV = space.bv;
    s.UF = space.level_f;
    s.UB = space.level_b;
    s.n = tables.n;
    s.m = tables.m;
    s.a = a;
    s.b = b;
    s.c = c;
    s.d = d;
    s.P = c - a;
    s.Q = d - b;
    s.delta = s.Q - s.P;
    s.offset = b - a;
    s.FV[1] = static_cast<int16_t>(a - 1);
    s.BV[s.delta + 1] = static_cast<int16_t>(c);
    s.lo_f = 0;
    s.hi_f = -32768;
    s.lo_b = s.delta;
    s.hi_b = -32768;
    s.f_front = -FRONT_UNSET;
    s.b_front = FRONT_UNSET;
    const SearchOptions& options = search_options();
    s.kernel = platform::run_options().kernel(KernelSite::search);
    s.windows = options.search_windows;
    s.avx512_min_diagonals = options.search_avx512_min_diagonals;
    const bool batching = options.search_batching;

    // The levels a box with few equal pairs takes while the searches cannot
    // meet count as the work they did. The fronts are then unknown, so
    // every level after them has its overlap tests.
    int first_level = 0;
    if (sparse) {
        while (sparse->take_level())
            count_steps(s, sparse->last_work());
        first_level = sparse->level();
        if (first_level > 0) {
            sparse->write_reaches(s.FV, s.BV, s.lo_f, s.hi_f, s.lo_b, s.hi_b);
            s.f_front = FRONT_UNSET;
            s.b_front = -FRONT_UNSET;
        }
    }

    Snake snake{a, b, a, b};
    const int max_level = std::max(s.P, s.Q) + 1;
    for (int D = first_level; D <= max_level; ++D) {
        if (D >= 1 && batching && batched_level(s, D))
            continue;
        if (exact_level(s, D, snake))
            return snake;
    }
    // Not reached for a box with both sides non-empty: the searches always
    // meet by level ceil(S / 2). An empty snake at the start keeps the
    // recursion finite should that ever fail.
    return snake;
}

namespace {

// What every box of one subdivide shares, passed down as one argument.
struct Subdivision {
    const LineTables& tables;
    SearchSpace& space;
    RunSink& sink;
    BoxIndex& forced; // the boxes whose middle snake is known without a search
};

void subdivide_box(const Subdivision& job, int a, int b, int c, int d);

// Takes the runs of box (a, b, c, d) from the helper that searched it, in
// their place; searches the box here when the helper gave up.
void take_box_job(const Subdivision& job, BoxJob& helper, int a, int b, int c, int d)
{
    std::vector<MatchRun> runs;
    uint64_t steps = 0;
    if (!finish_box_job(helper, runs, steps)) {
        job.space.progress->poll(); // a pending interruption is acted on here
        subdivide_box(job, a, b, c, d);
        return;
    }
    g_search_steps += steps;
    for (const MatchRun& run : runs)
        job.sink.take_run(run.a, run.b, run.n);
}

// The middle snake of a box that is not forced: from its equal pairs
// where it has few, else by the search alone. Not inlined, so that what it
// holds is not on the stack of every level of subdivide_box's recursion.
[[gnu::noinline]] Snake search_box(const Subdivision& job, int a, int b, int c, int d)
{
    std::vector<EqualPair> pairs;
    if (job.forced.few_equal_pairs(a, b, c, d, pairs)) {
        SparseLevels sparse(job.tables, std::move(pairs), a, b, c, d);
        return find_middle_snake(job.tables, job.space, a, b, c, d, &sparse);
    }
    return find_middle_snake(job.tables, job.space, a, b, c, d);
}

void subdivide_box(const Subdivision& job, int a, int b, int c, int d)
{
    if (c - a + 1 <= 0 || d - b + 1 <= 0)
        return;
    Snake s;
    const uint64_t steps_before = g_search_steps;
    if (!job.forced.forced_middle_snake(a, b, c, d, s))
        s = search_box(job, a, b, c, d);
    if ((s.x == a && s.y == b) || (s.u == c && s.v == d)) {
        job.sink.take_run(s.x + 1, s.y + 1, s.u - s.x);
        return;
    }
    // The box after the snake may go to a helper while this thread does
    // the box before it.
    const std::unique_ptr<BoxJob> after =
        start_box_job(job.tables, s.u, s.v, c, d, g_search_steps - steps_before, *job.space.progress);
    subdivide_box(job, a, b, s.x, s.y);
    job.sink.take_run(s.x + 1, s.y + 1, s.u - s.x);
    if (after)
        take_box_job(job, *after, s.u, s.v, c, d);
    else
        subdivide_box(job, s.u, s.v, c, d);
}

} // namespace

void subdivide(const LineTables& tables, SearchSpace& space, RunSink& sink, int a, int b, int c, int d)
{
    BoxIndex forced(tables, a, b, c, d);
    subdivide_box(Subdivision{tables, space, sink, forced}, a, b, c, d);
}

bool allocate_diagonals(SearchSpace& space, int n, int m)
{
    const std::size_t diagonals = static_cast<std::size_t>(n + m + 3);
    if (!space.store.allocate(4 * diagonals * sizeof(int16_t)))
        return false;
    int16_t* base = static_cast<int16_t*>(space.store.data());
    const std::size_t zero = static_cast<std::size_t>(n + 1);
    space.fv = base + zero;
    space.bv = base + diagonals + zero;
    space.level_f = base + 2 * diagonals + zero;
    space.level_b = base + 3 * diagonals + zero;
    return true;
}

} // namespace compare
