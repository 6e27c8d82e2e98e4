#include "propose/proposal.h"

#include "compare/edit_script.h"
#include "lines/line_reader.h"
#include "lines/loaded_input.h"
#include "merge/merge_files.h"
#include "propose/three_way.h"
#include "propose/token_merge.h"
#include "propose/tokens.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

namespace propose {

namespace {

// A line without any blank, the form similar_runs compares.
std::string without_blanks(std::string_view line)
{
    std::string out;
    for (char c : line)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v')
            out += c;
    return out;
}

bool holds_word(std::string_view line)
{
    return std::any_of(line.begin(), line.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u >= 0x80;
    });
}

std::vector<std::string> inserted_lines(const lines::LoadedInput& side, const lines::EditRecord& r)
{
    std::vector<std::string> run;
    for (int k = r.first_inserted; k < r.first_inserted + r.inserted; ++k)
        run.emplace_back(side.line(k));
    return run;
}

// The runs of DUPLICATE_RUN_LINES lines or more that side inserts and the
// other side does not insert alike in the same place (such a change is
// written once).
std::vector<std::vector<std::string>> own_long_runs(const lines::LoadedInput& side,
                                                    const lines::EditScript& script,
                                                    const lines::LoadedInput& other,
                                                    const lines::EditScript& other_script)
{
    std::vector<std::vector<std::string>> runs;
    const std::vector<lines::EditRecord>& others = other_script.records;
    for (const lines::EditRecord& r : script.records) {
        if (r.inserted < DUPLICATE_RUN_LINES)
            continue;
        std::vector<std::string> run = inserted_lines(side, r);
        // Records are in increasing base_line order.
        const auto o =
            std::lower_bound(others.begin(), others.end(), r.base_line,
                             [](const lines::EditRecord& x, int base) { return x.base_line < base; });
        const bool shared = o != others.end() && o->base_line == r.base_line && o->deleted == r.deleted &&
                            inserted_lines(other, *o) == run;
        if (!shared)
            runs.push_back(std::move(run));
    }
    return runs;
}

bool duplicate_insertions(const lines::LoadedInput& one, const lines::EditScript& script1,
                          const lines::LoadedInput& two, const lines::EditScript& script2)
{
    const auto runs1 = own_long_runs(one, script1, two, script2);
    const auto runs2 = own_long_runs(two, script2, one, script1);
    // Similar runs share a line that holds a word: only such pairs are
    // compared, so that two sides' many insertions cost their lines, not
    // the product of their counts.
    std::map<std::string, std::vector<std::size_t>> runs2_of_line;
    for (std::size_t k = 0; k < runs2.size(); ++k)
        for (const std::string& line : runs2[k])
            if (holds_word(line)) {
                std::vector<std::size_t>& holders = runs2_of_line[without_blanks(line)];
                if (holders.empty() || holders.back() != k)
                    holders.push_back(k);
            }
    for (const auto& run1 : runs1) {
        std::set<std::size_t> candidates;
        for (const std::string& line : run1) {
            if (!holds_word(line))
                continue;
            const auto found = runs2_of_line.find(without_blanks(line));
            if (found != runs2_of_line.end())
                candidates.insert(found->second.begin(), found->second.end());
        }
        for (std::size_t k : candidates)
            if (similar_runs(run1, runs2[k]))
                return true;
    }
    return false;
}

// The pieces of text cut after each LF (the last one may lack it).
std::vector<std::string_view> split_after_lf(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t lf = text.find('\n', at);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        pieces.push_back(text.substr(at, end - at));
        at = end;
    }
    return pieces;
}

// Every piece of proposal, as split cuts it, is a piece of a section.
bool made_of(std::string_view proposal, const Sections& sections,
             std::vector<std::string_view> (*split)(std::string_view))
{
    std::unordered_set<std::string_view> known;
    for (std::string_view section : {sections.orig, sections.one, sections.two})
        for (std::string_view piece : split(section))
            known.insert(piece);
    for (std::string_view piece : split(proposal))
        if (!known.count(piece))
            return false;
    return true;
}

// At most MAX_LINES lines as the reader cuts them, so that loading the
// section cannot fail: every line but the last ends in a CR or LF, or is a
// piece of MAX_LINE_CHARS columns of a longer line, and a tab takes at most
// eight columns.
bool fits_comparison(std::string_view section)
{
    const std::size_t line_ends = static_cast<std::size_t>(
        std::count_if(section.begin(), section.end(), [](char c) { return c == '\n' || c == '\r'; }));
    const std::size_t pieces = section.size() * lines::TAB_WIDTH / lines::MAX_LINE_CHARS;
    return line_ends + pieces + 2 <= static_cast<std::size_t>(lines::MAX_LINES);
}

} // namespace

bool similar_runs(const std::vector<std::string>& run1, const std::vector<std::string>& run2)
{
    const std::vector<std::string>& shorter = run1.size() <= run2.size() ? run1 : run2;
    const std::vector<std::string>& longer = run1.size() <= run2.size() ? run2 : run1;
    std::map<std::string, int> available;
    for (const std::string& line : longer)
        ++available[without_blanks(line)];
    int worded = 0, shared = 0;
    for (const std::string& line : shorter) {
        if (!holds_word(line))
            continue;
        ++worded;
        auto found = available.find(without_blanks(line));
        if (found != available.end() && found->second > 0) {
            --found->second;
            ++shared;
        }
    }
    return shared > 0 && 2 * shared >= worded;
}

std::optional<Proposal> propose_block(const Sections& sections, platform::Progress& progress)
{
    for (std::string_view section : {sections.orig, sections.one, sections.two})
        if (!fits_comparison(section))
            return std::nullopt;
    const ThreeWay by_lines = compare_three(sections.orig, sections.one, sections.two, progress);
    if (duplicate_insertions(by_lines.one, by_lines.script1, by_lines.two, by_lines.script2))
        return std::nullopt;
    merge::StringSink lines_merged;
    if (!merge::merge(by_lines.inputs(), ThreeWay::options(0), lines_merged, progress).conflicts) {
        if (!made_of(lines_merged.text, sections, split_after_lf))
            return std::nullopt;
        return Proposal{std::move(lines_merged.text), false};
    }

    const lines::LoadedInput orig_tokens = load_tokens(sections.orig);
    const lines::LoadedInput one_tokens = load_tokens(sections.one);
    const lines::LoadedInput two_tokens = load_tokens(sections.two);
    for (const lines::LoadedInput* t : {&orig_tokens, &one_tokens, &two_tokens})
        if (t->count > MAX_BLOCK_TOKENS)
            return std::nullopt;
    const lines::EditScript tokens1 = compare::edit_script(orig_tokens, one_tokens, progress);
    const lines::EditScript tokens2 = compare::edit_script(orig_tokens, two_tokens, progress);
    std::optional<std::string> merged = merge_tokens(orig_tokens, one_tokens, tokens1, two_tokens, tokens2);
    if (!merged || !made_of(*merged, sections, split_tokens))
        return std::nullopt;
    return Proposal{std::move(*merged), true};
}

} // namespace propose
