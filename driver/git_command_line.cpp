/*
 * Turns the words of the merge driver's command line into a GitMergeCall, or into nothing as soon
 * as one of them does not fit. Options are read first, up to "--" or the first word that is not an
 * option; the words left are then taken by position, and their number decides what each one means.
 * Labels given with -L are held back until the end, so that they win over those among the
 * positional words.
 */
#include "driver/git_command_line.h"

#include "driver/command_line.h"

#include <cstdlib>

namespace driver {

namespace {

bool all_digits(const std::string& text)
{
    // Without this an empty word would pass, as the loop below finds no character to refuse.
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// git before 2.44 leaves a placeholder it does not know (%S, %X, %Y) as it
// stands, so such a word carries no label.
std::optional<std::string> filled_in_label(const std::string& word, const char* placeholder)
{
    // Just the exact placeholder counts as unfilled; an empty word is kept as an empty label.
    if (word == placeholder)
        return std::nullopt;
    return word;
}

} // namespace

std::optional<merge::GitConflictStyle> parse_conflict_style(const std::string& word)
{
    if (word == "merge")
        return merge::GitConflictStyle::merge;
    if (word == "diff3")
        return merge::GitConflictStyle::diff3;
    if (word == "zdiff3")
        return merge::GitConflictStyle::zdiff3;
    return std::nullopt;
}

std::optional<GitMergeCall> parse_git_merge_call(const std::vector<std::string>& args)
{
    GitMergeCall call;
    std::vector<std::string> labels;
    bool resolved = false;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            ++i;
            break;
        }
        // A lone "-" is taken as an operand, not as an option.
        if (arg.size() < 2 || arg[0] != '-')
            break;
        if (arg.rfind("--style=", 0) == 0) {
            call.style = parse_conflict_style(arg.substr(8));
            if (!call.style)
                return std::nullopt;
        } else if (arg == "--ours" || arg == "--theirs" || arg == "--union") {
            // One resolution: two would contradict each other.
            if (resolved)
                return std::nullopt;
            resolved = true;
            call.resolution = arg == "--ours"     ? merge::ConflictResolution::ours
                              : arg == "--theirs" ? merge::ConflictResolution::theirs
                                                  : merge::ConflictResolution::both;
        } else if (const std::optional<ProposeMode> mode = propose_option(arg)) {
            call.propose = *mode;
        } else if (arg[1] == 'c' || arg[1] == 'C') {
            const std::optional<int16_t> value = parse_count(arg.c_str() + 2);
            if (!value)
                return std::nullopt;
            call.proximity = *value;
        } else if (arg == "-L") {
            // The next word is taken whatever it holds, so a label may begin with "-".
            if (++i == args.size())
                return std::nullopt;
            labels.push_back(args[i]);
        } else if (arg[1] == 'L') {
            labels.push_back(arg.substr(2));
        } else {
            return std::nullopt;
        }
    }
    // Checked after the loop, so the order of the options does not matter. The limit of three also
    // keeps the index into by_order below in range.
    if (labels.size() > 3 || (resolved && call.propose != ProposeMode::off))
        return std::nullopt;
    const std::vector<std::string> words(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    // The form "base current other path" of earlier versions is kept, with
    // git's marker size.
    if (words.size() != 4 && words.size() != 5 && words.size() != 8)
        return std::nullopt;
    call.base = words[0];
    call.current = words[1];
    call.other = words[2];
    // With four words the path is the fourth; with five or eight the marker size stands there and
    // the path follows it.
    call.path = words.size() == 4 ? words[3] : words[4];
    if (words.size() >= 5) {
        // At most four digits, so the number cannot overflow.
        const int size = all_digits(words[3]) && words[3].size() <= 4 ? std::atoi(words[3].c_str()) : 0;
        if (size < 1 || size > MAX_GIT_MARKER_SIZE)
            return std::nullopt;
        call.marker_size = size;
    }
    if (words.size() == 8) {
        call.base_label = filled_in_label(words[5], "%S");
        call.ours_label = filled_in_label(words[6], "%X");
        call.theirs_label = filled_in_label(words[7], "%Y");
    }
    // As for git merge-file: current, base, other.
    std::optional<std::string>* const by_order[3] = {&call.ours_label, &call.base_label, &call.theirs_label};
    // A single -L replaces ours_label alone; the other two keep what the positional words gave
    // them, if anything.
    for (std::size_t k = 0; k < labels.size(); ++k)
        *by_order[k] = labels[k];
    return call;
}

} // namespace driver
