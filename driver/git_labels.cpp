#include "driver/git_labels.h"

#include "platform/spawn.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace driver {

namespace {

// The labels of git's own stash apply and pop, and of a checkout that
// recreates a conflict or carries local changes to another branch.
const ConflictLabels STASH_LABELS = {"Updated upstream", "Stash base", "Stashed changes"};
const ConflictLabels CHECKOUT_PATH_LABELS = {"ours", "base", "theirs"};
constexpr const char* CHECKOUT_LOCAL_LABEL = "local";

// How far up the process tree the git command that runs the driver is
// looked for: git starts the driver through a shell.
constexpr int GIT_PROCESS_SEARCH_DEPTH = 4;

// What git prints for words, without its last line end; nothing when it
// fails.
std::optional<std::string> git_output(std::vector<std::string> words)
{
    words.insert(words.begin(), "git");
    platform::SpawnResult r = platform::spawn_capture(words, true);
    if (!r.started || r.exit_status != 0)
        return std::nullopt;
    if (!r.out.empty() && r.out.back() == '\n')
        r.out.pop_back();
    return r.out;
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

std::optional<std::string> read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The arguments of the git command this driver runs under, after git's
// own options: "merge topic", "checkout -m main". Read from the process
// tree where the host shows it (/proc); empty elsewhere.
std::vector<std::string> git_command_words()
{
    pid_t pid = getppid();
    for (int depth = 0; depth < GIT_PROCESS_SEARCH_DEPTH && pid > 1; ++depth) {
        const std::string dir = "/proc/" + std::to_string(pid);
        const std::optional<std::string> cmdline = read_text(dir + "/cmdline");
        if (!cmdline)
            return {};
        std::vector<std::string> words = split(*cmdline, '\0');
        if (!words.empty()) {
            const std::string& program = words[0];
            const std::size_t slash = program.rfind('/');
            if (program.substr(slash == std::string::npos ? 0 : slash + 1) == "git") {
                std::size_t k = 1;
                while (k < words.size() && words[k].size() > 1 && words[k][0] == '-') {
                    const std::string& w = words[k];
                    const bool takes_next = w == "-c" || w == "-C" || w == "--git-dir" ||
                                            w == "--work-tree" || w == "--namespace" || w == "--config-env";
                    k += takes_next ? 2 : 1;
                }
                return std::vector<std::string>(
                    words.begin() + static_cast<std::ptrdiff_t>(std::min(k, words.size())), words.end());
            }
        }
        // The parent's id is the fourth field of stat, after the command
        // name in parentheses (which may itself hold blanks).
        const std::optional<std::string> stat = read_text(dir + "/stat");
        const std::size_t close = stat ? stat->rfind(')') : std::string::npos;
        if (close == std::string::npos)
            return {};
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat->c_str() + close + 1, " %c %d", &state, &parent) != 2)
            return {};
        pid = parent;
    }
    return {};
}

// The options of the subcommands read here that take the next word as
// their value (a value given after "=" or attached is part of the option).
bool takes_value(const std::string& subcommand, const std::string& option)
{
    if (subcommand == "cherry-pick" || subcommand == "revert")
        return option == "-m" || option == "--mainline" || option == "--strategy" || option == "-X" ||
               option == "--strategy-option";
    if (subcommand == "checkout" || subcommand == "switch")
        return option == "-b" || option == "-B" || option == "-c" || option == "-C" || option == "--orphan";
    return false;
}

// The words after the subcommand that are not options; "--" ends them.
std::vector<std::string> operands(const std::vector<std::string>& words, bool& has_pathspec)
{
    std::vector<std::string> found;
    has_pathspec = false;
    for (std::size_t k = 1; k < words.size(); ++k) {
        if (words[k] == "--") {
            has_pathspec = k + 1 < words.size();
            break;
        }
        if (!words[k].empty() && words[k][0] == '-') {
            if (takes_value(words[0], words[k]))
                ++k;
            continue;
        }
        found.push_back(words[k]);
    }
    return found;
}

// A commit as git's sequencer names it in conflict labels: its
// abbreviated name and the first line of its message.
std::optional<std::string> commit_label(const std::string& commit)
{
    // A name that reads as an option is none git would write.
    if (commit.empty() || commit[0] == '-')
        return std::nullopt;
    const std::optional<std::string> shown =
        git_output({"log", "-1", "--no-walk", "--format=%h%n%B", commit, "--"});
    if (!shown)
        return std::nullopt;
    std::vector<std::string> lines = split(*shown, '\n');
    if (lines.empty())
        return std::nullopt;
    std::string subject;
    for (std::size_t k = 1; k < lines.size(); ++k)
        if (lines[k].find_first_not_of(" \t\r") != std::string::npos) {
            subject = lines[k];
            break;
        }
    return lines[0] + " (" + subject + ")";
}

std::optional<ConflictLabels> pick_labels(const std::string& commit, bool revert)
{
    const std::optional<std::string> label = commit_label(commit);
    if (!label)
        return std::nullopt;
    const std::string parent = "parent of " + *label;
    return revert ? ConflictLabels{"HEAD", *label, parent} : ConflictLabels{"HEAD", parent, *label};
}

// git merge names the merge it makes in GIT_REFLOG_ACTION: "merge topic".
std::optional<ConflictLabels> merge_labels()
{
    const char* action = std::getenv("GIT_REFLOG_ACTION");
    if (!action)
        return std::nullopt;
    const std::string text = action;
    if (text.rfind("merge ", 0) != 0 || text.find(' ', 6) != std::string::npos || text.size() == 6)
        return std::nullopt;
    const std::string other = text.substr(6);
    if (other[0] == '-')
        return std::nullopt;
    const std::optional<std::string> bases = git_output({"merge-base", "--all", "HEAD", other});
    if (!bases)
        return std::nullopt;
    const std::vector<std::string> found = split(*bases, '\n');
    std::string base;
    if (found.size() == 1) {
        const std::optional<std::string> name = git_output({"rev-parse", "--short", found[0]});
        if (!name)
            return std::nullopt;
        base = *name;
    } else {
        base = "merged common ancestors";
    }
    return ConflictLabels{"HEAD", base, other};
}

// The step of a rebase or of a sequence of picks under way: the first
// word of a line of its to-do list and the commit it names.
std::optional<ConflictLabels> sequencer_labels(const std::string& git_dir)
{
    if (const std::optional<std::string> done = read_text(git_dir + "/rebase-merge/done")) {
        // The last step done is the one being made.
        std::vector<std::string> lines = split(*done, '\n');
        while (!lines.empty() && (lines.back().empty() || lines.back()[0] == '#'))
            lines.pop_back();
        if (lines.empty())
            return std::nullopt;
        const std::vector<std::string> words = split(lines.back(), ' ');
        static const char* const PICKS[] = {"pick", "p",      "reword", "r",     "edit",
                                            "e",    "squash", "s",      "fixup", "f"};
        for (const char* pick : PICKS)
            if (words.size() >= 2 && words[0] == pick)
                return pick_labels(words[1], false);
        return std::nullopt;
    }
    if (const std::optional<std::string> todo = read_text(git_dir + "/sequencer/todo")) {
        // The first step to do is the one being made.
        for (const std::string& line : split(*todo, '\n')) {
            if (line.empty() || line[0] == '#')
                continue;
            const std::vector<std::string> words = split(line, ' ');
            if (words.size() >= 2 && (words[0] == "pick" || words[0] == "p"))
                return pick_labels(words[1], false);
            if (words.size() >= 2 && words[0] == "revert")
                return pick_labels(words[1], true);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// A checkout or switch with -m carries the local changes to the branch it
// switches to; one that names paths recreates their conflicts.
std::optional<ConflictLabels> checkout_labels(const std::vector<std::string>& words)
{
    bool has_pathspec = false;
    const std::vector<std::string> named = operands(words, has_pathspec);
    if (words[0] == "restore" || has_pathspec || named.empty())
        return CHECKOUT_PATH_LABELS;
    if (named.size() > 1 || !git_output({"rev-parse", "-q", "--verify", named[0] + "^{commit}"}))
        return CHECKOUT_PATH_LABELS;
    // The branch left, or on a detached HEAD the commit's abbreviated name.
    std::optional<std::string> current = git_output({"symbolic-ref", "-q", "--short", "HEAD"});
    if (!current)
        current = git_output({"rev-parse", "--short", "HEAD"});
    if (!current)
        return std::nullopt;
    return ConflictLabels{named[0], *current, CHECKOUT_LOCAL_LABEL};
}

std::optional<ConflictLabels> operation_labels(const std::vector<std::string>& words)
{
    if (!words.empty() && words[0] == "stash")
        return STASH_LABELS;
    if (!words.empty() && (words[0] == "checkout" || words[0] == "switch" || words[0] == "restore"))
        return checkout_labels(words);
    if (std::optional<ConflictLabels> labels = merge_labels())
        return labels;
    if (const std::optional<std::string> git_dir = git_output({"rev-parse", "--git-dir"}))
        if (std::optional<ConflictLabels> labels = sequencer_labels(*git_dir))
            return labels;
    // A single cherry-pick or revert leaves no state until it stops.
    if (!words.empty() && (words[0] == "cherry-pick" || words[0] == "revert")) {
        bool has_pathspec = false;
        const std::vector<std::string> named = operands(words, has_pathspec);
        if (named.size() == 1)
            return pick_labels(named[0], words[0] == "revert");
    }
    return std::nullopt;
}

} // namespace

ConflictLabels git_conflict_labels(const std::string& path)
{
    if (std::optional<ConflictLabels> labels = operation_labels(git_command_words()))
        return *labels;
    return {"current:" + path, "base:" + path, "other:" + path};
}

merge::GitConflictStyle git_conflict_style()
{
    const std::vector<std::string> words = git_command_words();
    if (!words.empty() && (words[0] == "checkout" || words[0] == "restore"))
        for (const std::string& w : words)
            if (w.rfind("--conflict=", 0) == 0)
                if (std::optional<merge::GitConflictStyle> style = parse_conflict_style(w.substr(11)))
                    return *style;
    if (const std::optional<std::string> configured = git_output({"config", "--get", "merge.conflictStyle"}))
        if (std::optional<merge::GitConflictStyle> style = parse_conflict_style(*configured))
            return *style;
    return merge::GitConflictStyle::merge;
}

merge::ConflictStyle conflict_style_for(const GitMergeCall& call)
{
    merge::ConflictStyle style;
    style.git = true;
    style.marker_size = call.marker_size;
    style.resolution = call.resolution;
    style.git_style = call.style ? *call.style : git_conflict_style();
    if (!call.ours_label || !call.base_label || !call.theirs_label) {
        const ConflictLabels found = git_conflict_labels(call.path);
        style.ours_label = call.ours_label.value_or(found.ours);
        style.base_label = call.base_label.value_or(found.base);
        style.theirs_label = call.theirs_label.value_or(found.theirs);
    } else {
        style.ours_label = *call.ours_label;
        style.base_label = *call.base_label;
        style.theirs_label = *call.theirs_label;
    }
    return style;
}

} // namespace driver
