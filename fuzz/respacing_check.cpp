/*
 * Recomputes, from the three inputs and the two scripts, whether a merge was entitled to come out
 * without conflicts, reading nothing of the outcome but its conflict flag. Each script is first
 * turned into a table of partners, from which the lines a side respaced are marked, and the pieces
 * of long origfile lines are gathered into runs. The records not held alike by both sides are then
 * tested against the other side's marks and, last, against each other within each run. The first
 * breach found ends the check and becomes the message. The self-test feeds small inputs through
 * the real comparison and aborts on a wrong verdict.
 */
#include "respacing_check.h"

#include "compare/edit_script.h"
#include "merge_oracle.h"
#include "platform/progress.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fuzzsupport {

namespace {

// partner[k] is the side's line (from 1) that origfile line k + 1 is
// common with, or 0.
std::vector<int> partners(const lines::EditScript& script, int lines)
{
    std::vector<int> partner(static_cast<std::size_t>(lines), 0);
    int delta = 0;
    int k = 0;
    // Relies on the records being in increasing order and inside the origfile. delta is how far
    // the side's numbering has shifted: after a record with base 1, 1 deleted and 2 inserted,
    // delta is 1, so k = 0 gets partner 1, k = 1 keeps 0 and k = 2 gets 4.
    for (const lines::EditRecord& r : script.records) {
        for (; k < r.base_line; ++k)
            partner[static_cast<std::size_t>(k)] = k + 1 + delta;
        k = r.base_line + r.deleted;
        delta += r.inserted - r.deleted;
    }
    for (; k < lines; ++k)
        partner[static_cast<std::size_t>(k)] = k + 1 + delta;
    return partner;
}

bool held_alike(const lines::EditRecord& r, const lines::LoadedInput& side,
                const lines::EditScript& other_script, const lines::LoadedInput& other)
{
    // Base lines strictly increase within a script, so at most one record can match and its
    // inserted lines settle the answer. A pure deletion has none to compare and is alike at once.
    for (const lines::EditRecord& q : other_script.records) {
        if (q.base_line != r.base_line || q.deleted != r.deleted || q.inserted != r.inserted)
            continue;
        for (int t = 0; t < r.inserted; ++t)
            if (!lines::same_line(side, r.first_inserted + t, other, q.first_inserted + t))
                return false;
        return true;
    }
    return false;
}

// A run of origfile lines, both ends included and counted from 0 as base_line is.
struct Piece {
    int first, last;
};

bool overlaps(int a, int b, const Piece& p)
{
    return a <= p.last && b >= p.first;
}

bool touches(const lines::EditRecord& r, const Piece& p)
{
    return r.inserted > 0 ? overlaps(r.base_line - 1, r.base_line + r.deleted, p)
                          : overlaps(r.base_line, r.base_line + r.deleted - 1, p);
}

bool holds(const lines::EditRecord& r, const Piece& p)
{
    // A pure insertion counts only strictly inside the run: for 1 to 3, base 2 or 3 does, but base
    // 1 (before it) and base 4 (after it) do not.
    return r.deleted > 0 ? overlaps(r.base_line, r.base_line + r.deleted - 1, p)
                         : p.first < r.base_line && r.base_line <= p.last;
}

std::string record_name(int side, const lines::EditRecord& r)
{
    return "file" + std::to_string(side + 1) + "'s record " + std::to_string(r.base_line) + "," +
           std::to_string(r.deleted) + "," + std::to_string(r.inserted);
}

} // namespace

std::string respacing_problem(const lines::LoadedInput* const (&inputs)[3], const lines::EditScript& script1,
                              const lines::EditScript& script2, const merge::MergeOutcome& outcome)
{
    if (outcome.conflicts)
        return "";
    const lines::LoadedInput& orig = *inputs[0];
    const int n = orig.count;
    const lines::EditScript* scripts[2] = {&script1, &script2};
    const std::vector<int> partner[2] = {partners(script1, n), partners(script2, n)};
    std::vector<bool> respaced[2] = {std::vector<bool>(static_cast<std::size_t>(n), false),
                                     std::vector<bool>(static_cast<std::size_t>(n), false)};
    for (int s = 0; s < 2; ++s) {
        const lines::LoadedInput& side = *inputs[s + 1];
        // 2 - s is the opposite side's input: inputs[2] for s = 0, inputs[1] for s = 1. The
        // messages below name the opposite file by the same formula.
        const lines::LoadedInput& other = *inputs[2 - s];
        for (int k = 0; k < n; ++k) {
            const int p = partner[s][static_cast<std::size_t>(k)];
            const int q = partner[1 - s][static_cast<std::size_t>(k)];
            // Line numbers passed to line() start at 1, hence k + 1. When both sides turned "b "
            // into the same "b", neither is marked, since there is no choice between them to lose.
            respaced[s][static_cast<std::size_t>(k)] =
                p > 0 && side.line(p) != orig.line(k + 1) && !(q > 0 && other.line(q) == side.line(p));
        }
    }
    for (int k = 0; k < n; ++k)
        if (respaced[0][static_cast<std::size_t>(k)] && respaced[1][static_cast<std::size_t>(k)])
            return "a clean merge, but both sides respaced line " + std::to_string(k) + " differently";

    std::vector<Piece> long_lines;
    for (int k = 1, first = 0; k <= n; ++k) {
        const bool goes_on = lines::line_end_of(orig.line(k)).empty() && !orig.ends_file(k);
        if (!goes_on) {
            if (k - 1 > first)
                long_lines.push_back({first, k - 1});
            first = k;
        }
    }

    std::vector<std::vector<lines::EditRecord>> changes(2);
    for (int s = 0; s < 2; ++s) {
        for (const lines::EditRecord& r : scripts[s]->records) {
            if (held_alike(r, *inputs[s + 1], *scripts[1 - s], *inputs[2 - s]))
                continue;
            changes[static_cast<std::size_t>(s)].push_back(r);
            // Wider than touches() for a pure deletion, because the lines around the gap count
            // here too. The range can start at -1 or end at n, so k is checked before it indexes
            // the marks.
            for (int k = r.base_line - 1; k <= r.base_line + r.deleted; ++k)
                if (k >= 0 && k < n && respaced[1 - s][static_cast<std::size_t>(k)])
                    return "a clean merge, but " + record_name(s, r) + " touches line " + std::to_string(k) +
                           " that file" + std::to_string(2 - s) + " respaced";
            for (const Piece& p : long_lines) {
                if (!touches(r, p))
                    continue;
                for (int k = p.first; k <= p.last; ++k)
                    if (respaced[1 - s][static_cast<std::size_t>(k)])
                        return "a clean merge, but " + record_name(s, r) + " touches the long line at " +
                               std::to_string(p.first) + " of which file" + std::to_string(2 - s) +
                               " respaced a piece";
            }
        }
    }
    // Needs changes filled for both sides, so it follows the loop above. Two records that merely
    // insert next to the run, neither holding a piece, are allowed.
    for (const Piece& p : long_lines)
        for (const lines::EditRecord& r1 : changes[0])
            for (const lines::EditRecord& r2 : changes[1])
                if (touches(r1, p) && touches(r2, p) && (holds(r1, p) || holds(r2, p)))
                    return "a clean merge, but " + record_name(0, r1) + " and " + record_name(1, r2) +
                           " both change the long line at " + std::to_string(p.first);
    return "";
}

void self_test_respacing_check()
{
    struct Case {
        std::string orig, one, two;
        bool breaks_rule; // merged cleanly, these would break the property
    };
    const std::string piece(2000, 'p');
    const std::string long_orig = "a\n" + piece + piece + "q\nz\n";
    const Case cases[] = {
        {"a\n\tb\nc\n", "a\n        b\nc\n", "a\n\tb\nC\n", true},
        {"a\n\tb\nc\nd\n", "a\n        b\nc\nd\n", "a\n\tb\nc\nD\n", false},
        {"a\nb \nc\n", "a\nb\t\nc\n", "a\nb  \nc\n", true},
        {"a\nb \nc\n", "a\nb\nc\n", "a\nb\nc\n", false},
        {"a\nb\nc\n", "a\nB\nc\n", "a\nB\nc\n", false},
        {long_orig, "a\nX" + piece.substr(1) + piece + "q\nz\n", "a\n" + piece + piece + "Q\nz\n", true},
        {long_orig, "a\nX" + piece.substr(1) + piece + "q\nz\n", long_orig, false},
    };
    for (const Case& c : cases) {
        const lines::LoadedInput in[3] = {load("o", c.orig), load("1", c.one), load("2", c.two)};
        const lines::LoadedInput* const ptrs[3] = {&in[0], &in[1], &in[2]};
        const lines::EditScript s1 = compare::edit_script(in[0], in[1], platform::quiet_progress());
        const lines::EditScript s2 = compare::edit_script(in[0], in[2], platform::quiet_progress());
        // The check returns early on a conflict, so the default outcome has to count as clean for
        // the breaking cases to be reported.
        const bool reported = !respacing_problem(ptrs, s1, s2, merge::MergeOutcome{}).empty();
        if (reported != c.breaks_rule) {
            std::fprintf(stderr, "respacing check self-test: %s for origfile %s\n",
                         reported ? "a clean case is reported"
                                  : "a case that breaks the rule is not reported",
                         c.orig.substr(0, 40).c_str());
            std::abort();
        }
    }
}

} // namespace fuzzsupport
