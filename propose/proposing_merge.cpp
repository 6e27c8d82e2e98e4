#include "propose/proposing_merge.h"

namespace propose {

namespace {

// Keeps nothing: the first merge is made for its blocks only.
class DiscardSink final : public merge::OutputSink {
  public:
    void write(const char*, std::size_t) override {}
};

// Lines first..last of input with its rest when last is its last counted
// line; nothing when the range does not begin and end at the ends of lines
// of the file.
std::optional<std::string_view> section_of(const lines::LoadedInput& input, int first, int last)
{
    const bool starts_line = first == 1 || !lines::line_end_of(input.line(first - 1)).empty();
    if (!starts_line)
        return std::nullopt;
    if (last == input.count)
        return input.bytes.view().substr(input.ends[static_cast<std::size_t>(first) - 1]);
    if (last >= first && lines::line_end_of(input.line(last)).empty())
        return std::nullopt;
    return input.raw(first, last);
}

} // namespace

std::optional<Sections> block_sections(const merge::MergeInputs& inputs, const merge::ConflictBlock& block)
{
    const auto orig = section_of(*inputs.origfile_input, block.orig_first, block.orig_last);
    const auto one = section_of(*inputs.file1_input, block.first1, block.last1);
    const auto two = section_of(*inputs.file2_input, block.first2, block.last2);
    if (!orig || !one || !two)
        return std::nullopt;
    return Sections{*orig, *one, *two};
}

ProposingOutcome merge_with_proposals(const merge::MergeInputs& inputs, const merge::MergeOptions& options,
                                      merge::OutputSink& sink, platform::Progress& progress)
{
    ProposingOutcome result;
    DiscardSink discard;
    const merge::MergeOutcome found = merge::merge(inputs, options, discard, progress);
    std::vector<std::optional<std::string>> replacements(found.blocks.size());
    for (const merge::ConflictBlock& block : found.blocks) {
        std::optional<Proposal> proposal;
        if (const std::optional<Sections> sections = block_sections(inputs, block))
            proposal = propose_block(*sections, progress);
        if (proposal) {
            replacements[result.proposals.size()] = proposal->text;
            ++result.proposed;
        }
        result.proposals.push_back(std::move(proposal));
    }
    merge::MergeOptions proposing = options;
    proposing.replacements = &replacements;
    result.outcome = merge::merge(inputs, proposing, sink, progress);
    return result;
}

} // namespace propose
