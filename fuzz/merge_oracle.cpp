#include "merge_oracle.h"

#include "compare/edit_script.h"
#include "driver/difference_files.h"
#include "platform/progress.h"
#include "support/difference_file_parser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {

lines::LoadedInput load(const std::string& name, std::string_view bytes)
{
    return lines::load_input_bytes(name, std::string(bytes), platform::quiet_progress());
}

std::string script_problem(const lines::EditScript& script, const lines::LoadedInput& orig,
                           const lines::LoadedInput& modified)
{
    const auto at = [](const lines::EditRecord& r) { return "the record at " + std::to_string(r.base_line); };
    if (script.origfile_lines != orig.count)
        return "the end record is at " + std::to_string(script.origfile_lines) + " for " +
               std::to_string(orig.count) + " lines";
    int next_base = 0; // the least base line the next record may have
    int delta = 0;     // modified line = origfile line + delta outside the records
    int k = 1;         // the next origfile line outside the records
    for (const lines::EditRecord& r : script.records) {
        if (r.deleted < 0 || r.inserted < 0 || r.deleted + r.inserted == 0)
            return at(r) + " is empty or negative";
        if (r.base_line < next_base)
            return at(r) + " does not follow the one before";
        if (r.base_line + r.deleted > orig.count)
            return at(r) + " deletes past origfile's end";
        if (r.first_inserted != r.base_line + 1 + delta)
            return at(r) + " inserts from line " + std::to_string(r.first_inserted) + ", not " +
                   std::to_string(r.base_line + 1 + delta);
        if (r.first_inserted + r.inserted - 1 > modified.count)
            return at(r) + " inserts past the modified file's end";
        for (; k <= r.base_line; ++k)
            if (!lines::same_line(orig, k, modified, k + delta))
                return "origfile line " + std::to_string(k) + " is outside the records but not the modified file's line " +
                       std::to_string(k + delta);
        k = r.base_line + r.deleted + 1;
        delta += r.inserted - r.deleted;
        next_base = r.base_line + r.deleted + 1;
    }
    if (orig.count + delta != modified.count)
        return "the records do not account for the modified file's " + std::to_string(modified.count) + " lines";
    for (; k <= orig.count; ++k)
        if (!lines::same_line(orig, k, modified, k + delta))
            return "origfile line " + std::to_string(k) + " is outside the records but not the modified file's line " +
                   std::to_string(k + delta);

    // The difference file reads back as the same script.
    const std::string text = driver::difference_file_text(script, modified);
    lines::EditScript parsed;
    std::vector<std::string> inserted;
    if (!test_support::parse_difference_file(text, parsed, inserted))
        return "the difference file written from the script does not parse";
    if (parsed.origfile_lines != script.origfile_lines || parsed.records.size() != script.records.size())
        return "the difference file parses to other records";
    int read = 0;
    for (std::size_t i = 0; i < script.records.size(); ++i) {
        const lines::EditRecord& r = script.records[i];
        const lines::EditRecord& p = parsed.records[i];
        if (p.base_line != r.base_line || p.deleted != r.deleted || p.inserted != r.inserted ||
            p.first_inserted != read + 1)
            return "the difference file parses " + at(r) + " differently";
        for (int t = 0; t < r.inserted; ++t)
            if (inserted[static_cast<std::size_t>(read + t)] != modified.normalized(r.first_inserted + t))
                return "the difference file's line " + std::to_string(t + 1) + " of " + at(r) +
                       " is not the modified file's normalised line";
        read += r.inserted;
    }
    if (static_cast<std::size_t>(read) != inserted.size())
        return "the difference file holds more lines than its records";
    return "";
}

std::string self_comparison_problem(const lines::LoadedInput& input, lines::EditScript& script)
{
    script = compare::edit_script(input, input, platform::quiet_progress());
    if (!script.records.empty())
        return "the comparison of " + input.path + " with itself has " + std::to_string(script.records.size()) +
               " records";
    if (script.origfile_lines != input.count)
        return "the comparison of " + input.path + " with itself ends at the wrong line";
    return "";
}

Merged merge_in_memory(const MergeCase& c)
{
    merge::MergeInputs inputs;
    inputs.origfile = c.inputs[0]->path;
    inputs.file1 = c.inputs[1]->path;
    inputs.file2 = c.inputs[2]->path;
    inputs.origfile_input = c.inputs[0];
    inputs.file1_input = c.inputs[1];
    inputs.file2_input = c.inputs[2];
    inputs.script1 = c.script1;
    inputs.script2 = c.script2;
    merge::MergeOptions options;
    options.conflict_proximity = c.proximity;
    options.style = c.style;
    merge::StringSink sink;
    Merged merged;
    merged.outcome = merge::merge(inputs, options, sink, platform::quiet_progress());
    merged.text = std::move(sink.text);
    return merged;
}

std::string unchanged_side_problem(const lines::LoadedInput& orig, const lines::LoadedInput& side,
                                   const lines::EditScript& script, const lines::EditScript& same)
{
    struct Form {
        const char* name;
        const lines::LoadedInput* one;
        const lines::EditScript* s1;
        const lines::LoadedInput* two;
        const lines::EditScript* s2;
    };
    const Form forms[] = {{"o a o", &side, &script, &orig, &same},
                          {"o o a", &orig, &same, &side, &script},
                          {"o a a", &side, &script, &side, &script}};
    for (const Form& f : forms) {
        MergeCase c;
        c.inputs[0] = &orig;
        c.inputs[1] = f.one;
        c.inputs[2] = f.two;
        c.script1 = f.s1;
        c.script2 = f.s2;
        c.proximity = 0;
        const Merged m = merge_in_memory(c);
        if (m.outcome.conflicts || m.outcome.conflict_blocks != 0)
            return std::string("the merge ") + f.name + " with a = " + side.path + " wrote a conflict";
        if (m.text != side.bytes.view()) {
            std::size_t at = 0;
            while (at < m.text.size() && at < side.bytes.size() && m.text[at] == side.bytes.data()[at])
                ++at;
            return std::string("the merge ") + f.name + " with a = " + side.path + " is not a byte for byte (" +
                   std::to_string(m.text.size()) + " bytes for " + std::to_string(side.bytes.size()) +
                   ", first difference at byte " + std::to_string(at) + ")";
        }
    }
    return "";
}

BlockShape block_shape(const MergeCase& c)
{
    BlockShape shape;
    const merge::ConflictStyle& s = c.style;
    if (s.git) {
        shape.markers = {merge::git_marker_text('<', s.marker_size, s.ours_label),
                         merge::git_marker_text('|', s.marker_size, s.base_label),
                         merge::git_marker_text('=', s.marker_size, ""),
                         merge::git_marker_text('>', s.marker_size, s.theirs_label)};
        shape.section_file = {1, 0, 2};
    } else {
        shape.markers = {
            merge::conflict_marker_text("Changes conflict: Original file", c.inputs[0]->path, '='),
            merge::conflict_marker_text("First changed file", c.inputs[1]->path, '-'),
            merge::conflict_marker_text("Second changed file", c.inputs[2]->path, '-'),
            merge::conflict_marker_text("End of conflicting changes", "", '=')};
        shape.section_file = {0, 1, 2};
    }
    return shape;
}

namespace {

// The line ends a line or the output can have, by number.
const std::string_view LINE_ENDS[4] = {"\n", "\r\n", "\r", "\n\r"};

int line_end_id(std::string_view end)
{
    for (int i = 0; i < 4; ++i)
        if (LINE_ENDS[i] == end)
            return i;
    return -1;
}

enum StateFlag : uint8_t {
    OPEN_LAST = 1,       // after a true last line without line end
    INSIDE_LINE = 2,     // after a piece of a longer line
    AFTER_MARKER = 4,    // the last thing read is a marker
    SECTION_STARTED = 8, // a line of the current section has been read
};

struct State {
    uint32_t pos = 0;
    int32_t last[3] = {0, 0, 0}; // each input's last line read
    int32_t blocks = 0;
    uint8_t line_end = 0;  // the output's line end
    uint8_t block_end = 0; // the line end of the current block's markers
    uint8_t phase = 0;     // 0 outside a block, else the section after marker phase
    uint8_t flags = 0;
    bool operator==(const State&) const = default;
};

struct StateHash {
    std::size_t operator()(const State& s) const
    {
        uint64_t h = s.pos;
        for (int32_t v : {s.last[0], s.last[1], s.last[2], s.blocks})
            h = h * 0x9E3779B97F4A7C15ull + static_cast<uint32_t>(v);
        h = h * 0x9E3779B97F4A7C15ull + (static_cast<uint32_t>(s.line_end) | (s.block_end << 8) |
                                         (s.phase << 16) | (static_cast<uint32_t>(s.flags) << 24));
        // The table takes the low bits, which the products above fill from
        // the fields' low bits only: a full mix spreads every bit over them,
        // so that states of nearby positions and lines do not crowd into
        // one run of slots.
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 33;
        return static_cast<std::size_t>(h);
    }
};

// The states a search has queued: the states themselves one after another,
// and an open-addressing table of 64-bit slots over them, each a state's
// hash (its high 32 bits) and its index, 0 for a free slot. The table starts
// small and doubles as it fills, up to the size the check's budget allows,
// so that a search of a few states touches a few pages; its slots are an
// eighth of a state's size, so that a large one stays in the cache longer.
class StateSet {
  public:
    void clear(std::size_t expected)
    {
        limit_ = 1024;
        while (limit_ < 2 * expected)
            limit_ *= 2;
        slots_.assign(std::min<std::size_t>(limit_, START_SLOTS), 0);
        states_.clear();
    }
    enum Insert { ADDED, THERE_ALREADY, FULL };
    Insert insert(const State& s)
    {
        if (2 * (states_.size() + 1) > slots_.size()) {
            if (slots_.size() >= limit_)
                return FULL;
            grow();
        }
        const uint64_t hash = StateHash{}(s);
        uint64_t& slot = find(hash, s);
        if (slot != 0)
            return THERE_ALREADY;
        states_.push_back(s);
        slot = (hash & HASH_BITS) | states_.size(); // the index plus one, never 0
        return ADDED;
    }

  private:
    static constexpr std::size_t START_SLOTS = 4096;
    static constexpr uint64_t HASH_BITS = 0xFFFFFFFF00000000ull;
    // The slot that holds s, or the free one where it goes.
    uint64_t& find(uint64_t hash, const State& s)
    {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
            uint64_t& slot = slots_[i];
            if (slot == 0)
                return slot;
            if ((slot & HASH_BITS) == (hash & HASH_BITS) && states_[(slot & ~HASH_BITS) - 1] == s)
                return slot;
        }
    }
    void grow()
    {
        slots_.assign(2 * slots_.size(), 0);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t k = 0; k < states_.size(); ++k) {
            const uint64_t hash = StateHash{}(states_[k]);
            std::size_t i = static_cast<std::size_t>(hash) & mask;
            while (slots_[i] != 0)
                i = (i + 1) & mask;
            slots_[i] = (hash & HASH_BITS) | (k + 1);
        }
    }
    std::vector<uint64_t> slots_;
    std::vector<State> states_;
    std::size_t limit_ = 0;
};

// A reading of what comes next, and its rank: the search tries lower
// ranks first. Nearest first: a marker, then a line both sides kept read
// as the next line of the input whose bytes it has, then the next line of
// any input, then a line both sides kept read further on, then lines
// further on in one input, nearest first. Shared first: the line both
// sides kept (with the bytes the merge would choose first), then the rest
// as before.
struct Move {
    int rank;
    State next;
};

struct Ranked {
    int rank;
    uint32_t index;
};

// The search's scratch space, kept between checks.
struct Scratch {
    StateSet seen;
    std::vector<State> todo;
    std::vector<Move> moves;
    std::vector<Ranked> order;
};

Scratch& scratch()
{
    static thread_local Scratch s;
    return s;
}

// Compared a byte at a time: the texts are a line or a marker, mostly a few
// bytes, for which a call of the library's memcmp (and the sanitizer's and
// the fuzzer's hooks on it) costs more than the comparison.
bool starts_with_at(const std::string& out, std::size_t pos, std::string_view what)
{
    if (out.size() - pos < what.size())
        return false;
    const char* at = out.data() + pos;
    for (std::size_t i = 0; i < what.size(); ++i)
        if (at[i] != what[i])
            return false;
    return true;
}

const std::size_t BASE_BUDGET = 4000;

} // namespace

namespace {

// partners[k]: the side's line that origfile line k is common with, or 0
// where the side replaced it (entries 1..n).
std::vector<int> partners_of(const lines::EditScript& script, int n)
{
    std::vector<int> partners(static_cast<std::size_t>(n) + 1, 0);
    int orig_line = 1, side_line = 1;
    const auto common_through = [&](int last) {
        for (; orig_line <= last && orig_line <= n; ++orig_line, ++side_line)
            partners[static_cast<std::size_t>(orig_line)] = side_line;
    };
    for (const lines::EditRecord& r : script.records) {
        common_through(r.base_line);
        orig_line = r.base_line + r.deleted + 1;
        side_line += r.inserted;
    }
    common_through(n);
    return partners;
}

} // namespace

OutputCheck::OutputCheck(const lines::LoadedInput* const (&inputs)[3], const lines::EditScript& script1,
                         const lines::EditScript& script2)
{
    const int n = inputs[0]->count;
    const std::vector<int> p1 = partners_of(script1, n);
    const std::vector<int> p2 = partners_of(script2, n);
    for (int k = 1; k <= n; ++k) {
        const int a = p1[static_cast<std::size_t>(k)], b = p2[static_cast<std::size_t>(k)];
        if (a > 0 && b > 0 && a <= inputs[1]->count && b <= inputs[2]->count)
            shared_.push_back({{k, a, b}});
    }
    ended_.reserve(static_cast<std::size_t>(inputs[0]->count + inputs[1]->count + inputs[2]->count));
    for (int f = 0; f < 3; ++f) {
        inputs_[f] = inputs[f];
        std::vector<uint8_t>& kinds = line_kind_[f];
        kinds.assign(static_cast<std::size_t>(inputs[f]->count) + 1, 0);
        for (int k = 1; k <= inputs[f]->count; ++k) {
            const std::string_view line = inputs[f]->line(k);
            const std::string_view end = lines::line_end_of(line);
            uint8_t& kind = kinds[static_cast<std::size_t>(k)];
            if (!end.empty()) {
                kind = static_cast<uint8_t>(line_end_id(end));
                ended_[line][static_cast<std::size_t>(f)].push_back(k);
            } else {
                kind = inputs[f]->ends_file(k) ? ENDS_FILE_OPEN : PIECE_OF_LINE;
                open_[f].push_back(k);
            }
        }
    }
}

OutputCheck::Result OutputCheck::check(const std::string& out, const BlockShape& shape, int blocks) const
{
    // The search's preferences decide only how soon it finds a reading;
    // where one order of trying gets lost among readings of repeated lines,
    // the other often goes straight through.
    Lookups lookups;
    lookups.hits.resize(out.size());
    lookups.done.assign(out.size(), 0);
    Result first = search(out, shape, blocks, SHARED_FIRST, lookups);
    if (first.verdict != UNDECIDED)
        return first;
    Result second = search(out, shape, blocks, NEAREST_FIRST, lookups);
    second.furthest = std::max(first.furthest, second.furthest);
    return second;
}

// The lines with a line end that can start at pos: the output's bytes
// through the first CR or LF from there, and one byte more (CR LF, LF CR).
std::array<const OutputCheck::Ended*, 2> OutputCheck::ended_at(const std::string& out, std::size_t pos,
                                                               Lookups& lookups) const
{
    std::array<const Ended*, 2>& hits = lookups.hits[pos];
    if (lookups.done[pos])
        return hits;
    lookups.done[pos] = 1;
    hits = {nullptr, nullptr};
    const std::size_t q = out.find_first_of("\r\n", pos);
    if (q == std::string::npos)
        return hits;
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t len = q + 1 + i - pos;
        if (pos + len > out.size())
            break;
        const auto hit = ended_.find(std::string_view(out).substr(pos, len));
        if (hit != ended_.end())
            hits[i] = &hit->second;
    }
    return hits;
}

OutputCheck::Result OutputCheck::search(const std::string& out, const BlockShape& shape, int blocks,
                                        Preference preference, Lookups& lookups) const
{
    Result result;
    State start;
    start.line_end = 0;
    for (const lines::LoadedInput* input : inputs_) {
        const std::string_view first = lines::first_line_end(*input);
        if (!first.empty()) {
            start.line_end = static_cast<uint8_t>(line_end_id(first));
            break;
        }
    }
    const std::size_t budget = BASE_BUDGET + 2 * out.size();
    Scratch& work = scratch();
    work.seen.clear(4 * budget);
    std::vector<State>& todo = work.todo;
    todo.assign(1, start);
    std::size_t expanded = 0;
    while (!todo.empty()) {
        if (++expanded > budget) {
            result.verdict = UNDECIDED;
            return result;
        }
        State s = todo.back();
        todo.pop_back();
        result.furthest = std::max<std::size_t>(result.furthest, s.pos);
        if (s.pos == out.size()) {
            if (s.phase == 0 && s.blocks == blocks) {
                result.verdict = MADE_OF_INPUTS;
                return result;
            }
            continue;
        }
        // Something follows a true last line without a line end: the
        // output's line end comes first, and something must follow it.
        if (s.flags & OPEN_LAST) {
            const std::string_view end = LINE_ENDS[s.line_end];
            if (!starts_with_at(out, s.pos, end) || s.pos + end.size() == out.size())
                continue;
            s.pos += static_cast<uint32_t>(end.size());
            s.flags &= static_cast<uint8_t>(~OPEN_LAST);
        }
        // A rest ends the output, outside a block, not right after a marker.
        if (s.phase == 0 && !(s.flags & AFTER_MARKER) && s.blocks == blocks) {
            bool rest_ends = false;
            for (const lines::LoadedInput* input : inputs_) {
                const std::string_view rest = input->rest();
                if (!rest.empty() && out.size() - s.pos == rest.size() && starts_with_at(out, s.pos, rest))
                    rest_ends = true;
            }
            if (rest_ends) {
                result.verdict = MADE_OF_INPUTS;
                return result;
            }
        }
        // The readings of what comes next.
        std::vector<Move>& moves = work.moves;
        moves.clear();
        const auto take_line = [&](int f, int k) {
            const std::string_view line = inputs_[f]->line(k);
            if (!starts_with_at(out, s.pos, line))
                return;
            State n = s;
            n.pos += static_cast<uint32_t>(line.size());
            n.last[f] = k;
            const uint8_t kind = line_kind_[f][static_cast<std::size_t>(k)];
            n.flags = s.phase != 0 ? SECTION_STARTED : 0;
            if (kind == ENDS_FILE_OPEN)
                n.flags |= OPEN_LAST;
            else if (kind == PIECE_OF_LINE)
                n.flags |= INSIDE_LINE;
            else
                n.line_end = kind;
            moves.push_back({k - s.last[f] + 1, n});
        };
        // The next line both sides kept, read in all three inputs.
        if (s.phase == 0) {
            auto next = std::upper_bound(shared_.begin(), shared_.end(), s.last[0],
                                         [](int line, const Shared& sh) { return line < sh.line[0]; });
            for (; next != shared_.end() && (next->line[1] <= s.last[1] || next->line[2] <= s.last[2]); ++next) {
            }
            // The merge writes such a line right after the line before it
            // in at least one input (the shared line before, a side's
            // inserted lines, a section of a block).
            if (next != shared_.end() &&
                (next->line[0] == s.last[0] + 1 || next->line[1] == s.last[1] + 1 || next->line[2] == s.last[2] + 1)) {
                // The bytes the merge writes for such a line first: file1's
                // where they differ from origfile's, else file2's where
                // those do, else origfile's.
                const std::string_view own = inputs_[0]->line(next->line[0]);
                const int preferred = inputs_[1]->line(next->line[1]) != own   ? 1
                                      : inputs_[2]->line(next->line[2]) != own ? 2
                                                                               : 0;
                for (int f : {preferred, (preferred + 1) % 3, (preferred + 2) % 3}) {
                    const std::size_t before = moves.size();
                    take_line(f, next->line[f]);
                    if (moves.size() > before) {
                        Move& m = moves.back();
                        for (int g = 0; g < 3; ++g)
                            m.next.last[g] = next->line[g];
                        if (preference == NEAREST_FIRST)
                            m.rank = next->line[f] == s.last[f] + 1 ? 1 : 3;
                        else
                            m.rank = f == preferred ? -2 : -1;
                    }
                }
            }
        }
        const int only = s.phase == 0 ? -1 : shape.section_file[static_cast<std::size_t>(s.phase) - 1];
        for (int f = 0; f < 3; ++f) {
            if (only >= 0 && f != only)
                continue;
            const lines::LoadedInput& input = *inputs_[f];
            if (s.flags & SECTION_STARTED) {
                // A section is one run of consecutive lines.
                if (s.last[f] < input.count)
                    take_line(f, s.last[f] + 1);
                continue;
            }
            // Outside a block, the first matching line after the last one
            // read: a later line with the same bytes and a line end leads to
            // the same state with fewer lines left, so it is never better.
            // A section may start at any of them: what must follow it is
            // the next line of the same input.
            const bool any = s.phase != 0;
            for (const Ended* hit : ended_at(out, s.pos, lookups)) {
                if (hit == nullptr)
                    continue;
                const std::vector<int>& numbers = (*hit)[static_cast<std::size_t>(f)];
                for (auto k = std::upper_bound(numbers.begin(), numbers.end(), s.last[f]); k != numbers.end();
                     ++k) {
                    take_line(f, *k);
                    if (!any)
                        break;
                }
            }
            // Lines without an end differ in what follows them: each is a
            // reading of its own.
            const std::vector<int>& open = open_[f];
            for (auto k = std::upper_bound(open.begin(), open.end(), s.last[f]); k != open.end(); ++k)
                take_line(f, *k);
        }
        // A marker, with the output's line end first after a piece of a
        // line.
        {
            std::size_t at = s.pos;
            bool ok = true;
            if (s.flags & INSIDE_LINE) {
                ok = starts_with_at(out, at, LINE_ENDS[s.line_end]);
                at += LINE_ENDS[s.line_end].size();
            }
            const std::string& text = shape.markers[s.phase];
            const uint8_t end_id = s.phase == 0 ? s.line_end : s.block_end;
            const std::string_view end = LINE_ENDS[end_id];
            if (ok && starts_with_at(out, at, text) && starts_with_at(out, at + text.size(), end)) {
                State n = s;
                n.pos = static_cast<uint32_t>(at + text.size() + end.size());
                n.line_end = n.block_end = end_id;
                if (s.phase == 0)
                    ++n.blocks;
                n.phase = static_cast<uint8_t>((s.phase + 1) % 4);
                n.flags = AFTER_MARKER;
                moves.push_back({0, n});
            }
        }
        // Only where the readings part is a state worth remembering: a
        // chain of single readings is followed again at most once for each
        // way into it, and each branch point it reaches is remembered.
        if (moves.size() == 1) {
            todo.push_back(moves[0].next);
            continue;
        }
        // Sorted by rank through a table of ranks and indices, which the
        // sort moves more cheaply than the readings themselves, in the same
        // order.
        std::vector<Ranked>& order = work.order;
        order.clear();
        for (std::size_t i = 0; i < moves.size(); ++i)
            order.push_back({moves[i].rank, static_cast<uint32_t>(i)});
        std::sort(order.begin(), order.end(),
                  [](const Ranked& a, const Ranked& b) { return a.rank > b.rank; });
        for (const Ranked& r : order) {
            const Move& m = moves[r.index];
            const StateSet::Insert added = work.seen.insert(m.next);
            if (added == StateSet::FULL) {
                result.verdict = UNDECIDED;
                return result;
            }
            if (added == StateSet::ADDED)
                todo.push_back(m.next);
        }
    }
    result.verdict = NOT_MADE_OF_INPUTS;
    return result;
}

namespace {

[[noreturn]] void self_test_failed(const std::string& what)
{
    std::fprintf(stderr, "the output check's own case fails: %s\n", what.c_str());
    std::abort();
}

} // namespace

void self_test_output_check()
{
    struct Case {
        const char* orig;
        const char* one;
        const char* two;
        bool git;
    };
    // Clean merges, a conflict in each style, CR LF and unterminated last
    // lines, a rest, a line cut at the column limit.
    const std::string long_line(2300, 'x');
    const std::string long_orig = "a\n" + long_line + "\nz\n";
    const std::string long_one = "a\n" + long_line + "\nZ\n";
    const Case cases[] = {
        {"a\nb\nc\nd\ne\n", "a\nB\nc\nd\ne\n", "a\nb\nc\nd\nE\n", false},
        {"a\nb\nc\n", "a\nB\nc\n", "a\nb2\nc\n", false},
        {"a\nb\nc\n", "a\nB\nc\n", "a\nb2\nc\n", true},
        {"a\r\nb\r\nc", "a\r\nB\r\nc", "a\r\nb\r\nc\r\nd", false},
        {"a\nb\n\n", "a\nb\nc\n\n", "a\nb\n\n", false},
        {long_orig.c_str(), long_one.c_str(), long_orig.c_str(), false},
        {"1\n2\n3\n4\n5\n", "1\n2x\n3\n4\n5\n", "1\n2y\n3\n4y\n5\n", true},
        {"a\nb\nc\n", "a\nx\ny\nw\nb\nc\n", "a\nb\nc\nz\nv\n", false},
        {"a\nb\nc\nd\n", "a\nx1\nx2\nx3\nd\n", "a\ny1\ny2\nd\n", false},
        {"a\nb\nc\nd\n", "a\nx1\nx2\nx3\nd\n", "a\ny1\ny2\nd\n", true},
    };
    int rejected = 0;
    for (const Case& k : cases) {
        const lines::LoadedInput in[3] = {load("o", k.orig), load("1", k.one), load("2", k.two)};
        lines::EditScript s1 = compare::edit_script(in[0], in[1], platform::quiet_progress());
        lines::EditScript s2 = compare::edit_script(in[0], in[2], platform::quiet_progress());
        MergeCase c;
        c.inputs[0] = &in[0];
        c.inputs[1] = &in[1];
        c.inputs[2] = &in[2];
        c.script1 = &s1;
        c.script2 = &s2;
        c.proximity = 1;
        c.style.git = k.git;
        c.style.ours_label = "ours";
        c.style.base_label = "base";
        c.style.theirs_label = "theirs";
        const Merged m = merge_in_memory(c);
        const BlockShape shape = block_shape(c);
        const lines::LoadedInput* const ptrs[3] = {&in[0], &in[1], &in[2]};
        const OutputCheck check(ptrs, s1, s2);
        const int blocks = m.outcome.conflict_blocks;
        if (check.check(m.text, shape, blocks).verdict != OutputCheck::MADE_OF_INPUTS)
            self_test_failed("a merge's own output is not taken as made of its inputs: " + m.text);
        // Wrong outputs built from the right one.
        std::vector<std::string> wrong;
        const std::string& t = m.text;
        // Output lines (through LF) that are a line of exactly one input,
        // once: two of them side by side, from the same input, swapped.
        std::vector<std::string> out_lines;
        for (std::size_t from = 0; from < t.size();) {
            const std::size_t lf = t.find('\n', from);
            const std::size_t to = lf == std::string::npos ? t.size() : lf + 1;
            out_lines.push_back(t.substr(from, to - from));
            from = to;
        }
        const auto only_in = [&](const std::string& line) {
            int file = -1;
            for (int f = 0; f < 3; ++f)
                for (int j = 1; j <= in[f].count; ++j)
                    if (in[f].line(j) == line) {
                        if (file >= 0)
                            return -1;
                        file = f;
                    }
            return file;
        };
        for (std::size_t i = 0; i + 1 < out_lines.size(); ++i) {
            const int f = only_in(out_lines[i]);
            if (f < 0 || f != only_in(out_lines[i + 1]) || out_lines[i + 1].back() != '\n')
                continue;
            std::string swapped;
            for (std::size_t j = 0; j < out_lines.size(); ++j)
                swapped += out_lines[j == i ? i + 1 : j == i + 1 ? i : j];
            wrong.push_back(swapped);
        }
        // A line of every input written once more than the inputs hold it.
        if (!out_lines.empty() && out_lines[0].back() == '\n') {
            int held = 0;
            for (const lines::LoadedInput& input : in)
                for (int j = 1; j <= input.count; ++j)
                    held += input.line(j) == out_lines[0];
            std::string repeated;
            for (int r = 0; r <= held; ++r)
                repeated += out_lines[0];
            wrong.push_back(repeated + t.substr(out_lines[0].size()));
        }
        wrong.push_back(t + "q");                              // a byte of no input
        wrong.push_back("q" + t);
        if (!t.empty()) {
            std::string changed = t;
            changed[t.size() / 2] = changed[t.size() / 2] == '#' ? '%' : '#';
            wrong.push_back(changed);
            std::string shorter = t;
            shorter.erase(t.size() / 2, 1);
            wrong.push_back(shorter); // a byte dropped
        }
        const std::size_t lf = t.find('\n');
        if (lf != std::string::npos)
            wrong.push_back(t.substr(0, lf) + t.substr(lf + 1)); // two lines run together
        wrong.push_back(t + "\n");                               // a line end added at the end
        if (blocks > 0) {
            const std::size_t marker = t.find(shape.markers[1]);
            if (marker == std::string::npos)
                self_test_failed("no second marker in a conflict");
            std::string renamed = t;
            renamed[marker + 3] = renamed[marker + 3] == '-' ? '=' : '-';
            wrong.push_back(renamed);                            // a marker changed
            const std::size_t marker_end = t.find('\n', marker);
            wrong.push_back(t.substr(0, marker) + t.substr(marker_end + 1)); // a marker left out
            wrong.push_back(t.substr(0, marker_end) + "\r" + t.substr(marker_end)); // its line end changed
            if (check.check(t, shape, blocks + 1).verdict != OutputCheck::NOT_MADE_OF_INPUTS)
                self_test_failed("an output with fewer blocks than reported is taken");
        }
        for (const std::string& w : wrong) {
            if (w == t)
                continue;
            if (check.check(w, shape, blocks).verdict != OutputCheck::NOT_MADE_OF_INPUTS)
                self_test_failed("a wrong output is taken as made of the inputs:\n" + w + "\nfrom\n" + t);
            ++rejected;
        }
    }
    if (rejected < 40)
        self_test_failed("too few wrong outputs were tried");
}

} // namespace fuzzsupport
