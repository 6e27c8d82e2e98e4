#include "compare/box_shortcuts.h"

#include "compare/search_options.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

namespace compare {

namespace {

// Boxes with fewer lines than this are searched without asking: their
// search costs little more than the probe.
constexpr int SHORTCUT_MIN_LINES = 32;
// The corners probed for an equal pair before the index is consulted.
constexpr int PROBE_LINES = 8;
// A box is taken level by level from its equal pairs when it has at least
// this many lines and at most this many pairs: such a level costs about as
// much as the pairs and runs it holds, a searched one as its diagonals.
constexpr int SPARSE_MIN_LINES = 512;
constexpr std::size_t SPARSE_MAX_PAIRS = 64;

// Groups lines first + 1 .. last by their numbers in ids, each group in
// increasing line order.
template <class Index>
void group_lines(int first, int last, const std::vector<Index>& ids, int distinct, std::vector<Index>& sorted,
                 std::vector<Index>& group)
{
    group.assign(static_cast<std::size_t>(distinct) + 1, 0);
    for (Index id : ids)
        ++group[id + 1u];
    for (int id = 0; id < distinct; ++id)
        group[static_cast<std::size_t>(id) + 1] =
            static_cast<Index>(group[static_cast<std::size_t>(id) + 1] + group[static_cast<std::size_t>(id)]);
    // Each group's start serves as its next free place while the lines are
    // placed, which leaves it at the next group's start; one shift then
    // puts every start back, with no table of places beside the groups.
    sorted.assign(ids.size(), 0);
    for (int line = first + 1; line <= last; ++line) {
        const Index id = ids[static_cast<std::size_t>(line - first - 1)];
        sorted[group[id]++] = static_cast<Index>(line);
    }
    std::copy_backward(group.begin(), group.end() - 1, group.end());
    group[0] = 0;
}

// Whether some line of the group of id among sorted/group lies in first + 1 .. last.
template <class Index>
bool group_meets(const std::vector<Index>& sorted, const std::vector<Index>& group, Index id, int first,
                 int last)
{
    const auto begin = sorted.begin() + group[id];
    const auto end = sorted.begin() + group[id + 1u];
    if (begin == end)
        return false;
    const auto at = std::upper_bound(begin, end, static_cast<Index>(first));
    return at != end && static_cast<int>(*at) <= last;
}

// Whether an equal pair lies among the first PROBE_LINES lines of both
// sides or among their last ones: where edits are scattered one usually
// does, and the box is then known to share a line without the index.
bool corner_pair(const LineTables& tables, int a, int b, int c, int d)
{
    const int pa = std::min(PROBE_LINES, c - a), pb = std::min(PROBE_LINES, d - b);
    for (int s = 1; s <= pa; ++s)
        for (int t = 1; t <= pb; ++t)
            if (tables.table_a[static_cast<std::size_t>(a + s)] ==
                    tables.table_b[static_cast<std::size_t>(b + t)] ||
                tables.table_a[static_cast<std::size_t>(c + 1 - s)] ==
                    tables.table_b[static_cast<std::size_t>(d + 1 - t)])
                return true;
    return false;
}

bool within(int a, int b, int c, int d, int ua, int ub, int uc, int ud)
{
    return a >= ua && b >= ub && c <= uc && d <= ud;
}

} // namespace

// Why a box with no common line needs no search, and where its middle snake
// lies. Take the box's start as (0, 0); P, Q >= 1 are its line counts and
// S = P + Q.
//
// The search reads the lines only in its slides and in the extension of the
// snake it returns, and both compare only lines of the box. With no equal
// pair among them no slide moves and no extension happens, so everything
// the search does follows from P and Q alone.
//
// Without slides the forward reach on a diagonal k visited at level D is
// FV[k] = (D - k) / 2, the point on k with i + j = D: FV[1] = -1 starts it
// (level -1), a deletion step from k + 1 gives FV[k + 1] + 1 and an
// insertion step from k - 1 gives FV[k - 1], both (D - k) / 2 when those
// diagonals hold their level D - 1 values; and they do, because every
// diagonal a step reads was visited at level D - 1 (an inner diagonal's two
// neighbours lie within [-(D - 1), D - 1] and [-P, Q]; an edge step reads
// only its inner neighbour). The forced steps on the edge diagonals follow
// the same formula, also where it puts a point just outside the box.
// Likewise the backward reach on r at level D is BV[r] = (S - r - D) / 2,
// the point with (P - i) + (Q - j) = D. So on any diagonal
// FV >= BV exactly when Df + Db >= S, Df and Db being the levels at which
// each direction last set that diagonal.
//
// S even: forward and backward steps of a level share the parity of their
// diagonals, so a test at level D compares with a value of level D or
// D - 2; the first level that can meet is h = S / 2, and there only
// against a diagonal already set at level h. In the loop order (for each k,
// forward on k, then backward on k + delta, delta = Q - P):
//  - Q > P: the first such test is the forward step on k = delta - h, the
//    diagonal that the backward step of iteration -h set: the snake is
//    the point (P, (Q - P) / 2).
//  - P >= Q: forward tests find diagonals the backward steps set later in
//    the level; the first hit is the backward step on r = -h in iteration
//    -h - delta, where the forward step set r earlier: the point (h, 0).
// S odd: a level's backward diagonals have the other parity, so a test at
// level D compares with a value of level D - 1 at best; the first level
// that can meet is h = (S + 1) / 2.
//  - Q > P: diagonal -h lies below -P, so iteration -h makes no forward
//    step, and its backward step on r = delta - h meets the forward reach
//    of level h - 1: the point (P, (Q - P - 1) / 2).
//  - P > Q: the forward step of iteration -h meets the backward reach of
//    level h - 1 on k = -h: the point (h, 0).
// In every case the snake is empty, and it is the point at L = x + y from
// the start along the box's bottom edge and then up its right edge, where
// L = S / 2, rounded down when Q > P and up when P > Q. The unit test
// compares this with the search on every box up to 90 lines a side and on
// random larger ones.
Snake unshared_middle_snake(int p, int q)
{
    const int s = p + q;
    const int along = s % 2 == 0 ? s / 2 : (q > p ? s / 2 : s / 2 + 1);
    const int x = std::min(along, p);
    return Snake{x, along - x, x, along - x};
}

namespace {

// Why a box of one line against several needs no search either. Take the
// box's start as (0, 0), and say the single line is origfile's (P = 1, Q
// lines; the other way round is the mirror image below). Let O be the
// modified lines equal to it; the box neither begins nor ends with an equal
// pair, so O lies within 2 .. Q - 1, and O empty is the case above. Then
// S = Q - 1 and delta = Q - 1, and the searches meet at level
// h = ceil(S / 2).
//
// Two chains of steps decide it. Forward, the last diagonal k = D of every
// level takes the insertion step from k - 1 and slides: it holds (0, D)
// until the line has slid, (1, D + 1) once some o <= D + 1 is in O.
// Backward, the first diagonal of every level, delta - D, takes the step
// from delta - D + 1: it holds (1, Q - D) until it slides back over some
// o >= Q - D, then (0, Q - D - 1). Neither chain reads any other diagonal.
// A test can succeed only where the other direction has already visited the
// diagonal, and before level h no diagonal is visited by both; at level h:
//  - Q odd (S even): the backward steps of level h lie on h .. Q, the
//    forward ones on -1 .. h, so the only test is the forward step on
//    k = h, the last of the level, against the backward chain's value on h
//    from the first; with O not empty it succeeds. With m = h + 1: the
//    snake is (0, m - 1)-(1, m) when m is in O (slide or extension), else
//    the point (1, m) if some o < m, else (0, m - 1).
//  - Q even (S odd): the first iteration of level h makes no forward step
//    (k = -h < -1); its backward step, on r = h - 1 from the chain, meets
//    the forward chain's reach of level h - 1 on that diagonal. With m = h:
//    the snake is (0, m - 1)-(1, m) when m is in O, else the point
//    (0, m - 1) if some o > m, else (1, m).
// With one modified line and P origfile lines the chains are the forward
// search's first diagonal, -D, which takes deletion steps (it holds (D, 0)
// until the line slid, then (D + 1, 1)), and the backward search's last,
// delta + D (it holds (P - D, 1), then (P - D - 1, 0)); with O the origfile
// lines equal to the modified one:
//  - P odd: the only test is the backward step on r = -h, in the last
//    iteration of level h, against the forward chain's reach on -h. With
//    m = h + 1: (m - 1, 0)-(m, 1) when m is in O, else the point (m - 1, 0)
//    if some o > m, else (m, 1).
//  - P even: the first forward step of level h, on -h, meets the backward
//    chain's reach of level h - 1. With m = h + 1: (m - 1, 0)-(m, 1) when m
//    is in O, else the point (m, 1) if some o < m, else (m - 1, 0).
// The unit test compares this with the search on every set O of the boxes
// up to fourteen lines long and on random long ones.
bool thin_middle_snake(const LineTables& tables, int a, int b, int c, int d, Snake& snake)
{
    const bool one_origfile_line = c - a == 1;
    const LineHash line = one_origfile_line ? tables.table_a[static_cast<std::size_t>(c)]
                                            : tables.table_b[static_cast<std::size_t>(d)];
    const LineHash* other = one_origfile_line ? tables.table_b.data() + b : tables.table_a.data() + a;
    const int length = one_origfile_line ? d - b : c - a;
    if (other[1] == line || other[length] == line)
        return false; // not a box the recursion makes: let the search have it
    const int m = length % 2 == 0 ? length / 2 + (one_origfile_line ? 0 : 1) : length / 2 + 1;
    bool before = false, at = other[m] == line, after = false;
    for (int t = 2; t < m && !before; ++t)
        before = other[t] == line;
    for (int t = m + 1; t < length && !after; ++t)
        after = other[t] == line;
    if (!before && !at && !after) {
        const Snake unshared = unshared_middle_snake(c - a, d - b);
        snake = Snake{a + unshared.x, b + unshared.y, a + unshared.u, b + unshared.v};
        return true;
    }
    // The two points of the box's line around line m of the long side: the
    // one before the single line is passed and the one after.
    int low, high; // which of them the snake runs from and to: 0 before, 1 after
    if (at) {
        low = 0;
        high = 1;
    } else {
        // Whether the point after the single line is taken, by the rules above.
        const bool odd = length % 2 == 1;
        bool later;
        if (one_origfile_line)
            later = odd ? before : !after;
        else
            later = odd ? !after : before;
        low = high = later ? 1 : 0;
    }
    if (one_origfile_line)
        snake = Snake{a + low, b + m - 1 + low, a + high, b + m - 1 + high};
    else
        snake = Snake{a + m - 1 + low, b + low, a + m - 1 + high, b + high};
    return true;
}

} // namespace

template <class Index>
BasicBoxIndex<Index>::BasicBoxIndex(const LineTables& tables, int a, int b, int c, int d)
    : tables_(tables), a0_(a), b0_(b), c0_(c), d0_(d)
{
}

template <class Index> void BasicBoxIndex<Index>::build()
{
    const int a = a0_, b = b0_, c = c0_, d = d0_;
    built_ = true;
    try {
        int distinct = 0;
        {
            // Open addressing on the hash, at most half full; a slot holds a
            // distinct-line number plus 1, 0 when free. The table and the
            // hashes it numbers are let go before the groups are made, which
            // then take their memory instead of adding to it.
            const std::size_t lines = static_cast<std::size_t>(c - a) + static_cast<std::size_t>(d - b);
            int bits = 6;
            while ((std::size_t{1} << bits) < 2 * lines)
                ++bits;
            const std::size_t mask = (std::size_t{1} << bits) - 1;
            std::vector<Index> slot(mask + 1, 0);
            std::vector<LineHash> distinct_hash;
            distinct_hash.reserve(lines);
            auto number = [&](LineHash h) {
                std::size_t at = static_cast<std::size_t>((uint64_t{h} * 0x9E3779B97F4A7C15u) >> (64 - bits));
                while (slot[at] != 0) {
                    if (distinct_hash[slot[at] - 1u] == h)
                        return static_cast<Index>(slot[at] - 1u);
                    at = (at + 1) & mask;
                }
                distinct_hash.push_back(h);
                slot[at] = static_cast<Index>(distinct_hash.size());
                return static_cast<Index>(distinct_hash.size() - 1);
            };
            id_a_.resize(static_cast<std::size_t>(c - a));
            for (int i = a + 1; i <= c; ++i)
                id_a_[static_cast<std::size_t>(i - a - 1)] =
                    number(tables_.table_a[static_cast<std::size_t>(i)]);
            id_b_.resize(static_cast<std::size_t>(d - b));
            for (int j = b + 1; j <= d; ++j)
                id_b_[static_cast<std::size_t>(j - b - 1)] =
                    number(tables_.table_b[static_cast<std::size_t>(j)]);
            distinct = static_cast<int>(distinct_hash.size());
        }
        group_lines(a, c, id_a_, distinct, sorted_a_, group_a_);
        group_lines(b, d, id_b_, distinct, sorted_b_, group_b_);
        usable_ = true;
    } catch (const std::bad_alloc&) {
        // Without the index every box is searched, as it would be anyway.
    }
}

// Whether some origfile line of box (a, b, c, d) equals some modified line
// of it; the box lies within the index's. Walks the shorter side.
template <class Index> bool BasicBoxIndex<Index>::shares_a_line(int a, int b, int c, int d) const
{
    if (c - a <= d - b) {
        for (int i = a + 1; i <= c; ++i)
            if (group_meets(sorted_b_, group_b_, id_a_[static_cast<std::size_t>(i - a0_ - 1)], b, d))
                return true;
        return false;
    }
    for (int j = b + 1; j <= d; ++j)
        if (group_meets(sorted_a_, group_a_, id_b_[static_cast<std::size_t>(j - b0_ - 1)], a, c))
            return true;
    return false;
}

template <class Index>
bool BasicBoxIndex<Index>::forced_middle_snake(int a, int b, int c, int d, Snake& snake)
{
    if (!search_options().box_shortcuts || c == a || d == b)
        return false;
    // One line on a side: the long side is read once, which costs less than
    // the search's levels, each of them about as wide as the box is long.
    if (c - a == 1 || d - b == 1)
        return thin_middle_snake(tables_, a, b, c, d, snake);
    const bool unshared = have_unshared_ && within(a, b, c, d, ua_, ub_, uc_, ud_);
    if (!unshared) {
        if ((c - a) + (d - b) < SHORTCUT_MIN_LINES || corner_pair(tables_, a, b, c, d))
            return false;
        if (!built_)
            build();
        if (!usable_ || shares_a_line(a, b, c, d))
            return false;
        have_unshared_ = true;
        ua_ = a;
        ub_ = b;
        uc_ = c;
        ud_ = d;
    }
    const Snake at = unshared_middle_snake(c - a, d - b);
    snake = Snake{a + at.x, b + at.y, a + at.u, b + at.v};
    return true;
}

} // namespace compare

namespace compare {

template <class Index>
bool BasicBoxIndex<Index>::few_equal_pairs(int a, int b, int c, int d, std::vector<EqualPair>& pairs)
{
    pairs.clear();
    if (!search_options().sparse_boxes || c - a < 1 || d - b < 1 || (c - a) + (d - b) < SPARSE_MIN_LINES ||
        corner_pair(tables_, a, b, c, d))
        return false;
    if (!built_)
        build();
    if (!usable_)
        return false;
    // Walks the shorter side, each of its lines against its group on the other.
    const bool by_origfile = c - a <= d - b;
    const int from = by_origfile ? a : b, to = by_origfile ? c : d;
    const int other_first = by_origfile ? b : a, other_last = by_origfile ? d : c;
    const std::vector<Index>& ids = by_origfile ? id_a_ : id_b_;
    const int id_base = by_origfile ? a0_ : b0_;
    const std::vector<Index>& sorted = by_origfile ? sorted_b_ : sorted_a_;
    const std::vector<Index>& group = by_origfile ? group_b_ : group_a_;
    for (int line = from + 1; line <= to; ++line) {
        const Index id = ids[static_cast<std::size_t>(line - id_base - 1)];
        const auto end = sorted.begin() + group[id + 1u];
        for (auto at = std::upper_bound(sorted.begin() + group[id], end, static_cast<Index>(other_first));
             at != end && static_cast<int>(*at) <= other_last; ++at) {
            if (pairs.size() == SPARSE_MAX_PAIRS)
                return false;
            const int other = static_cast<int>(*at);
            pairs.push_back(by_origfile ? EqualPair{line, other} : EqualPair{other, line});
        }
    }
    return true;
}

template class BasicBoxIndex<uint16_t>;
template class BasicBoxIndex<uint32_t>;

} // namespace compare
