#include "compare/sparse_levels.h"

#include <algorithm>
#include <climits>

namespace compare {

// Why the reaches come out as the search's. Take the box's start as (0, 0),
// P and Q its line counts, S = P + Q, and measure a reach on diagonal k by
// its antidiagonal i + j (= 2i + k).
//
// Forward, every step of level D starts from the reach of a neighbouring
// diagonal at level D - 1 and goes one line further: the deletion from
// k + 1 gives (i + 1, j), the insertion from k - 1 gives (i, j + 1), so the
// start's antidiagonal is one more than the neighbour's. The inner rule
// takes the larger of the two starts (FV[k + 1] + 1 against FV[k - 1]), and
// on one diagonal the larger i is the larger antidiagonal; an edge
// diagonal (k = -D or -P, k = D or Q) takes its one inner neighbour. The
// start then slides over equal pairs. So with g_D(k) the antidiagonal of
// the reach, g_D(k) = max(g_{D-1}(k - 1), g_{D-1}(k + 1)) + 1, over the
// neighbours visited at level D - 1, plus twice the length of the slide.
// Writing g_D(k) = D + 2 m_D(k), m_D(k) counts the equal pairs passed:
// m_D(k) is the larger neighbour's m, plus the slide. Level 0 starts from
// FV[1] = -1 (g = -1, m = 0). The slide can only move where the start is
// just before an equal pair: the point (x - 1, y - 1) of a pair (x, y)
// (then its first pair compared is (x, y), inside the box). For the pair
// on diagonal k that needs x + y - 2 = D + 2 m_D(k), so only the pairs with
// x + y - 2 from D to D + 2 max(m) are looked at.
//
// Backward is the mirror image: the step from r + 1 (BV[r + 1]) and the one
// from r - 1 (BV[r - 1] - 1) each come one antidiagonal back, the inner rule
// takes the smaller i, the edges (r = delta - D or -P, r = delta + D or Q)
// their one inner neighbour, and the slide moves back over equal pairs from
// the point (x, y) of a pair; level 0 starts from BV[delta + 1] = P. With
// antidiagonal S - D - 2 m, m is again the larger neighbour's plus the
// slide.
//
// So each direction's level is the level before dilated by one diagonal on
// each side (the larger m wins), cut to the level's diagonals, plus the
// slides; with few equal pairs m is 0 but on a few ranges of diagonals, and
// the sets of diagonals with m >= v are kept as ranges.
//
// Meeting: every overlap test compares a forward reach with a backward one
// on the same diagonal, FV[k] >= BV[k], which is antidiagonal against
// antidiagonal. While the largest forward antidiagonal written so far is
// below the smallest backward one, no test of any order can succeed, and
// the search takes the level without meeting. A level after which that no
// longer holds is left to the search itself: the two levels before it are
// written out as the search would hold them (each diagonal keeps the reach
// of the last level that visited it, and the last two levels cover every
// diagonal visited, since a direction's range of diagonals only grows), and
// the search goes on from there exactly as it would have.

SparseLevels::SparseLevels(const LineTables& tables, std::vector<EqualPair> pairs, int a, int b, int c, int d)
    : tables_(tables), a_(a), b_(b), p_(c - a), q_(d - b), delta_((d - b) - (c - a)),
      pairs_(std::move(pairs)), front_f_(INT_MIN), front_b_(INT_MAX)
{
    for (EqualPair& pair : pairs_) {
        pair.x -= a;
        pair.y -= b;
    }
    std::sort(pairs_.begin(), pairs_.end(), [](const EqualPair& l, const EqualPair& r) {
        return l.x + l.y < r.x + r.y || (l.x + l.y == r.x + r.y && l.x < r.x);
    });
}

// The forward diagonals of a level: its parity, within [-D, D] and [-P, Q].
SparseLevels::Range SparseLevels::forward_range(int level) const
{
    Range r{-level, level};
    if (r.lo < -p_)
        r.lo = -p_ + ((level - p_) & 1);
    if (r.hi > q_)
        r.hi = q_ - ((level - q_) & 1);
    return r;
}

// The backward diagonals, r = k + delta for the same k, within [-P, Q].
SparseLevels::Range SparseLevels::backward_range(int level) const
{
    Range r{-level + delta_, level + delta_};
    if (r.lo < -p_)
        r.lo = -p_ + ((r.lo + p_) & 1);
    if (r.hi > q_)
        r.hi = q_ - ((r.hi - q_) & 1);
    return r;
}

// m on diagonal k: the number of nested runs holding it.
int SparseLevels::passed(const Level& at, int k) const
{
    int v = 0;
    for (const std::vector<Range>& ranges : at.run) {
        const auto it = std::lower_bound(ranges.begin(), ranges.end(), k,
                                         [](const Range& range, int key) { return range.hi < key; });
        if (it == ranges.end() || it->lo > k)
            break;
        ++v;
    }
    return v;
}

// The runs of a level from those of the level before: each range one
// diagonal wider on both sides, ranges that now touch joined, and all cut
// to the level's diagonals.
void SparseLevels::spread(const Level& before, Range within, Level& out) const
{
    out.run.clear();
    for (const std::vector<Range>& ranges : before.run) {
        std::vector<Range> wider;
        wider.reserve(ranges.size());
        for (const Range& range : ranges) {
            const Range grown{std::max(range.lo - 1, within.lo), std::min(range.hi + 1, within.hi)};
            if (grown.lo > grown.hi)
                continue;
            if (!wider.empty() && grown.lo <= wider.back().hi + 2)
                wider.back().hi = std::max(wider.back().hi, grown.hi);
            else
                wider.push_back(grown);
        }
        if (wider.empty())
            break; // the runs are nested: none further on holds anything either
        out.run.push_back(std::move(wider));
    }
}

// Diagonal k, which has passed from pairs, passes count more: it joins the
// runs from + 1 .. from + count.
void SparseLevels::add_passed(Level& at, int k, int from, int count)
{
    for (int v = from; v < from + count; ++v) {
        if (static_cast<int>(at.run.size()) <= v)
            at.run.emplace_back();
        std::vector<Range>& ranges = at.run[static_cast<std::size_t>(v)];
        auto it = std::lower_bound(ranges.begin(), ranges.end(), k,
                                   [](const Range& range, int key) { return range.hi < key; });
        // k is in no range of this run (it had passed only from pairs).
        const bool joins_before = it != ranges.begin() && std::prev(it)->hi == k - 2;
        const bool joins_after = it != ranges.end() && it->lo == k + 2;
        if (joins_before && joins_after) {
            std::prev(it)->hi = it->hi;
            ranges.erase(it);
        } else if (joins_before) {
            std::prev(it)->hi = k;
        } else if (joins_after) {
            it->lo = k;
        } else {
            ranges.insert(it, Range{k, k});
        }
    }
}

// The slides of the forward level D over the pairs it meets, added to fwd.
[[gnu::always_inline]] inline void SparseLevels::slide_forward_pairs(Level& fwd, Range f, int D)
{
    const LineHash* A = tables_.table_a.data() + a_;
    const LineHash* B = tables_.table_b.data() + b_;
    // The pair (x, y) on k = y - x is met from (x - 1, y - 1)
    // when x + y - 2 = D + 2 m.
    const int most_f = static_cast<int>(fwd.run.size());
    auto first = std::lower_bound(pairs_.begin(), pairs_.end(), D + 2,
                                  [](const EqualPair& pair, int key) { return pair.x + pair.y < key; });
    for (auto it = first; it != pairs_.end() && it->x + it->y - 2 <= D + 2 * most_f; ++it) {
        ++work_;
        const int k = it->y - it->x;
        if (k < f.lo || k > f.hi || ((k - f.lo) & 1) != 0)
            continue;
        const int m = passed(fwd, k);
        if (it->x + it->y - 2 != D + 2 * m)
            continue;
        int i = it->x - 1;
        int t = 0;
        while (i < p_ && i + k < q_ && A[i + 1] == B[i + k + 1]) {
            ++i;
            ++t;
        }
        add_passed(fwd, k, m, t);
    }
}

// The slides of the backward level D over the pairs it meets, added to bwd.
[[gnu::always_inline]] inline void SparseLevels::slide_backward_pairs(Level& bwd, Range r, int D)
{
    const int S = p_ + q_;
    const LineHash* A = tables_.table_a.data() + a_;
    const LineHash* B = tables_.table_b.data() + b_;
    // The pair (x, y) on r = y - x is met at (x, y) when
    // x + y = S - D - 2 m.
    const int most_b = static_cast<int>(bwd.run.size());
    auto last = std::upper_bound(pairs_.begin(), pairs_.end(), S - D,
                                 [](int key, const EqualPair& pair) { return key < pair.x + pair.y; });
    for (auto it = last; it != pairs_.begin();) {
        --it;
        if (it->x + it->y < S - D - 2 * most_b)
            break;
        ++work_;
        const int k = it->y - it->x;
        if (k < r.lo || k > r.hi || ((k - r.lo) & 1) != 0)
            continue;
        const int m = passed(bwd, k);
        if (it->x + it->y != S - D - 2 * m)
            continue;
        int i = it->x;
        int t = 0;
        while (i > 0 && i + k > 0 && A[i] == B[i + k]) {
            --i;
            ++t;
        }
        add_passed(bwd, k, m, t);
    }
}

bool SparseLevels::take_level()
{
    const int D = next_;
    const int S = p_ + q_;
    const Range f = forward_range(D), r = backward_range(D);

    Level fwd, bwd;
    spread(forward_, f, fwd);
    spread(backward_, r, bwd);
    work_ = 1;
    for (const Level* level : {&forward_, &backward_})
        for (const std::vector<Range>& ranges : level->run)
            work_ += static_cast<int>(ranges.size());

    slide_forward_pairs(fwd, f, D);
    slide_backward_pairs(bwd, r, D);

    const int front_f = std::max(front_f_, D + 2 * static_cast<int>(fwd.run.size()));
    const int front_b = std::min(front_b_, S - D - 2 * static_cast<int>(bwd.run.size()));
    if (front_f >= front_b)
        return false;
    front_f_ = front_f;
    front_b_ = front_b;
    if (D == 0) {
        lo_f_ = f.lo;
        hi_f_ = f.hi;
        lo_b_ = r.lo;
        hi_b_ = r.hi;
    } else {
        lo_f_ = std::min(lo_f_, f.lo);
        hi_f_ = std::max(hi_f_, f.hi);
        lo_b_ = std::min(lo_b_, r.lo);
        hi_b_ = std::max(hi_b_, r.hi);
    }
    forward_before_ = std::move(forward_);
    backward_before_ = std::move(backward_);
    forward_ = std::move(fwd);
    backward_ = std::move(bwd);
    ++next_;
    return true;
}

template <class Reach>
void SparseLevels::write_reaches(Reach* fv, Reach* bv, int& lo_f, int& hi_f, int& lo_b, int& hi_b) const
{
    const int S = p_ + q_;
    for (int back = 1; back <= 2 && next_ - back >= 0; ++back) {
        const int level = next_ - back;
        const Level& fwd = back == 1 ? forward_ : forward_before_;
        const Level& bwd = back == 1 ? backward_ : backward_before_;
        // i = (D + 2m - k) / 2 forward, (S - D - 2m - r) / 2 backward; the
        // numerators are even.
        const Range f = forward_range(level), r = backward_range(level);
        for (int k = f.lo; k <= f.hi; k += 2)
            fv[k] = static_cast<Reach>(a_ + (level - k) / 2);
        for (const std::vector<Range>& ranges : fwd.run)
            for (const Range& range : ranges)
                for (int k = range.lo; k <= range.hi; k += 2)
                    ++fv[k];
        for (int k = r.lo; k <= r.hi; k += 2)
            bv[k] = static_cast<Reach>(a_ + (S - level - k) / 2);
        for (const std::vector<Range>& ranges : bwd.run)
            for (const Range& range : ranges)
                for (int k = range.lo; k <= range.hi; k += 2)
                    --bv[k];
    }
    lo_f = lo_f_;
    hi_f = hi_f_;
    lo_b = lo_b_;
    hi_b = hi_b_;
}

template void SparseLevels::write_reaches(int16_t*, int16_t*, int&, int&, int&, int&) const;
template void SparseLevels::write_reaches(int32_t*, int32_t*, int&, int&, int&, int&) const;

} // namespace compare
