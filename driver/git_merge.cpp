#include "driver/git_merge.h"

#include "driver/command_line.h"
#include "driver/git_command_line.h"
#include "driver/git_fallback.h"
#include "driver/git_labels.h"
#include "driver/git_propose.h"
#include "driver/git_stages.h"
#include "driver/output.h"
#include "lines/loaded_input.h"
#include "merge/merge_files.h"
#include "platform/interrupt.h"
#include "platform/output_file.h"
#include "platform/progress.h"
#include "platform/run_error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace driver {

namespace {

// The break handler: the new file that was to replace current is removed,
// so current stays as it was, and the status says which signal ended the
// run (git takes a status above 128 for a failed driver).
void on_git_merge_break()
{
    platform::discard_pending_output();
    std::_Exit(128 + platform::pending_break_signal());
}

enum class KorvaleResult { clean, conflicts, holds_nul, cannot_replace };

bool holds_nul(const lines::LoadedInput& input)
{
    return input.bytes.find('\0') != std::string::npos;
}

// A file that korvale could not load is read here only to tell a binary
// file from one too large or unreadable; the merge never uses these bytes.
// Only a regular file is read: a FIFO could not give its bytes again, and
// would wait for a writer.
bool file_holds_nul(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    char buffer[65536];
    bool found = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            platform::poll_break();
            continue;
        }
        if (n <= 0)
            break;
        if (std::string_view(buffer, static_cast<std::size_t>(n)).find('\0') != std::string_view::npos) {
            found = true;
            break;
        }
    }
    ::close(fd);
    return found;
}

// Takes the bytes of a merge that is run only to learn whether it
// conflicts.
class DiscardingSink final : public merge::OutputSink {
  public:
    void write(const char*, std::size_t) override {}
};

// korvale's own stages, in memory: the three versions read once, both
// comparisons, the merge in git's style put in place as current. No
// difference file is written, so nothing reaches the work tree and no run
// lock is needed. current is only ever replaced whole: where no new file
// can be made beside it, the result is cannot_replace, with errno in
// replace_error, and current is not touched. Throws RunError when korvale
// cannot do the merge.
KorvaleResult merge_with_korvale(const GitMergeCall& call, int& replace_error, ProposalCount& proposals)
{
    platform::Progress& progress = platform::quiet_progress();
    const lines::LoadedInput base = load_version(call.base);
    const lines::LoadedInput ours = load_version(call.current);
    const lines::LoadedInput theirs = load_version(call.other);
    if (holds_nul(base) || holds_nul(ours) || holds_nul(theirs))
        return KorvaleResult::holds_nul;
    const lines::EditScript script1 = compare_version(base, ours);
    const lines::EditScript script2 = compare_version(base, theirs);

    merge::MergeInputs inputs;
    inputs.origfile = call.base;
    inputs.file1 = call.current;
    inputs.file2 = call.other;
    inputs.origfile_input = &base;
    inputs.file1_input = &ours;
    inputs.file2_input = &theirs;
    inputs.script1 = &script1;
    inputs.script2 = &script2;
    merge::MergeOptions options;
    options.conflict_proximity = static_cast<int16_t>(call.proximity);
    options.style.git = true;
    options.style.resolution = call.resolution;
    // Finding git's labels and style asks git, which costs more than a
    // merge: a clean merge, found by a merge whose bytes go nowhere, needs
    // neither.
    DiscardingSink nowhere;
    const bool conflicts = merge::merge(inputs, options, nowhere, progress).conflicts;
    if (conflicts)
        options.style = conflict_style_for(call);

    // Gone before the result is acted on: a new file that was not put in
    // place is removed with it, the error exit's included.
    platform::OutputFile file;
    if (!file.open_replacing(call.current)) {
        replace_error = errno;
        return KorvaleResult::cannot_replace;
    }
    StreamSink sink(file.stream());
    merge_for_git(inputs, options, sink, call.propose, call.path, proposals, progress);
    if (!file.commit())
        platform::raise_run_error("output failed, disk probably full");
    // A conflict resolved to one side or both is a clean merge, as in git.
    return conflicts && call.resolution == merge::ConflictResolution::markers ? KorvaleResult::conflicts
                                                                              : KorvaleResult::clean;
}

// The reason korvale gave, with git's temporary name of a version (which
// korvale's messages show after "file ") replaced by the file's path and
// which version it is: the temporary names mean nothing to the user, and
// are gone once git is done.
std::string described_reason(const GitMergeCall& call, std::string reason)
{
    const std::pair<const std::string*, const char*> names[] = {
        {&call.base, " (base)"}, {&call.current, " (current)"}, {&call.other, " (other)"}};
    for (const auto& [name, which] : names) {
        const std::string file = std::string("file") + ' ';
        const std::string named = file + *name;
        const std::string shown = file + call.path + which;
        for (std::size_t at = reason.find(named); at != std::string::npos; at = reason.find(named, at + 1)) {
            const std::size_t end = at + named.size();
            if (end < reason.size() && std::string_view(" ,;:)").find(reason[end]) == std::string_view::npos)
                continue;
            reason.replace(at, named.size(), shown);
            at += shown.size() - 1;
        }
    }
    return reason;
}

// Writes all of text to fd; false when not all of it went (a closed or
// full standard output), which fails the --help or --version it was for.
bool write_whole(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

void run_git_merge(int argc, const char* const* argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--help") {
        std::exit(write_whole(1, std::string(GIT_MERGE_USAGE) + "\n") ? 0 : 1);
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::exit(write_whole(1, std::string(VERSION_BANNER) + "\n") ? 0 : 1);
    }
    const std::optional<GitMergeCall> call = parse_git_merge_call(args);
    if (!call) {
        const std::string usage = std::string(GIT_MERGE_USAGE) + "\n";
        (void)!::write(2, usage.data(), usage.size());
        std::exit(GIT_DRIVER_FAILURE_STATUS);
    }
    platform::install_break_signals(on_git_merge_break, nullptr, 0, nullptr);
    platform::set_break_exit_by_signal(true);

    std::string reason;
    bool binary = false;
    int replace_error = 0;
    ProposalCount proposals;
    try {
        switch (merge_with_korvale(*call, replace_error, proposals)) {
        case KorvaleResult::clean:
            platform::poll_break();
            std::exit(0);
        case KorvaleResult::conflicts:
            // git reports the conflict itself; the proposals are the driver's.
            platform::poll_break();
            if (const std::string proposed = proposal_note(proposals, call->path); !proposed.empty())
                note(*call, proposed);
            std::exit(1);
        case KorvaleResult::holds_nul:
            binary = true;
            break;
        case KorvaleResult::cannot_replace:
            // git merge-file's result could not be put in place either.
            note(*call, "could not put the result in place of the current branch's version (" +
                            std::string(std::strerror(replace_error)) + "); that version is kept");
            std::exit(GIT_DRIVER_FAILURE_STATUS);
        }
    } catch (const platform::RunError& error) {
        reason = described_reason(*call, error.message());
    }
    if (binary || file_holds_nul(call->base) || file_holds_nul(call->current) ||
        file_holds_nul(call->other)) {
        // As git leaves a binary file: the current branch's version, unmerged.
        note(*call, "holds NUL bytes (binary or UTF-16), not merged: the current branch's version is kept");
        std::exit(1);
    }
    merge_with_git(*call, conflict_style_for(*call), reason);
}

} // namespace driver
