// Proposals for conflict blocks. Input: one byte whose low four bits are
// the conflict proximity, then origfile, file 1 and file 2, separated by
// PART_SEPARATOR.
//
// On every input:
//  - the proposal for the three parts taken as one block's sections, when
//    there is one, is made of their bytes: each of its tokens (cut here by
//    a tokenizer of this target's own) is a token of a section, and a
//    proposal of the lines merge is made of the sections' lines;
//  - for blocks shaped o a o, o o b and o a a, the proposal is the changed
//    side, byte for byte;
//  - the whole merge with proposals reports the blocks the plain merge
//    writes, each within its files, and where no block was proposed its
//    output is the plain merge's.
#include "child_run.h"

#include "lines/loaded_input.h"
#include "merge/merge_files.h"
#include "platform/progress.h"
#include "propose/proposal.h"
#include "propose/proposing_merge.h"
#include "propose/three_way.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "\n==== korvale fuzz failure: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// 0: word bytes, 1: blanks, 2: line-end bytes, 3: any other byte.
int byte_class(unsigned char c)
{
    if (std::isalnum(c) || c == '_' || c >= 0x80)
        return 0;
    if (c == ' ' || c == '\t' || c == '\f' || c == '\v')
        return 1;
    if (c == '\r' || c == '\n')
        return 2;
    return 3;
}

std::vector<std::string> tokens_of(const std::string& text)
{
    std::vector<std::string> tokens;
    for (std::size_t at = 0; at < text.size();) {
        const int c = byte_class(static_cast<unsigned char>(text[at]));
        std::size_t end = at + 1;
        if (c <= 1)
            while (end < text.size() && byte_class(static_cast<unsigned char>(text[end])) == c)
                ++end;
        if (text[at] == '\r' && end < text.size() && text[end] == '\n')
            ++end;
        tokens.push_back(text.substr(at, end - at));
        at = end;
    }
    return tokens;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t lf = text.find('\n', at);
        const std::size_t end = lf == std::string::npos ? text.size() : lf + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

void expect_made_of(const std::string& proposal, const std::vector<std::string>& sections,
                    std::vector<std::string> (*cut)(const std::string&), const char* what)
{
    std::set<std::string> known;
    for (const std::string& s : sections)
        for (std::string& piece : cut(s))
            known.insert(std::move(piece));
    for (const std::string& piece : cut(proposal))
        if (!known.count(piece))
            fail(std::string("a proposal holds a ") + what + " that no section holds");
}

std::optional<propose::Proposal> checked_proposal(const std::string& o, const std::string& a,
                                                  const std::string& b)
{
    std::optional<propose::Proposal> p = propose::propose_block({o, a, b}, platform::quiet_progress());
    if (p) {
        expect_made_of(p->text, {o, a, b}, tokens_of, "token");
        if (!p->from_tokens)
            expect_made_of(p->text, {o, a, b}, lines_of, "line");
    }
    return p;
}

void expect_side(const std::string& o, const std::string& a, const std::string& b, const std::string& side,
                 const char* shape)
{
    const std::optional<propose::Proposal> p = checked_proposal(o, a, b);
    if (!p || p->text != side)
        fail(std::string("the proposal for a block shaped ") + shape + " is not the changed side");
}

void check_whole_merge(int16_t proximity, const std::vector<std::string>& parts)
{
    platform::Progress& progress = platform::quiet_progress();
    const propose::ThreeWay files = propose::compare_three(parts[0], parts[1], parts[2], progress);
    const merge::MergeInputs inputs = files.inputs();
    const merge::MergeOptions options = propose::ThreeWay::options(proximity);
    const lines::LoadedInput& orig = files.orig;
    const lines::LoadedInput& one = files.one;
    const lines::LoadedInput& two = files.two;
    merge::StringSink plain;
    const merge::MergeOutcome plain_outcome = merge::merge(inputs, options, plain, progress);
    merge::StringSink proposing;
    const propose::ProposingOutcome outcome =
        propose::merge_with_proposals(inputs, options, proposing, progress);
    if (outcome.outcome.blocks != plain_outcome.blocks ||
        static_cast<int>(plain_outcome.blocks.size()) != plain_outcome.conflict_blocks)
        fail("the merge with proposals reports other blocks than the plain merge");
    for (const merge::ConflictBlock& b : plain_outcome.blocks)
        if (b.orig_first < 1 || b.orig_last > orig.count || b.orig_last < b.orig_first - 1 || b.first1 < 1 ||
            b.last1 > one.count || b.last1 < b.first1 - 1 || b.first2 < 1 || b.last2 > two.count ||
            b.last2 < b.first2 - 1)
            fail("a block's lines lie outside its files");
    if (outcome.proposed == 0 && proposing.text != plain.text)
        fail("a merge without proposals differs from the plain merge");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int16_t proximity = static_cast<int16_t>(data[0] & 0x0f);
    const std::vector<std::string> parts = fuzzsupport::split_input(data + 1, size - 1, 3);
    const std::string& o = parts[0];
    const std::string& a = parts[1];
    const std::string& b = parts[2];
    checked_proposal(o, a, b);
    expect_side(o, a, o, a, "o a o");
    expect_side(o, o, b, b, "o o b");
    expect_side(o, a, a, a, "o a a");
    check_whole_merge(proximity, parts);
    return 0;
}
