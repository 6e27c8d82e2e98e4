#include "compare/edit_search.h"

#include "compare/match_marking.h"

#include <algorithm>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace compare {

namespace {

// Shared by every search of the thread: the run's own, or the background one.
thread_local int g_search_poll_counter = 0;
thread_local uint64_t g_search_steps = 0;
bool g_batch_levels = true;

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

// Puts back the reaches a level replaced: V[t] = U[t] for t = lo, lo + 2, ... up to hi.
void restore_reaches(int16_t* V, const int16_t* U, int lo, int hi, bool wide);

// One diagonal of a level's forward pass, by the exact start rules (the
// edges of the level) or as the larger reach (every inner diagonal, where
// FV[k + 1] + 1 > FV[k - 1] exactly when FV[k + 1] >= FV[k - 1]).
// A step that ends in a slide raises front to the slide's end (2i + k);
// every other step comes at most one further than the level before.
inline void forward_one(const Search& s, int k, int D, bool edge, int& front)
{
    int i;
    if (edge) {
        i = forward_start(s, k, D);
    } else {
        const int del = s.FV[k + 1] + 1, ins = s.FV[k - 1];
        i = del > ins ? del : ins;
    }
    const int j = i + k + s.offset;
    if (i < s.c && j < s.d && s.A[i + 1] == s.B[j + 1]) {
        i = slide_forward(s, i + 1, j + 1);
        front = std::max(front, 2 * i + k);
    }
    s.UF[k] = s.FV[k];
    s.FV[k] = static_cast<int16_t>(i);
}

// The backward mirror: the smaller reach, BV[r + 1] < BV[r - 1] choosing it.
// front falls to the end of a slide (2i + r).
inline void backward_one(const Search& s, int r, int D, bool edge, int& front)
{
    int i;
    if (edge) {
        i = backward_start(s, r - s.delta, r, D);
    } else {
        const int ins = s.BV[r + 1], del = s.BV[r - 1] - 1;
        i = ins < del ? ins : del;
    }
    const int j = i + r + s.offset;
    if (i > s.a && j > s.b && s.A[i] == s.B[j]) {
        i = slide_backward(s, i - 1, j - 1);
        front = std::min(front, 2 * i + r);
    }
    s.UB[r] = s.BV[r];
    s.BV[r] = static_cast<int16_t>(i);
}

#if defined(__x86_64__)
bool g_use_avx2 = __builtin_cpu_supports("avx2");

bool g_use_windows = true;

// table[index] for the lanes in inside (the others give 0). When every such
// index lies in base .. base + 15 and that window may be read (in_bounds),
// two loads and permutes replace the gather.
__attribute__((target("avx2"))) inline __m256i fetch_lines_avx2(const LineHash* table, __m256i index,
                                                                __m256i inside, int base, bool in_bounds)
{
    if (in_bounds) {
        const __m256i lane = _mm256_sub_epi32(index, _mm256_set1_epi32(base));
        const __m256i fifteen = _mm256_set1_epi32(15);
        const __m256i fits = _mm256_cmpeq_epi32(_mm256_max_epu32(lane, fifteen), fifteen);
        if (_mm256_testc_si256(fits, inside)) {
            const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + base));
            const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + base + 8));
            const __m256i upper = _mm256_cmpgt_epi32(lane, _mm256_set1_epi32(7));
            const __m256i lines = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(low, lane),
                                                     _mm256_permutevar8x32_epi32(high, lane), upper);
            return _mm256_and_si256(lines, inside);
        }
    }
    return _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(table), index,
                                       inside, 4);
}

// Eight inner forward diagonals k0, k0 + 2, ..., k0 + 14 at once. The 16-bit
// lanes hold every diagonal; the even lanes are this level's, the odd ones
// (the level before) are only read and stored back unchanged. Reads
// FV[k0 - 1 .. k0 + 16], writes FV and UF [k0 - 1 .. k0 + 14].
__attribute__((target("avx2"))) inline void forward_block_avx2(const Search& s, int k0, bool windows,
                                                               int& front)
{
    const __m256i below = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.FV + k0 - 1));
    const __m256i above = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.FV + k0 + 1));
    // Read before the stores below: a load that overlaps a store still in
    // flight waits until the store is done, which cost a third of the time.
    //
    // Away from snakes a level's front runs no more lines of origfile and
    // at most two lines of the modified file more per diagonal: then lane 7
    // has the smallest i and lane 0 the smallest j.
    const int i_last = std::max(s.FV[k0 + 15] + 1, static_cast<int>(s.FV[k0 + 13]));
    const int j_first = std::max(s.FV[k0 + 1] + 1, static_cast<int>(s.FV[k0 - 1])) + k0 + s.offset;
    const __m256i reach = _mm256_max_epi16(_mm256_add_epi16(above, _mm256_set1_epi16(1)), below);
    // The odd lanes of below hold this level's diagonals as they were; the
    // new reaches go in their place, in one store that ends before the next
    // block's loads begin.
    const __m256i high = _mm256_slli_epi32(reach, 16);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.UF + k0 - 1), below);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.FV + k0 - 1), _mm256_blend_epi16(below, high, 0xAA));
    const __m256i i32 = _mm256_srai_epi32(high, 16);
    const __m256i j32 = _mm256_add_epi32(i32, _mm256_add_epi32(_mm256_set1_epi32(k0 + s.offset),
                                                               _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14)));
    const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(s.c), i32),
                                            _mm256_cmpgt_epi32(_mm256_set1_epi32(s.d), j32));
    if (_mm256_testz_si256(inside, inside))
        return;
    const __m256i ha =
        fetch_lines_avx2(s.A + 1, i32, inside, i_last, windows && i_last >= s.a - 1 && i_last + 16 <= s.c);
    const __m256i hb =
        fetch_lines_avx2(s.B + 1, j32, inside, j_first, windows && j_first >= s.b - 1 && j_first + 16 <= s.d);
    unsigned equal = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(_mm256_cmpeq_epi32(ha, hb), inside))));
    if (equal == 0)
        return;
    alignas(32) int32_t start[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(start), i32);
    while (equal) {
        const int t = __builtin_ctz(equal);
        equal &= equal - 1;
        const int k = k0 + 2 * t;
        const int i = start[t];
        const int end = slide_forward(s, i + 1, i + 1 + k + s.offset);
        s.FV[k] = static_cast<int16_t>(end);
        front = std::max(front, 2 * end + k);
    }
}

// Eight inner backward diagonals r0, r0 + 2, ..., r0 + 14. Reads BV[r0 - 1 .. r0 + 16].
__attribute__((target("avx2"))) inline void backward_block_avx2(const Search& s, int r0, bool windows,
                                                                int& front)
{
    const __m256i below = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.BV + r0 - 1));
    const __m256i above = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.BV + r0 + 1));
    // The backward front leans the same way as the forward one.
    const int i_last = std::min(static_cast<int>(s.BV[r0 + 15]), s.BV[r0 + 13] - 1);
    const int j_first = std::min(static_cast<int>(s.BV[r0 + 1]), s.BV[r0 - 1] - 1) + r0 + s.offset;
    const __m256i reach = _mm256_min_epi16(above, _mm256_sub_epi16(below, _mm256_set1_epi16(1)));
    const __m256i high = _mm256_slli_epi32(reach, 16);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.UB + r0 - 1), below);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.BV + r0 - 1), _mm256_blend_epi16(below, high, 0xAA));
    const __m256i i32 = _mm256_srai_epi32(high, 16);
    const __m256i j32 = _mm256_add_epi32(i32, _mm256_add_epi32(_mm256_set1_epi32(r0 + s.offset),
                                                               _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14)));
    const __m256i inside = _mm256_and_si256(_mm256_cmpgt_epi32(i32, _mm256_set1_epi32(s.a)),
                                            _mm256_cmpgt_epi32(j32, _mm256_set1_epi32(s.b)));
    if (_mm256_testz_si256(inside, inside))
        return;
    const __m256i ha =
        fetch_lines_avx2(s.A, i32, inside, i_last, windows && i_last > s.a && i_last + 15 <= s.c);
    const __m256i hb =
        fetch_lines_avx2(s.B, j32, inside, j_first, windows && j_first > s.b && j_first + 15 <= s.d);
    unsigned equal = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(_mm256_cmpeq_epi32(ha, hb), inside))));
    if (equal == 0)
        return;
    alignas(32) int32_t start[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(start), i32);
    while (equal) {
        const int t = __builtin_ctz(equal);
        equal &= equal - 1;
        const int r = r0 + 2 * t;
        const int i = start[t];
        const int end = slide_backward(s, i - 1, i - 1 + r + s.offset);
        s.BV[r] = static_cast<int16_t>(end);
        front = std::min(front, 2 * end + r);
    }
}

// The blocks of a level's inner diagonals from k on while a whole block lies
// before the last diagonal hi; returns the first diagonal not done. One
// function for the whole run of blocks, so that each block is inlined.
__attribute__((target("avx2"))) int forward_blocks_avx2(const Search& s, int k, int hi, int& front)
{
    // Copies that the vector stores cannot alias, so that they stay in
    // registers instead of being read again after every store.
    const Search box = s;
    const bool windows = g_use_windows;
    int slid = front;
    for (; k + 16 <= hi; k += 16)
        forward_block_avx2(box, k, windows, slid);
    front = slid;
    return k;
}

__attribute__((target("avx2"))) int backward_blocks_avx2(const Search& s, int r, int hi, int& front)
{
    const Search box = s;
    const bool windows = g_use_windows;
    int slid = front;
    for (; r + 16 <= hi; r += 16)
        backward_block_avx2(box, r, windows, slid);
    front = slid;
    return r;
}

bool avx512_supported()
{
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}

bool g_use_avx512 = avx512_supported();

// GCC 12's AVX-512 headers fill unused operands from _mm512_undefined_*,
// which -Wmaybe-uninitialized reports at every use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Whether every lane in inside has its index within from .. from + 31,
// where from lies between lowest and highest.
__attribute__((target("avx512f,avx512bw"))) inline bool window_holds(__m512i index, __mmask16 inside,
                                                                     int from, int lowest, int highest)
{
    return from >= lowest && from <= highest &&
           _mm512_mask_cmpgt_epu32_mask(inside, _mm512_sub_epi32(index, _mm512_set1_epi32(from)),
                                        _mm512_set1_epi32(31)) == 0;
}

// fetch_lines_avx2 for sixteen lanes, with a window of thirty-two lines
// from base, which may lie from lowest to highest. When the guess is wrong
// but the first and last lanes lie close together (close), the window from
// the smallest index is tried before the gather: the lanes then often all
// lie close without the guessed one being the first.
__attribute__((target("avx512f,avx512bw"))) inline __m512i
fetch_lines_avx512(const LineHash* table, __m512i index, __mmask16 inside, int base, int lowest, int highest,
                   bool windows, bool close)
{
    if (windows) {
        bool holds = window_holds(index, inside, base, lowest, highest);
        if (!holds && close && lowest <= highest) {
            base = std::clamp(_mm512_mask_reduce_min_epi32(inside, index), lowest, highest);
            holds = window_holds(index, inside, base, lowest, highest);
        }
        if (holds) {
            const __m512i lane = _mm512_sub_epi32(index, _mm512_set1_epi32(base));
            return _mm512_permutex2var_epi32(_mm512_loadu_si512(table + base), lane,
                                             _mm512_loadu_si512(table + base + 16));
        }
    }
    return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), inside, index, table, 4);
}

// forward_block_avx2 for sixteen diagonals k0, k0 + 2, ..., k0 + 30. Reads
// FV[k0 - 1 .. k0 + 32].
__attribute__((target("avx512f,avx512bw"))) inline void forward_block_avx512(const Search& s, int k0,
                                                                             bool windows, int& front)
{
    const __m512i below = _mm512_loadu_si512(s.FV + k0 - 1);
    const __m512i above = _mm512_loadu_si512(s.FV + k0 + 1);
    const int i_last = std::max(s.FV[k0 + 31] + 1, static_cast<int>(s.FV[k0 + 29]));
    const int j_first = std::max(s.FV[k0 + 1] + 1, static_cast<int>(s.FV[k0 - 1])) + k0 + s.offset;
    const __m512i reach = _mm512_max_epi16(_mm512_add_epi16(above, _mm512_set1_epi16(1)), below);
    const __m512i high = _mm512_slli_epi32(reach, 16);
    _mm512_storeu_si512(s.UF + k0 - 1, below);
    _mm512_mask_storeu_epi16(s.FV + k0 - 1, 0xAAAAAAAAu, high);
    const __m512i i32 = _mm512_srai_epi32(high, 16);
    const __m512i steps = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i j32 = _mm512_add_epi32(i32, _mm512_add_epi32(_mm512_set1_epi32(k0 + s.offset), steps));
    const __mmask16 inside = _mm512_cmpgt_epi32_mask(_mm512_set1_epi32(s.c), i32) &
                             _mm512_cmpgt_epi32_mask(_mm512_set1_epi32(s.d), j32);
    if (inside == 0)
        return;
    // Lines 1 + base .. 32 + base of the tables (entries 0 .. n and 0 .. m).
    const int spread = i_last - (j_first - k0 - s.offset); // lane 15's i less lane 0's
    const __m512i ha =
        fetch_lines_avx512(s.A + 1, i32, inside, i_last, -1, s.n - 32, windows, spread > -32 && spread < 32);
    const __m512i hb = fetch_lines_avx512(s.B + 1, j32, inside, j_first, -1, s.m - 32, windows,
                                          spread + 30 > -32 && spread + 30 < 32);
    unsigned equal = _mm512_mask_cmpeq_epi32_mask(inside, ha, hb);
    if (equal == 0)
        return;
    alignas(64) int32_t start[16];
    _mm512_store_si512(start, i32);
    while (equal) {
        const int t = __builtin_ctz(equal);
        equal &= equal - 1;
        const int k = k0 + 2 * t;
        const int i = start[t];
        const int end = slide_forward(s, i + 1, i + 1 + k + s.offset);
        s.FV[k] = static_cast<int16_t>(end);
        front = std::max(front, 2 * end + k);
    }
}

// backward_block_avx2 for sixteen diagonals r0 .. r0 + 30. Reads BV[r0 - 1 .. r0 + 32].
__attribute__((target("avx512f,avx512bw"))) inline void backward_block_avx512(const Search& s, int r0,
                                                                              bool windows, int& front)
{
    const __m512i below = _mm512_loadu_si512(s.BV + r0 - 1);
    const __m512i above = _mm512_loadu_si512(s.BV + r0 + 1);
    const int i_last = std::min(static_cast<int>(s.BV[r0 + 31]), s.BV[r0 + 29] - 1);
    const int j_first = std::min(static_cast<int>(s.BV[r0 + 1]), s.BV[r0 - 1] - 1) + r0 + s.offset;
    const __m512i reach = _mm512_min_epi16(above, _mm512_sub_epi16(below, _mm512_set1_epi16(1)));
    const __m512i high = _mm512_slli_epi32(reach, 16);
    _mm512_storeu_si512(s.UB + r0 - 1, below);
    _mm512_mask_storeu_epi16(s.BV + r0 - 1, 0xAAAAAAAAu, high);
    const __m512i i32 = _mm512_srai_epi32(high, 16);
    const __m512i steps = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i j32 = _mm512_add_epi32(i32, _mm512_add_epi32(_mm512_set1_epi32(r0 + s.offset), steps));
    const __mmask16 inside = _mm512_cmpgt_epi32_mask(i32, _mm512_set1_epi32(s.a)) &
                             _mm512_cmpgt_epi32_mask(j32, _mm512_set1_epi32(s.b));
    if (inside == 0)
        return;
    const int spread = i_last - (j_first - r0 - s.offset);
    const __m512i ha =
        fetch_lines_avx512(s.A, i32, inside, i_last, 0, s.n - 31, windows, spread > -32 && spread < 32);
    const __m512i hb = fetch_lines_avx512(s.B, j32, inside, j_first, 0, s.m - 31, windows,
                                          spread + 30 > -32 && spread + 30 < 32);
    unsigned equal = _mm512_mask_cmpeq_epi32_mask(inside, ha, hb);
    if (equal == 0)
        return;
    alignas(64) int32_t start[16];
    _mm512_store_si512(start, i32);
    while (equal) {
        const int t = __builtin_ctz(equal);
        equal &= equal - 1;
        const int r = r0 + 2 * t;
        const int i = start[t];
        const int end = slide_backward(s, i - 1, i - 1 + r + s.offset);
        s.BV[r] = static_cast<int16_t>(end);
        front = std::min(front, 2 * end + r);
    }
}

__attribute__((target("avx512f,avx512bw"))) int forward_blocks_avx512(const Search& s, int k, int hi,
                                                                      int& front)
{
    // Copies that the vector stores cannot alias, so that they stay in
    // registers instead of being read again after every store.
    const Search box = s;
    const bool windows = g_use_windows;
    int slid = front;
    for (; k + 32 <= hi; k += 32)
        forward_block_avx512(box, k, windows, slid);
    front = slid;
    return k;
}

__attribute__((target("avx512f,avx512bw"))) int backward_blocks_avx512(const Search& s, int r, int hi,
                                                                       int& front)
{
    const Search box = s;
    const bool windows = g_use_windows;
    int slid = front;
    for (; r + 32 <= hi; r += 32)
        backward_block_avx512(box, r, windows, slid);
    front = slid;
    return r;
}

// restore_reaches, thirty-two lanes at a time: a masked store of the even lanes.
__attribute__((target("avx512f,avx512bw"))) int restore_reaches_avx512(int16_t* V, const int16_t* U, int lo,
                                                                       int hi)
{
    int t = lo;
    for (; t + 31 <= hi; t += 32)
        _mm512_mask_storeu_epi16(V + t, 0x55555555u, _mm512_loadu_si512(U + t));
    return t;
}

// Whether some t in lo, lo + 2, ... up to the last whole group of
// thirty-two lanes has X[t] >= Y[t]; next is where the groups stop.
__attribute__((target("avx512f,avx512bw"))) bool any_reach_meets_avx512(const int16_t* X, const int16_t* Y,
                                                                        int lo, int hi, int& next)
{
    __mmask32 met = 0;
    int t = lo;
    for (; t + 31 <= hi; t += 32)
        met |= _mm512_cmpge_epi16_mask(_mm512_loadu_si512(X + t), _mm512_loadu_si512(Y + t));
    next = t;
    return (met & 0x55555555u) != 0;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// restore_reaches, sixteen lanes at a time: the even lanes from U.
__attribute__((target("avx2"))) int restore_reaches_avx2(int16_t* V, const int16_t* U, int lo, int hi)
{
    int t = lo;
    for (; t + 15 <= hi; t += 16) {
        const __m256i kept = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(V + t));
        const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(U + t));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(V + t), _mm256_blend_epi16(kept, before, 0x55));
    }
    return t;
}

// any_reach_meets, sixteen lanes at a time; lanes lo, lo + 2, ... count.
__attribute__((target("avx2"))) bool any_reach_meets_avx2(const int16_t* X, const int16_t* Y, int lo, int hi)
{
    __m256i below = _mm256_setzero_si256(); // lanes where Y > X, i.e. X does not reach Y
    int t = lo;
    unsigned met = 0;
    for (; t + 15 <= hi; t += 16) {
        below = _mm256_cmpgt_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Y + t)),
                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(X + t)));
        met |= ~static_cast<unsigned>(_mm256_movemask_epi8(below)) & 0x33333333u;
    }
    return met != 0 || any_reach_meets(X, Y, t, hi);
}
#endif

void restore_reaches(int16_t* V, const int16_t* U, int lo, int hi, bool wide)
{
    int t = lo;
#if defined(__x86_64__)
    if (wide && g_use_avx512)
        t = restore_reaches_avx512(V, U, lo, hi);
    if (wide)
        t = restore_reaches_avx2(V, U, t, hi);
#else
    (void)wide;
#endif
    for (; t <= hi; t += 2)
        V[t] = U[t];
}

// The forward pass of a level over its diagonals f_lo .. f_hi (f_lo <=
// f_hi); returns the furthest a slide took them (2i + k), or -FRONT_UNSET.
int forward_pass(const Search& s, int D, int f_lo, int f_hi)
{
    int front = -FRONT_UNSET;
    forward_one(s, f_lo, D, true, front);
    int k = f_lo + 2;
#if defined(__x86_64__)
    if (g_use_avx2 && g_use_avx512)
        k = forward_blocks_avx512(s, k, f_hi, front);
    if (g_use_avx2)
        k = forward_blocks_avx2(s, k, f_hi, front);
#endif
    for (; k < f_hi; k += 2)
        forward_one(s, k, D, false, front);
    if (f_hi > f_lo)
        forward_one(s, f_hi, D, true, front);
    return front;
}

// The backward pass over r_lo .. r_hi; returns the furthest back a slide
// took it, or FRONT_UNSET.
int backward_pass(const Search& s, int D, int r_lo, int r_hi)
{
    int front = FRONT_UNSET;
    backward_one(s, r_lo, D, true, front);
    int r = r_lo + 2;
#if defined(__x86_64__)
    if (g_use_avx2 && g_use_avx512)
        r = backward_blocks_avx512(s, r, r_hi, front);
    if (g_use_avx2)
        r = backward_blocks_avx2(s, r, r_hi, front);
#endif
    for (; r < r_hi; r += 2)
        backward_one(s, r, D, false, front);
    if (r_hi > r_lo)
        backward_one(s, r_hi, D, true, front);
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

#if defined(__x86_64__)
    const bool wide = g_use_avx2;
#else
    const bool wide = false;
#endif
    int f_slid = -FRONT_UNSET, b_slid = FRONT_UNSET;
    if (f_lo <= f_hi)
        f_slid = forward_pass(s, D, f_lo, f_hi);
    if (r_lo <= r_hi)
        b_slid = backward_pass(s, D, r_lo, r_hi);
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
        if (wide && g_use_avx512 && any_reach_meets_avx512(X, Y, from, to, from))
            return true;
        if (wide)
            return any_reach_meets_avx2(X, Y, from, to);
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
        restore_reaches(s.FV, s.UF, f_lo, f_hi, wide);
        restore_reaches(s.BV, s.UB, r_lo, r_hi, wide);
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

void set_search_batching(bool on)
{
    g_batch_levels = on;
}

void set_search_vectors(bool on)
{
#if defined(__x86_64__)
    g_use_avx2 = on && __builtin_cpu_supports("avx2");
#else
    (void)on;
#endif
}

void set_search_avx512(bool on)
{
#if defined(__x86_64__)
    g_use_avx512 = on && avx512_supported();
#else
    (void)on;
#endif
}

void set_search_windows(bool on)
{
#if defined(__x86_64__)
    g_use_windows = on;
#else
    (void)on;
#endif
}

Snake find_middle_snake(CompareContext& ctx, int a, int b, int c, int d)
{
    if (c == a || d == b)
        return Snake{(a + c) / 2, (b + d) / 2, (a + c) / 2, (b + d) / 2};

    Search s;
    s.A = ctx.table_a.data();
    s.B = ctx.table_b.data();
    s.FV = ctx.fv;
    s.progress = ctx.progress;
    s.BV = ctx.bv;
    s.UF = ctx.level_f;
    s.UB = ctx.level_b;
    s.n = ctx.n;
    s.m = ctx.m;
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

    Snake snake{a, b, a, b};
    const int max_level = std::max(s.P, s.Q) + 1;
    for (int D = 0; D <= max_level; ++D) {
        if (D >= 1 && g_batch_levels && batched_level(s, D))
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

// Hands a common run on: to match marking, or to the recording of a
// background comparison.
void report_run(CompareContext& ctx, int a, int b, int n)
{
    if (ctx.recorded_runs)
        ctx.recorded_runs->push_back(MatchRun{a, b, n});
    else
        mark_matches(ctx, a, b, n);
}

} // namespace

void subdivide(CompareContext& ctx, int a, int b, int c, int d)
{
    if (c - a + 1 <= 0 || d - b + 1 <= 0)
        return;
    Snake s = find_middle_snake(ctx, a, b, c, d);
    if ((s.x == a && s.y == b) || (s.u == c && s.v == d)) {
        report_run(ctx, s.x + 1, s.y + 1, s.u - s.x);
        return;
    }
    subdivide(ctx, a, b, s.x, s.y);
    report_run(ctx, s.x + 1, s.y + 1, s.u - s.x);
    subdivide(ctx, s.u, s.v, c, d);
}

} // namespace compare
