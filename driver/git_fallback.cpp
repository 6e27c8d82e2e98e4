#include "driver/git_fallback.h"

#include "platform/interrupt.h"
#include "platform/output_file.h"
#include "platform/spawn.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace driver {

namespace {

// git merge-file ends with the number of conflicts up to this; above it,
// and for a signal, it failed.
constexpr int GIT_MAX_CONFLICT_STATUS = 127;

void write_stderr(const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(2, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

std::vector<std::string> merge_file_words(const GitMergeCall& call, const merge::ConflictStyle& style)
{
    std::vector<std::string> words = {"git", "merge-file", "-p",
                                      "--marker-size=" + std::to_string(call.marker_size)};
    switch (style.resolution) {
    case merge::ConflictResolution::ours:
        words.push_back("--ours");
        break;
    case merge::ConflictResolution::theirs:
        words.push_back("--theirs");
        break;
    case merge::ConflictResolution::both:
        words.push_back("--union");
        break;
    case merge::ConflictResolution::markers:
        break;
    }
    if (style.git_style == merge::GitConflictStyle::diff3)
        words.push_back("--diff3");
    else if (style.git_style == merge::GitConflictStyle::zdiff3)
        words.push_back("--zdiff3");
    words.insert(words.end(), {"-L", style.ours_label, "-L", style.base_label, "-L", style.theirs_label, "--",
                               call.current, call.base, call.other});
    return words;
}

} // namespace

void note(const GitMergeCall& call, const std::string& text)
{
    // A control character in the path would break the line: shown as '?'.
    std::string shown = call.path;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    write_stderr(std::string(GIT_MERGE_PROGRAM) + ": " + shown + ": " + text + "\n");
}

void merge_with_git(const GitMergeCall& call, const merge::ConflictStyle& style, const std::string& reason)
{
    // git merge-file's own messages would name git's temporary files: the
    // one line below says what happened instead.
    const platform::SpawnResult r = platform::spawn_capture(merge_file_words(call, style), true);
    if (!r.started || r.exit_status < 0 || r.exit_status > GIT_MAX_CONFLICT_STATUS) {
        note(call,
             "korvale: " + reason + "; git merge-file failed too; the current branch's version is kept");
        std::exit(GIT_DRIVER_FAILURE_STATUS);
    }
    bool written = false;
    {
        // Gone before the exit: a new file that was not put in place is
        // removed with it.
        platform::OutputFile file;
        written = file.open_replacing(call.current) && file.stream().write(r.out) && file.commit();
    }
    platform::poll_break();
    if (!written) {
        note(call, "korvale: " + reason +
                       "; could not write git merge-file's result; the current branch's version is kept");
        std::exit(GIT_DRIVER_FAILURE_STATUS);
    }
    note(call, "korvale: " + reason + "; merged by git merge-file instead");
    std::exit(r.exit_status == 0 ? 0 : 1);
}

} // namespace driver
