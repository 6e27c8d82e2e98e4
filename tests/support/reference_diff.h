// A plain second implementation of the comparison, for checking that the
// program chooses exactly the same edit script: the middle-snake search with
// its tie rules, the split into boxes, the match marking with its realignment
// pass and settle point, and the record writer. It favours being easy to
// check against the algorithm over speed: every search gets fresh diagonal
// vectors that fail loudly when an entry is read before the search wrote it,
// and lines are compared by their text.
#pragma once

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace comparetest {

// Builds a difference file from two line lists by finding their common lines and writing what lies
// between them. run() marks the common prefix, lets subdivide() split the middle around the
// stretches that find_middle_snake() returns, and marks the common suffix last. mark_matches()
// records a stretch in the flags, realigns the marks and passes the settled part to emit_hunk(),
// which appends to out_. Stretches must arrive in rising line order, because the marked, settled
// and written ends move forward through both files. That state is not reset, so an object serves
// one run().
class ReferenceDiff {
  public:
    // Both files as normalised lines.
    ReferenceDiff(std::vector<std::string> orig, std::vector<std::string> modified)
        : a_(std::move(orig)), b_(std::move(modified)), n_(static_cast<int>(a_.size())),
          m_(static_cast<int>(b_.size())), flags_a_(a_.size() + 2, 0), flags_b_(b_.size() + 2, 0)
    {
        // Equal texts get equal numbers, so that the search compares integers.
        std::map<std::string, int> numbers;
        // The size is taken before the insertion, so a new text gets the next number and a known
        // one keeps its own. Both loops share the map: x, y against y, z gives 0, 1 and 1, 2.
        for (const std::string& line : a_)
            id_a_.push_back(numbers.emplace(line, static_cast<int>(numbers.size())).first->second);
        for (const std::string& line : b_)
            id_b_.push_back(numbers.emplace(line, static_cast<int>(numbers.size())).first->second);
    }

    // The difference file's bytes.
    std::string run()
    {
        int p = 0;
        while (p < n_ && p < m_ && equal(p + 1, p + 1))
            ++p;
        mark_matches(1, 1, p);
        int s = 0;
        // Stopping at p keeps a line from being matched twice: for A, A against A the prefix takes
        // one pair, and s stays 0.
        while (n_ - s > p && m_ - s > p && equal(n_ - s, m_ - s))
            ++s;
        subdivide(p, p, n_ - s, m_ - s);
        // Needed even when s is 0: the call with n_ + 1 and m_ + 1 gets past the early return and
        // settles and writes whatever is still pending.
        mark_matches(n_ - s + 1, m_ - s + 1, s);
        out_ += std::to_string(n_) + ",0,0\r\n===\r\n";
        return out_;
    }

  private:
    struct Snake {
        int x, y, u, v;
    };

    // origfile line i against modified line j, both 1-based.
    bool equal(int i, int j) const
    {
        return id_a_[static_cast<std::size_t>(i - 1)] == id_b_[static_cast<std::size_t>(j - 1)];
    }

    // One diagonal vector of a search: entries for diagonals lo..hi, and
    // which of them this search has written and stepped on.
    struct DiagonalVector {
        DiagonalVector(int lo, int hi)
            : lo_(lo), value_(static_cast<std::size_t>(hi - lo + 1)), written_(value_.size()),
              stepped_(value_.size())
        {
        }
        int get(int k) const
        {
            if (!written_.at(index(k)))
                throw std::logic_error("read of diagonal " + std::to_string(k) + " before it was written");
            return value_[index(k)];
        }
        void set(int k, int i)
        {
            value_.at(index(k)) = i;
            written_[index(k)] = true;
        }
        // Unlike set(), also records that a path really reached this diagonal, so the seed entries
        // never count as a meeting.
        void step(int k, int i)
        {
            set(k, i);
            stepped_[index(k)] = true;
        }
        bool stepped(int k) const { return stepped_.at(index(k)); }

      private:
        // A diagonal below lo_ wraps to a huge index, which at() rejects with an exception.
        std::size_t index(int k) const { return static_cast<std::size_t>(k - lo_); }
        int lo_;
        std::vector<int> value_;
        std::vector<char> written_, stepped_;
    };

    // Searches the box of orig lines a+1..c and modified lines b+1..d from both corners at once.
    // Diagonal k holds the points where (j - b) - (i - a) == k. The result runs from (x, y) to (u,
    // v), and the lines after the first point up to the second match.
    Snake find_middle_snake(int a, int b, int c, int d) const
    {
        // With one side empty there is nothing to match, so an empty snake halfway along the other
        // side is returned.
        if (c == a || d == b)
            return {(a + c) / 2, (b + d) / 2, (a + c) / 2, (b + d) / 2};
        const int P = c - a, Q = d - b, delta = Q - P;
        DiagonalVector fv(-P - 1, Q + 1), bv(-P - 1, Q + 1); // furthest i reached, by diagonal
        // The seeds make round 0 start exactly in the corners: forward i = (a - 1) + 1 = a with j
        // = b, backward i = c with j = d.
        fv.set(1, a - 1);
        bv.set(delta + 1, c);
        for (int D = 0; D <= std::max(P, Q) + 1; ++D) {
            for (int k = -D; k <= D; k += 2) {
                if (-P <= k && k <= Q) {
                    int i;
                    // On the edge of the round or the box only one neighbour has been written, and
                    // reading the other would throw. Taking k + 1 skips an orig line, taking k - 1
                    // a modified line.
                    if (k == -D || k == -P)
                        i = fv.get(k + 1) + 1;
                    else if (k == D || k == Q)
                        i = fv.get(k - 1);
                    else if (fv.get(k + 1) >= fv.get(k - 1))
                        i = fv.get(k + 1) + 1;
                    else
                        i = fv.get(k - 1);
                    int j = i + k + b - a;
                    int slid = 0;
                    while (i < c && j < d && equal(i + 1, j + 1)) {
                        ++i;
                        ++j;
                        ++slid;
                    }
                    fv.step(k, i);
                    // The backward half shares this loop, so the entry met may come from this very
                    // round. Changing the order of the halves could change which snake is
                    // returned.
                    if (bv.stepped(k) && i >= bv.get(k)) {
                        int x = i - slid, y = j - slid;
                        while (x > a && y > b && equal(x, y)) {
                            --x;
                            --y;
                        }
                        return {x, y, i, j};
                    }
                }
                const int r = k + delta;
                if (-P <= r && r <= Q) {
                    int i;
                    if (k == -D || r == -P)
                        i = bv.get(r + 1);
                    else if (k == D || r == Q)
                        i = bv.get(r - 1) - 1;
                    else if (bv.get(r + 1) < bv.get(r - 1))
                        i = bv.get(r + 1);
                    else
                        i = bv.get(r - 1) - 1;
                    int j = i + r + b - a;
                    int slid = 0;
                    while (i > a && j > b && equal(i, j)) {
                        --i;
                        --j;
                        ++slid;
                    }
                    bv.step(r, i);
                    if (fv.stepped(r) && fv.get(r) >= i) {
                        int u = i + slid, v = j + slid;
                        while (u < c && v < d && equal(u + 1, v + 1)) {
                            ++u;
                            ++v;
                        }
                        return {i, j, u, v};
                    }
                }
            }
        }
        throw std::logic_error("the two searches never met");
    }

    void subdivide(int a, int b, int c, int d)
    {
        if (c - a + 1 <= 0 || d - b + 1 <= 0)
            return;
        Snake s = find_middle_snake(a, b, c, d);
        // A snake touching either corner ends the recursion, and the rest of the box stays
        // unmatched. This also ends the halving of a box with an empty side, once the midpoint
        // rounds down to its first corner.
        if ((s.x == a && s.y == b) || (s.u == c && s.v == d)) {
            mark_matches(s.x + 1, s.y + 1, s.u - s.x);
            return;
        }
        subdivide(a, b, s.x, s.y);
        mark_matches(s.x + 1, s.y + 1, s.u - s.x);
        subdivide(s.u, s.v, c, d);
    }

    // Moves the mark of a common line up to an equal unmatched line before it.
    static void realign(std::vector<int>& flags, const std::vector<std::string>& lines, int first, int last)
    {
        int s = first;
        while (s <= last && flags[s] == 1)
            ++s;
        for (int i = s; i < last; ++i) {
            if (flags[i] != 0)
                continue;
            if (s < i)
                s = i;
            while (s <= last && flags[s] == 0)
                ++s;
            if (s > last)
                return;
            // The lines between i and s are all unmarked, so moving the mark keeps the common text
            // and its order. For A, B, A with only the third marked, the flags 0 0 1 become 1 0 0.
            if (lines[s - 1] == lines[i - 1]) {
                flags[i] = 1;
                flags[s] = 0;
            }
        }
    }

    void mark_matches(int a, int b, int n)
    {
        // An empty stretch counts only at the end of both files, where it serves to flush.
        if (n <= 0 && (a < n_ || b < m_))
            return;
        const int end_a = a + n - 1, end_b = b + n - 1;
        for (int i = marked_end_a_ + 1; i < a; ++i)
            flags_a_[i] = 0;
        for (int j = marked_end_b_ + 1; j < b; ++j)
            flags_b_[j] = 0;
        for (int i = a; i <= end_a; ++i)
            flags_a_[i] = 1;
        for (int j = b; j <= end_b; ++j)
            flags_b_[j] = 1;
        marked_end_a_ = end_a;
        marked_end_b_ = end_b;
        realign(flags_a_, a_, settled_end_a_ + 1, end_a);
        realign(flags_b_, b_, settled_end_b_ + 1, end_b);

        int sa = n_, sb = m_;
        // Before the end, trailing unmarked lines and the last paired run stay unsettled, within
        // reach of later realignment. Flags 1 0 1 1 and 1 1 1 settle up to 2 and 1, leaving one
        // mark on each side.
        if (end_a < n_ || end_b < m_) {
            sa = end_a;
            while (sa > settled_end_a_ && flags_a_[sa] == 0)
                --sa;
            sb = end_b;
            while (sb > settled_end_b_ && flags_b_[sb] == 0)
                --sb;
            while (sa > settled_end_a_ && sb > settled_end_b_ && flags_a_[sa] == 1 && flags_b_[sb] == 1) {
                --sa;
                --sb;
            }
        }

        int i = settled_end_a_ + 1, j = settled_end_b_ + 1;
        while (i <= sa || j <= sb) {
            const int before_i = i, before_j = j;
            while (i <= sa && flags_a_[i] == 0)
                ++i;
            while (j <= sb && flags_b_[j] == 0)
                ++j;
            const int run_a = i, run_b = j;
            while (i <= sa && j <= sb && flags_a_[i] == 1 && flags_b_[j] == 1) {
                ++i;
                ++j;
            }
            emit_hunk(run_a, run_b, i - run_a);
            if (i == before_i && j == before_j)
                throw std::logic_error("the settled part holds unequal numbers of common lines");
        }
        settled_end_a_ = sa;
        settled_end_b_ = sb;
    }

    void emit_hunk(int a, int b, int n)
    {
        // The previous ends stay put here, so the gap is carried into the next hunk.
        if (n == 0 && (a < n_ || b < m_))
            return;
        const int deleted = a - prev_end_a_ - 1;
        const int inserted = b - prev_end_b_ - 1;
        if (deleted != 0 || inserted != 0) {
            out_ += std::to_string(prev_end_a_) + "," + std::to_string(deleted) + "," +
                    std::to_string(inserted) + "\r\n";
            for (int j = prev_end_b_ + 1; j <= b - 1; ++j)
                out_ += b_[j - 1] + "\r\n";
        }
        prev_end_a_ = a + n - 1;
        prev_end_b_ = b + n - 1;
    }

    std::vector<std::string> a_, b_;
    int n_, m_;
    std::vector<int> id_a_, id_b_;
    // 1 marks a common line, 0 a deleted or inserted one; indexed by 1-based line number.
    std::vector<int> flags_a_, flags_b_;
    int marked_end_a_ = 0, marked_end_b_ = 0;
    // Lines up to here have final flags; realign() starts just after them.
    int settled_end_a_ = 0, settled_end_b_ = 0;
    int prev_end_a_ = 0, prev_end_b_ = 0;
    std::string out_;
};

} // namespace comparetest
