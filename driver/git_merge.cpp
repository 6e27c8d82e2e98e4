#include "driver/git_merge.h"

#include "compare/edit_script.h"
#include "driver/command_line.h"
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
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace driver {

namespace {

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
constexpr int MAX_GIT_MARKER_SIZE = 2000;

constexpr const char* PROGRAM = "korvale-git-merge";
constexpr const char* USAGE = "usage: korvale-git-merge [-c<n>] [-L label]... base current other [size] path "
                              "[base-label current-label other-label]";
// git merge-file ends with the number of conflicts up to this; above it,
// and for a signal, it failed.
constexpr int GIT_MAX_CONFLICT_STATUS = 127;
// What the driver ends with after a failure that left current as it was:
// git takes a status above 128 for a failed merge, not a conflict.
constexpr int FAILURE_STATUS = 255;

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

// One line on standard error about the file being merged. A control
// character in the path would break the line, so it is shown as '?'.
void note(const GitMergeCall& call, const std::string& text)
{
    std::string shown = call.path;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    write_stderr(std::string(PROGRAM) + ": " + shown + ": " + text + "\n");
}

bool all_digits(const std::string& text)
{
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
    if (word == placeholder)
        return std::nullopt;
    return word;
}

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

// korvale's own stages, in memory: the three versions read once, both
// comparisons, the merge in git's style put in place as current. No
// difference file is written, so nothing reaches the work tree and no run
// lock is needed. current is only ever replaced whole: where no new file
// can be made beside it, the result is cannot_replace, with errno in
// replace_error, and current is not touched. Throws RunError when korvale
// cannot do the merge.
KorvaleResult merge_with_korvale(const GitMergeCall& call, int& replace_error)
{
    platform::Progress& progress = platform::quiet_progress();
    const lines::LoadedInput base = lines::load_input(call.base, progress);
    const lines::LoadedInput ours = lines::load_input(call.current, progress);
    const lines::LoadedInput theirs = lines::load_input(call.other, progress);
    if (holds_nul(base) || holds_nul(ours) || holds_nul(theirs))
        return KorvaleResult::holds_nul;
    const lines::EditScript script1 = compare::edit_script(base, ours, progress);
    const lines::EditScript script2 = compare::edit_script(base, theirs, progress);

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
    options.style.marker_size = call.marker_size;
    options.style.ours_label = call.ours_label;
    options.style.base_label = call.base_label;
    options.style.theirs_label = call.theirs_label;

    // Gone before the result is acted on: a new file that was not put in
    // place is removed with it, the error exit's included.
    platform::OutputFile file;
    if (!file.open_replacing(call.current)) {
        replace_error = errno;
        return KorvaleResult::cannot_replace;
    }
    StreamSink sink(file.stream());
    const bool conflicts = merge::merge(inputs, options, sink, progress).conflicts;
    if (!file.commit())
        platform::raise_run_error("output failed, disk probably full");
    return conflicts ? KorvaleResult::conflicts : KorvaleResult::clean;
}

// Runs git merge-file on the three versions with the same labels, marker
// size and base section, its result on a pipe; false when it could not be
// run or failed. status is its exit status (the number of conflicts).
bool run_git_merge_file(const GitMergeCall& call, std::string& result, int& status)
{
    const std::string marker_size = "--marker-size=" + std::to_string(call.marker_size);
    std::vector<std::string> words = {
        "git",     "merge-file",    "-p", "--diff3",         marker_size, "-L",         call.ours_label,
        "-L",      call.base_label, "-L", call.theirs_label, "--",        call.current, call.base,
        call.other};
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            platform::poll_break();
            continue;
        }
        if (n <= 0)
            break;
        result.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR)
            return false;
        platform::poll_break();
    }
    if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) > GIT_MAX_CONFLICT_STATUS)
        return false;
    status = WEXITSTATUS(wait_status);
    return true;
}

// git merge-file merges instead, its result put in place as current the
// way korvale's would be; ends with 0 clean, 1 conflicts, else a failure.
[[noreturn]] void merge_with_git(const GitMergeCall& call)
{
    std::string result;
    int status = 0;
    if (!run_git_merge_file(call, result, status)) {
        note(call, "git merge-file failed too; the current branch's version is kept");
        std::exit(FAILURE_STATUS);
    }
    bool written = false;
    {
        // Gone before the exit: a new file that was not put in place is
        // removed with it.
        platform::OutputFile file;
        written = file.open_replacing(call.current) && file.stream().write(result) && file.commit();
    }
    platform::poll_break();
    if (!written) {
        note(call, "could not write git merge-file's result; the current branch's version is kept");
        std::exit(FAILURE_STATUS);
    }
    std::exit(status == 0 ? 0 : 1);
}

// The words of the command line; nothing when they do not fit.
std::optional<GitMergeCall> parse_git_merge_call(const std::vector<std::string>& args)
{
    GitMergeCall call;
    std::vector<std::string> labels;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg.size() < 2 || arg[0] != '-')
            break;
        if (arg[1] == 'c' || arg[1] == 'C') {
            const std::optional<int16_t> value = parse_count(arg.c_str() + 2);
            if (!value)
                return std::nullopt;
            call.proximity = *value;
        } else if (arg == "-L") {
            if (++i == args.size())
                return std::nullopt;
            labels.push_back(args[i]);
        } else if (arg[1] == 'L') {
            labels.push_back(arg.substr(2));
        } else {
            return std::nullopt;
        }
    }
    if (labels.size() > 3)
        return std::nullopt;
    const std::vector<std::string> words(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    // The form "base current other path" of earlier versions is kept, with
    // git's marker size.
    if (words.size() != 4 && words.size() != 5 && words.size() != 8)
        return std::nullopt;
    call.base = words[0];
    call.current = words[1];
    call.other = words[2];
    call.path = words.size() == 4 ? words[3] : words[4];
    if (words.size() >= 5) {
        // At most four digits, so the number cannot overflow.
        const int size = all_digits(words[3]) && words[3].size() <= 4 ? std::atoi(words[3].c_str()) : 0;
        if (size < 1 || size > MAX_GIT_MARKER_SIZE)
            return std::nullopt;
        call.marker_size = size;
    }
    // As git merge-file labels the versions: by their names unless told.
    call.ours_label = call.current;
    call.base_label = call.base;
    call.theirs_label = call.other;
    if (words.size() == 8) {
        if (auto label = filled_in_label(words[5], "%S"))
            call.base_label = *label;
        if (auto label = filled_in_label(words[6], "%X"))
            call.ours_label = *label;
        if (auto label = filled_in_label(words[7], "%Y"))
            call.theirs_label = *label;
    }
    std::string* const by_order[3] = {&call.ours_label, &call.base_label, &call.theirs_label};
    for (std::size_t k = 0; k < labels.size(); ++k)
        *by_order[k] = labels[k];
    return call;
}

} // namespace

void run_git_merge(int argc, const char* const* argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--help") {
        const std::string usage = std::string(USAGE) + "\n";
        (void)!::write(1, usage.data(), usage.size());
        std::exit(0);
    }
    if (args.size() == 1 && args[0] == "--version") {
        const std::string banner = std::string(VERSION_BANNER) + "\n";
        (void)!::write(1, banner.data(), banner.size());
        std::exit(0);
    }
    const std::optional<GitMergeCall> call = parse_git_merge_call(args);
    if (!call) {
        write_stderr(std::string(USAGE) + "\n");
        std::exit(FAILURE_STATUS);
    }
    platform::install_break_signals(on_git_merge_break, nullptr, 0, nullptr);
    platform::set_break_exit_by_signal(true);

    std::string reason;
    bool binary = false;
    int replace_error = 0;
    try {
        switch (merge_with_korvale(*call, replace_error)) {
        case KorvaleResult::clean:
            platform::poll_break();
            std::exit(0);
        case KorvaleResult::conflicts:
            platform::poll_break();
            note(*call, "changes conflict; search for \"" +
                            std::string(static_cast<std::size_t>(call->marker_size), '<') + "\" in the file");
            std::exit(1);
        case KorvaleResult::holds_nul:
            binary = true;
            break;
        case KorvaleResult::cannot_replace:
            // git merge-file's result could not be put in place either.
            note(*call, "could not put the result in place of the current branch's version (" +
                            std::string(std::strerror(replace_error)) + "); that version is kept");
            std::exit(FAILURE_STATUS);
        }
    } catch (const platform::RunError& error) {
        reason = error.message();
    }
    if (binary || file_holds_nul(call->base) || file_holds_nul(call->current) ||
        file_holds_nul(call->other)) {
        // As git leaves a binary file: the current branch's version, unmerged.
        note(*call, "holds NUL bytes (binary or UTF-16), not merged: the current branch's version is kept");
        std::exit(1);
    }
    note(*call, "korvale: " + reason + "; merged by git merge-file instead");
    merge_with_git(*call);
}

} // namespace driver
