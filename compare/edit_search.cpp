// The shortest-edit-script search: the linear-space divide-and-conquer form
// of the O(ND) difference algorithm that Myers published in 1986 ("An O(ND)
// Difference Algorithm and Its Variations", the middle snake of its section
// 4b). find_middle_snake runs a forward search from the start of a box and a
// backward search from its end, one edit level D at a time, until the two
// overlap; subdivide reports the middle snake, recurses on the box before
// it and goes on to the box after it in a loop.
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
//
// Inputs of more than MAX_LINES lines do not fit the 16-bit reaches that
// the vector blocks are made for. Their search keeps 32-bit reaches and
// takes its batched levels in plain code; its shortcuts index lines with 32
// bits instead of 16, and it runs in one thread. Every part gives what the
// 16-bit search gives, so it finds the same scripts, with memory linear in
// the lines.
//
// Where the parts are: search_core.h holds the search's state, the start
// rules, the slides and exact_level; batched_levels.h the batched levels
// and search_lanes_x86.cpp their vector blocks; subdivide.cpp the recursion
// over boxes; this file the middle-snake search that runs the levels.
#include "compare/edit_search.h"

#include "compare/batched_levels.h"
#include "compare/search_core.h"
#include "compare/search_options.h"
#include "compare/sparse_levels.h"
#include "platform/run_options.h"

#include <algorithm>

namespace compare {

namespace search {

constinit thread_local int t_search_poll_counter = 0;
constinit thread_local uint64_t t_search_steps = 0;

void budget_exceeded()
{
    throw SearchBudgetExceeded();
}

} // namespace search

namespace {

using namespace search;
using platform::KernelSite;

// The search of box (a, b, c, d), both sides at least one line, before its
// first level: both directions at their corner, nothing visited yet.
template <class Reach>
void start_search(SearchOf<Reach>& s, const LineTables& tables, const SearchSpace& space, int a, int b, int c,
                  int d)
{
    s.A = tables.table_a.data();
    s.B = tables.table_b.data();
    s.progress = space.progress;
    s.step_limit = space.step_limit;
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
    s.FV[1] = static_cast<Reach>(a - 1);
    s.BV[s.delta + 1] = static_cast<Reach>(c);
    s.lo_f = 0;
    s.hi_f = EMPTY_RANGE_HI;
    s.lo_b = s.delta;
    s.hi_b = EMPTY_RANGE_HI;
    s.f_front = -FRONT_UNSET;
    s.b_front = FRONT_UNSET;
}

// The levels a box with few equal pairs takes while the searches cannot
// meet count as the work they did; returns the first level still to take.
// The fronts are then unknown, so every level after them has its overlap
// tests.
template <class Reach> int take_sparse_levels(SearchOf<Reach>& s, SparseLevels* sparse)
{
    if (!sparse)
        return 0;
    while (sparse->take_level())
        count_steps(s, sparse->last_work());
    const int first_level = sparse->level();
    if (first_level > 0) {
        sparse->write_reaches(s.FV, s.BV, s.lo_f, s.hi_f, s.lo_b, s.hi_b);
        s.f_front = FRONT_UNSET;
        s.b_front = -FRONT_UNSET;
    }
    return first_level;
}

// The middle snake of a box of more lines than 16-bit reaches hold: the
// levels after the sparse ones batched in plain code where they cannot meet,
// else in the exact order.
Snake find_wide_middle_snake(const LineTables& tables, const SearchSpace& space, int a, int b, int c, int d,
                             SparseLevels* sparse)
{
    WideSearch s{};
    s.FV = space.wide_fv;
    s.BV = space.wide_bv;
    s.UF = space.wide_level_f;
    s.UB = space.wide_level_b;
    start_search(s, tables, space, a, b, c, d);
    s.kernel = platform::Kernel::plain;
    const bool batching = search_options().search_batching;
    Snake snake{a, b, a, b};
    const int max_level = std::max(s.P, s.Q) + 1;
    for (int D = take_sparse_levels(s, sparse); D <= max_level; ++D) {
        if (D >= 1 && batching && batched_level(s, D))
            continue;
        if (exact_level(s, D, snake))
            return snake;
    }
    return snake; // not reached, as for the 16-bit search below
}

} // namespace

uint64_t search_step_count()
{
    return t_search_steps;
}

void reset_search_poll_counter()
{
    t_search_poll_counter = 0;
}

Snake find_middle_snake(const LineTables& tables, SearchSpace& space, int a, int b, int c, int d,
                        SparseLevels* sparse)
{
    if (c == a || d == b)
        return Snake{(a + c) / 2, (b + d) / 2, (a + c) / 2, (b + d) / 2};
    if (space.wide())
        return find_wide_middle_snake(tables, space, a, b, c, d, sparse);

    Search s;
    s.FV = space.fv;
    s.BV = space.bv;
    s.UF = space.level_f;
    s.UB = space.level_b;
    start_search(s, tables, space, a, b, c, d);
    const SearchOptions& options = search_options();
    s.kernel = platform::run_options().kernel(KernelSite::search);
    s.windows = options.search_windows;
    s.avx512_min_diagonals = options.search_avx512_min_diagonals;
    const bool batching = options.search_batching;

    const int first_level = take_sparse_levels(s, sparse);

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

// Carves the store into the four vectors of one reach width, each indexed
// by diagonal from -(n + 1) on; false when the store cannot be had.
template <typename Reach>
bool carve_diagonals(platform::ZeroedPages& store, std::size_t diagonals, std::size_t zero, Reach*& fv,
                     Reach*& bv, Reach*& level_f, Reach*& level_b)
{
    if (!store.allocate(4 * diagonals * sizeof(Reach)))
        return false;
    Reach* base = static_cast<Reach*>(store.data());
    fv = base + zero;
    bv = base + diagonals + zero;
    level_f = base + 2 * diagonals + zero;
    level_b = base + 3 * diagonals + zero;
    return true;
}

} // namespace

bool allocate_diagonals(SearchSpace& space, int n, int m, bool wide)
{
    const std::size_t diagonals = static_cast<std::size_t>(n) + static_cast<std::size_t>(m) + 3;
    const std::size_t zero = static_cast<std::size_t>(n) + 1;
    space.fv = space.bv = space.level_f = space.level_b = nullptr;
    space.wide_fv = space.wide_bv = space.wide_level_f = space.wide_level_b = nullptr;
    if (wide || n > MAX_LINES || m > MAX_LINES)
        return carve_diagonals(space.store, diagonals, zero, space.wide_fv, space.wide_bv, space.wide_level_f,
                               space.wide_level_b);
    return carve_diagonals(space.store, diagonals, zero, space.fv, space.bv, space.level_f, space.level_b);
}

} // namespace compare
