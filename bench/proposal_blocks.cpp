// The blocks of one merge and their proposals, for the benchmark's
// measure of how often a proposal is what was committed.
//
//     proposal_blocks [-c<n>] base ours theirs
//
// Merges as korvale-git-merge --propose does and writes, each as a word, a
// byte count, a newline and that many bytes: "output" (the merge with every
// proposal in place), then the text between blocks and each block in turn:
// "segment" (the text before the first block, between two, or after the
// last), "proposal" or "proposal-tokens" (a block's proposal, from the
// lines or from the tokens), or "none" (a block without one, no bytes).
#include "lines/loaded_input.h"
#include "merge/merge_files.h"
#include "platform/progress.h"
#include "platform/run_error.h"
#include "propose/proposing_merge.h"
#include "propose/three_way.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Written in place of each block to find where the text between them lies;
// the line end keeps what follows as it would be after a proposal.
const std::string SENTINEL = std::string("\x01\x02korvale-block\x02\x01") + "\n";

void put(const char* kind, const std::string& bytes)
{
    std::printf("%s %zu\n", kind, bytes.size());
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

} // namespace

int main(int argc, char** argv)
{
    int proximity = 5;
    int arg = 1;
    if (arg < argc && std::strncmp(argv[arg], "-c", 2) == 0)
        proximity = std::atoi(argv[arg++] + 2);
    if (argc - arg != 3) {
        std::fprintf(stderr, "usage: proposal_blocks [-c<n>] base ours theirs\n");
        return 2;
    }
    try {
        platform::Progress& progress = platform::quiet_progress();
        const lines::LoadedInput base = lines::load_input(argv[arg], progress);
        const lines::LoadedInput ours = lines::load_input(argv[arg + 1], progress);
        const lines::LoadedInput theirs = lines::load_input(argv[arg + 2], progress);
        const propose::ThreeWay files =
            propose::compare_three(base.bytes, ours.bytes, theirs.bytes, progress);
        const merge::MergeInputs inputs = files.inputs();
        merge::MergeOptions options = propose::ThreeWay::options(static_cast<int16_t>(proximity));
        options.style = merge::ConflictStyle{
            .git = true, .ours_label = "ours", .base_label = "base", .theirs_label = "theirs"};
        merge::StringSink output;
        const propose::ProposingOutcome proposing =
            propose::merge_with_proposals(inputs, options, output, progress);
        put("output", output.text);

        std::vector<std::optional<std::string>> sentinels(proposing.proposals.size(), SENTINEL);
        options.replacements = &sentinels;
        merge::StringSink marked;
        merge::merge(inputs, options, marked, progress);
        std::size_t from = 0;
        for (const std::optional<propose::Proposal>& proposal : proposing.proposals) {
            const std::size_t at = marked.text.find(SENTINEL, from);
            put("\nsegment", marked.text.substr(from, at - from));
            from = at + SENTINEL.size();
            if (proposal)
                put(proposal->from_tokens ? "\nproposal-tokens" : "\nproposal", proposal->text);
            else
                put("\nnone", "");
        }
        put("\nsegment", marked.text.substr(from));
        std::printf("\n");
    } catch (const platform::RunError& error) {
        std::fprintf(stderr, "proposal_blocks: %s\n", error.message().c_str());
        return 1;
    }
    return 0;
}
