/*
 * Runs a stage either in the calling process or in a forked child, and judges the result against
 * the statuses and messages the caller expects. For children, the fuzzer forks a server once; each
 * request sent down one pipe makes the server fork a child, and the child's raw wait status comes
 * back on the other pipe. Coverage counters return through a shared memory file, standard error
 * through a file in the current directory. The private directory must therefore be entered before
 * the server is started, and the server started before a stage is run in a child. A failed verdict
 * prints its reason and aborts.
 */
#include "child_run.h"

#include "compare/edit_search.h"
#include "driver/error_exit.h"
#include "driver/run.h"
#include "driver/settings.h"
#include "lines/loaded_input.h"
#include "platform/dir_search.h"
#include "platform/run_error.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The inline 8-bit coverage counters of the instrumented code, which the
// fuzzer reads after every input: the linker's bounds of their section.
extern "C" {
// Weak, so that a build without these counters still links. Both bounds are then null, sharing is
// skipped, and the loop that zeroes the counters in the child makes no round.
extern uint8_t __start___sancov_cntrs[] __attribute__((weak));
extern uint8_t __stop___sancov_cntrs[] __attribute__((weak));
}

namespace fuzzsupport {

namespace {

const char* const CHILD_STDERR = "child-stderr";

// The pages that hold the counters, and a shared memory file of the same
// size. The child maps that file over the pages (after copying them into
// it), so its counters land where this process can read them once the
// child is gone, however it ended. Only the child's view of the pages
// changes; the globals that share the pages stay private to each process.
struct SharedCounters {
    uint8_t* page_begin = nullptr;
    std::size_t page_bytes = 0;
    int fd = -1;
    uint8_t* view = nullptr; // this process's mapping of the shared file

    bool ready() const { return view != nullptr; }
    // The counters need not start on a page boundary. This distance is the same in the shared
    // view, because the view covers the same whole pages.
    std::size_t offset() const { return static_cast<std::size_t>(__start___sancov_cntrs - page_begin); }
    std::size_t count() const
    {
        return static_cast<std::size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
    }
};

// Filled before the server is forked, so the server and its children inherit the descriptor and
// the page bounds.
SharedCounters g_counters;

// Sets view last: ready() becomes true once the file and its mapping both exist, and a second call
// returns at once.
void prepare_shared_counters()
{
    // The unary plus turns the arrays into pointers, so that their addresses are compared.
    if (g_counters.ready() || !__start___sancov_cntrs || +__stop___sancov_cntrs <= +__start___sancov_cntrs)
        return;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<uintptr_t>(__start___sancov_cntrs) & ~(page - 1);
    // A mapping covers whole pages, so the start is rounded down and the end up. With 4096-byte
    // pages, counters from 0x5010 to 0x7020 give the range 0x5000 to 0x8000, which is 0x3000
    // bytes, and an offset of 0x10.
    const auto end = (reinterpret_cast<uintptr_t>(__stop___sancov_cntrs) + page - 1) & ~(page - 1);
    g_counters.page_begin = reinterpret_cast<uint8_t*>(begin);
    g_counters.page_bytes = end - begin;
    g_counters.fd = memfd_create("korvale-fuzz-counters", MFD_CLOEXEC);
    // A new memory file is empty, and touching a mapping beyond its end raises SIGBUS, so it gets
    // its full size before it is mapped.
    if (g_counters.fd < 0 || ftruncate(g_counters.fd, static_cast<off_t>(g_counters.page_bytes)) != 0)
        throw std::runtime_error("cannot create the shared counter file");
    void* view = mmap(nullptr, g_counters.page_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, g_counters.fd, 0);
    if (view == MAP_FAILED)
        throw std::runtime_error("cannot map the shared counter file");
    g_counters.view = static_cast<uint8_t*>(view);
}

// Copies the pages word by word through volatile pointers: the pages hold
// other globals with their poisoned red zones, which a checked copy would
// report.
__attribute__((no_sanitize("address"))) void copy_pages_to_view()
{
    const volatile uint64_t* from = reinterpret_cast<const volatile uint64_t*>(g_counters.page_begin);
    volatile uint64_t* to = reinterpret_cast<volatile uint64_t*>(g_counters.view);
    // Whole pages divide evenly into 8-byte words, so no bytes are left over at the end.
    for (std::size_t i = 0; i < g_counters.page_bytes / sizeof(uint64_t); ++i)
        to[i] = from[i];
}

// In the child: from here on its counters live in the shared file.
void share_counters_from_child()
{
    if (!g_counters.ready())
        return;
    // The copy must come before the mapping: MAP_FIXED replaces the pages in place, and the other
    // globals on them would otherwise take on whatever the file held.
    copy_pages_to_view();
    if (mmap(g_counters.page_begin, g_counters.page_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
             g_counters.fd, 0) == MAP_FAILED)
        _exit(127);
}

// In the parent, after the child has ended: every path the child took counts
// as taken by this input.
void take_child_counters()
{
    // The larger value wins for each counter: 3 here and 0 in the child stays 3, 0 here and 2 in
    // the child becomes 2. What this process had counted itself is never lowered.
    if (!g_counters.ready())
        return;
    uint8_t* mine = __start___sancov_cntrs;
    const uint8_t* child = g_counters.view + g_counters.offset();
    for (std::size_t i = 0; i < g_counters.count(); ++i)
        mine[i] = std::max(mine[i], child[i]);
}

} // namespace

// Cuts at the first parts - 1 separators. With two parts, "a~~~~b~~~~c" gives "a" and "b~~~~c";
// "a" alone gives "a" and an empty string.
std::vector<std::string> split_input(const uint8_t* data, std::size_t size, std::size_t parts)
{
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> out;
    std::size_t from = 0;
    while (out.size() + 1 < parts) {
        const std::size_t at = all.find(PART_SEPARATOR, from);
        if (at == std::string_view::npos)
            break;
        out.emplace_back(all.substr(from, at - from));
        from = at + PART_SEPARATOR.size();
    }
    // When the input ends in a separator, from equals the size, which substr accepts and answers
    // with an empty part.
    out.emplace_back(all.substr(std::min(from, all.size())));
    out.resize(parts);
    return out;
}

std::string enter_private_directory(const char* label)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + label + "-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own
    // terminating zero.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()) || chdir(buf.data()) != 0) {
        std::perror("cannot make a private working directory");
        std::abort();
    }
    return buf.data();
}

void write_file(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
}

// A file that cannot be opened reads as empty. Callers that must tell it from an empty file ask
// file_exists first, as snapshot does.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool file_exists(const std::string& path)
{
    struct stat st;
    // lstat does not follow links, so a symbolic link whose target is gone still counts as
    // existing.
    return lstat(path.c_str(), &st) == 0;
}

std::string error_line(const std::string& message)
{
    return "\r\nKORVALE error: " + message + ".\r\n\a";
}

namespace {

// Travels through the pipe as raw bytes. Both ends are forks of one process, so they agree on its
// layout.
struct Request {
    int64_t parameter;
    uint64_t max_file_bytes;
    unsigned alarm_seconds;
};

struct Server {
    Stage stage = nullptr;
    int request_fd = -1; // the fuzzer's ends
    int reply_fd = -1;
};

Server g_server;

// A pipe may take fewer bytes than offered, so the loop goes on from where the last write stopped.
// A write interrupted by a signal is repeated.
void write_all(int fd, const void* data, std::size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t wrote = write(fd, p, n);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            _exit(127);
        p += wrote;
        n -= static_cast<std::size_t>(wrote);
    }
}

// False at the end of the pipe.
bool read_all(int fd, void* data, std::size_t n)
{
    // A read error, or an end in the middle of a message, also gives false; the bytes read until
    // then stay in data.
    char* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// Statuses 125 to 127 mark failures of the child around the stage: 127 when the counters cannot be
// mapped, 126 when the output cannot be redirected, 125 when something other than the run error is
// thrown.
[[noreturn]] void run_child(Stage stage, const Request& request)
{
    share_counters_from_child();
    // Only this child's own paths count for this input.
    for (uint8_t* c = __start___sancov_cntrs; c < __stop___sancov_cntrs; ++c)
        *c = 0;
    // A handler inherited from the fuzzer's process would catch the alarm. With the default action
    // SIGALRM ends the child, which run_stage reads as a hang. The alarm is set here because fork
    // does not pass a pending one on.
    std::signal(SIGALRM, SIG_DFL);
    alarm(request.alarm_seconds);
    struct rlimit limit = {request.max_file_bytes, request.max_file_bytes};
    // A write that would go past this limit raises SIGXFSZ, which expect_normal_end reports
    // separately from other signals.
    setrlimit(RLIMIT_FSIZE, &limit);
    // O_TRUNC removes the previous child's text, so that run_stage reads back what this child
    // wrote.
    const int err = open(CHILD_STDERR, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_WRONLY);
    if (err < 0 || null < 0 || dup2(err, 2) < 0 || dup2(null, 1) < 0)
        _exit(126);
    int status = 125;
    try {
        status = stage(request.parameter);
    } catch (const platform::RunError& error) {
        driver::error_exit(error.message(), false);
    } catch (...) {
    }
    // Ends without exit handlers or a flush of stdio buffers, which belong to state copied from
    // the parent.
    _exit(status);
}

// The server: one child per request, its wait status as the reply. It ends
// with the fuzzer's process.
[[noreturn]] void serve(Stage stage, int requests, int replies)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    Request request;
    while (read_all(requests, &request, sizeof request)) {
        const pid_t pid = fork();
        if (pid < 0)
            _exit(127);
        if (pid == 0) {
            // The stage must not hold the server's pipe ends: a stray read or write there would
            // put requests and replies out of step.
            close(requests);
            close(replies);
            run_child(stage, request);
        }
        int status = 0;
        // Waits for the child's end before replying, so the counters and the error file are final
        // when the fuzzer gets the status.
        while (waitpid(pid, &status, 0) < 0)
            if (errno != EINTR)
                _exit(127);
        write_all(replies, &status, sizeof status);
    }
    _exit(0);
}

} // namespace

void start_stage_server(Stage stage)
{
    // Must come before the fork, since the children reach the shared file through the descriptor
    // and bounds they inherit.
    prepare_shared_counters();
    int to_server[2], from_server[2];
    if (pipe2(to_server, O_CLOEXEC) != 0 || pipe2(from_server, O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::abort();
    }
    // Buffered output would otherwise be copied into the forked process and could be written
    // twice.
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::abort();
    }
    if (pid == 0) {
        // While the server itself held the writing end of its request pipe, its read would never
        // see the end of that pipe after the fuzzer has gone.
        close(to_server[1]);
        close(from_server[0]);
        // A different parent means that the fuzzer's process ended before this check, so there is
        // nobody left to serve.
        if (getppid() != parent)
            _exit(0);
        serve(stage, to_server[0], from_server[1]);
    }
    close(to_server[0]);
    close(from_server[1]);
    g_server.stage = stage;
    g_server.request_fd = to_server[1];
    g_server.reply_fd = from_server[0];
}

// Sends one request and blocks until its reply, so one child runs at a time and the shared view
// and error file belong to it.
ChildOutcome run_stage(int64_t parameter, unsigned alarm_seconds, uint64_t max_file_bytes)
{
    const Request request = {parameter, max_file_bytes, alarm_seconds};
    int status = 0;
    write_all(g_server.request_fd, &request, sizeof request);
    if (!read_all(g_server.reply_fd, &status, sizeof status)) {
        std::fprintf(stderr, "the stage server has gone\n");
        std::abort();
    }
    take_child_counters();
    ChildOutcome outcome;
    // One of the two fields is filled: exit_status stays -1 after a signal, and signal stays 0
    // after an exit.
    if (WIFEXITED(status)) {
        outcome.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
        outcome.hung = outcome.signal == SIGALRM;
    }
    outcome.err = read_file(CHILD_STDERR);
    return outcome;
}

void fail(const std::string& what, const ChildOutcome& outcome)
{
    std::fprintf(stderr, "\n==== korvale fuzz failure: %s\n", what.c_str());
    if (outcome.exit_status >= 0)
        std::fprintf(stderr, "==== the child exited with status %d\n", outcome.exit_status);
    if (outcome.signal)
        std::fprintf(stderr, "==== the child was ended by signal %d (%s)\n", outcome.signal,
                     strsignal(outcome.signal));
    std::fprintf(stderr, "==== its standard error (%zu bytes):\n", outcome.err.size());
    // Written by length, because the captured text may contain zero bytes.
    std::fwrite(outcome.err.data(), 1, outcome.err.size(), stderr);
    std::fprintf(stderr, "\n==== end of the child's standard error\n");
    std::fflush(stderr);
    std::abort();
}

void expect_normal_end(const ChildOutcome& outcome, const std::vector<int>& clean_statuses,
                       const std::vector<std::string>& allowed_errors)
{
    // A hang and an exceeded file limit also set signal, so both are tested before the general
    // signal case to get their own message.
    if (outcome.hung)
        fail("hang: the stage did not end before its alarm", outcome);
    if (outcome.signal == SIGXFSZ)
        fail("the stage wrote past its file size limit", outcome);
    if (outcome.signal)
        fail("the stage was ended by a signal", outcome);
    if (outcome.exit_status == ORACLE_FAILED)
        fail("a check on the stage's result failed", outcome);
    // Status 1 is settled here by the error text, so listing 1 in clean_statuses has no effect.
    if (outcome.exit_status == 1) {
        if (std::find(allowed_errors.begin(), allowed_errors.end(), outcome.err) == allowed_errors.end())
            fail("status 1 without one of the expected error lines (a sanitizer report?)", outcome);
        return;
    }
    if (std::find(clean_statuses.begin(), clean_statuses.end(), outcome.exit_status) == clean_statuses.end())
        fail("unexpected exit status", outcome);
    if (!outcome.err.empty())
        fail("a clean end wrote to standard error", outcome);
}

// Turns the run error alone into an outcome; other exceptions pass through to the caller.
StageOutcome run_in_process(const std::function<int()>& body)
{
    // Everything else a run touches lives in the stage's own values; the
    // poll counters are set back as at the start of a process.
    lines::reset_line_poll_counter();
    compare::reset_search_poll_counter();
    StageOutcome outcome;
    try {
        outcome.status = body();
    } catch (const platform::RunError& error) {
        outcome.status = 1;
        outcome.message = error.message();
    }
    return outcome;
}

// The pointers refer to the strings in args, which must outlive the run. The closing null follows
// the C convention for argv and is not counted in the argument count.
void run_program(const std::vector<std::string>& args)
{
    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    driver::run_korvale(static_cast<int>(args.size()), argv.data());
}

void fail(const std::string& what, const StageOutcome& outcome)
{
    std::fprintf(stderr, "\n==== korvale fuzz failure: %s\n==== the stage gave status %d", what.c_str(),
                 outcome.status);
    if (outcome.status == 1)
        std::fprintf(stderr, " with the message \"%s\"", outcome.message.c_str());
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    std::abort();
}

// Compares the bare message of the run error, whereas the version for a child compares the whole
// line from standard error.
void expect_normal_end(const StageOutcome& outcome, const std::vector<int>& clean_statuses,
                       const std::vector<std::string>& allowed_messages)
{
    if (outcome.status == ORACLE_FAILED)
        fail("a check on the stage's result failed", outcome);
    if (outcome.status == 1) {
        if (std::find(allowed_messages.begin(), allowed_messages.end(), outcome.message) ==
            allowed_messages.end())
            fail("a run error with an unexpected message", outcome);
        return;
    }
    if (std::find(clean_statuses.begin(), clean_statuses.end(), outcome.status) == clean_statuses.end())
        fail("unexpected status", outcome);
}

bool check_against_child()
{
    // The environment is read at the first call and the answer kept. Values other than exactly "1"
    // count as off.
    static const bool on = [] {
        const char* value = std::getenv("KORVALE_FUZZ_CHECK_CHILD");
        return value && std::string(value) == "1";
    }();
    return on;
}

Files snapshot(const std::vector<std::string>& names)
{
    Files files;
    // A missing file is stored as nullopt and an empty one as an empty string, so the two compare
    // as different.
    for (const std::string& name : names)
        files[name] = file_exists(name) ? std::optional<std::string>(read_file(name)) : std::nullopt;
    return files;
}

// Reads the files as they stand now, so it must be called before another run rewrites them. Files
// not named in here_files are not looked at.
void expect_same_in_child(const StageOutcome& here, const Files& here_files, const ChildOutcome& child)
{
    if (child.hung || child.signal || child.exit_status != here.status)
        fail("the child ended otherwise than the run in this process (status " + std::to_string(here.status) +
                 ")",
             child);
    if (child.err != (here.status == 1 ? error_line(here.message) : std::string()))
        fail("the child's error line is not the run error's message \"" + here.message + "\"", child);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : here_files)
        names.push_back(name);
    // An entry of nullopt in here_files demands that the child left no such file. at() finds each
    // name, since the names were taken from that map.
    for (const auto& [name, bytes] : snapshot(names))
        if (bytes != here_files.at(name))
            fail("the child left " + name + " otherwise than the run in this process", child);
}

} // namespace fuzzsupport
