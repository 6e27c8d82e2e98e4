// korvale as git's merge driver: korvale-git-merge's command line, the
// merge of the three versions git hands over, and the exit status git
// expects (0 clean, 1 conflicts, 255 a failure that left the current
// version as it was).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace driver {

// The driver line's words once git has filled them in.
struct GitMergeCall {
    std::string base;    // %O
    std::string current; // %A, which receives the result
    std::string other;   // %B
    std::string path;    // %P, for messages only
    int marker_size = 7; // %L
    int proximity = 5;   // -c<n>
    // The conflict labels: -L first, else %X %S %Y where git filled them
    // in, else the names of the versions, as git merge-file labels them.
    std::string ours_label;
    std::string base_label;
    std::string theirs_label;
};

// The longest marker accepted: a wider one would not read back as one line.
inline constexpr int MAX_GIT_MARKER_SIZE = 2000;

// Reads "[-c<n>] [-L label]... [--] base current other [size] path
// [base-label current-label other-label]"; nothing when the words do not fit.
std::optional<GitMergeCall> parse_git_merge_call(const std::vector<std::string>& args);

[[noreturn]] void run_git_merge(int argc, const char* const* argv);

} // namespace driver
