#include "driver/git_propose.h"

#include "platform/spawn.h"
#include "propose/proposing_merge.h"

namespace driver {

namespace {

// True when git's index holds path as unmerged: the driver then runs for
// git checkout -m, which re-creates the conflict. (While git merges, the
// index is written only after every file is merged.) False when git cannot
// be asked.
bool git_holds_conflict(const std::string& path)
{
    const platform::SpawnResult listed =
        platform::spawn_capture({"git", "ls-files", "--unmerged", "-z", "--", ":(top,literal)" + path}, true);
    return listed.started && listed.exit_status == 0 && !listed.out.empty();
}

// path as a shell word: quoted unless it is plain. A path with a control
// character would break the line it is shown in, so it is not shown.
std::string shell_word(const std::string& path)
{
    for (char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return "FILE";
    bool plain = !path.empty() && path[0] != '-';
    for (char c : path) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-' || c == '/' || c == '+' || c == ',' || c == '@';
        plain = plain && ok;
    }
    if (plain)
        return path;
    std::string quoted = "'";
    for (char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

std::optional<ProposeMode> propose_option(const std::string& word)
{
    if (word == "--propose")
        return ProposeMode::on;
    if (word == "--propose=always")
        return ProposeMode::always;
    return std::nullopt;
}

merge::MergeOutcome merge_for_git(const merge::MergeInputs& inputs, const merge::MergeOptions& options,
                                  merge::OutputSink& sink, ProposeMode mode, const std::string& path,
                                  ProposalCount& count, platform::Progress& progress)
{
    // A resolution leaves no block to propose for.
    if (mode == ProposeMode::off || options.style.resolution != merge::ConflictResolution::markers)
        return merge::merge(inputs, options, sink, progress);
    merge::StringSink held;
    const propose::ProposingOutcome proposing =
        propose::merge_with_proposals(inputs, options, held, progress);
    if (proposing.proposed > 0 && mode == ProposeMode::on && git_holds_conflict(path))
        return merge::merge(inputs, options, sink, progress);
    sink.write(held.text.data(), held.text.size());
    count.proposed = proposing.proposed;
    count.blocks = proposing.outcome.conflict_blocks;
    return proposing.outcome;
}

std::string proposal_note(const ProposalCount& count, const std::string& path)
{
    if (count.proposed == 0)
        return "";
    return "proposals written for " + std::to_string(count.proposed) + " of " + std::to_string(count.blocks) +
           (count.blocks == 1 ? " conflict block" : " conflict blocks") +
           ", still unmerged: see them with git diff, take them with git add, bring back every block's "
           "markers with git checkout -m -- " +
           shell_word(path);
}

} // namespace driver
