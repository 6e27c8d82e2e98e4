#include "platform/interrupt.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace platform {

namespace detail {
std::atomic<int> g_break_signal{0};
}

namespace {
BreakHandler g_handler = nullptr;
const char* const* g_files = nullptr;
int g_file_count = 0;
FilesOwned g_files_owned = nullptr;
volatile sig_atomic_t g_keep_files = 0;
std::atomic<const char*> g_pending_file{nullptr};
volatile sig_atomic_t g_handler_running = 0;
volatile sig_atomic_t g_exit_by_signal = 0;

extern "C" void on_signal(int sig)
{
    const int saved_errno = errno; // the interrupted code may be about to read it
    if (detail::g_break_signal.load(std::memory_order_relaxed)) {
        // Second signal: the first one was not acted on yet (the run may be
        // blocked in a write); end now with async-signal-safe calls only. A
        // run still waiting for another run's lock owns no difference files:
        // the files under those names are the other run's.
        if (!g_keep_files && (!g_files_owned || g_files_owned()))
            for (int i = 0; i < g_file_count; ++i)
                unlink(g_files[i]);
        if (const char* pending = g_pending_file.load(std::memory_order_relaxed))
            unlink(pending);
        _exit(g_exit_by_signal ? 128 + sig : 1);
    }
    detail::g_break_signal.store(sig, std::memory_order_relaxed);
    errno = saved_errno;
}
} // namespace

void install_break_signals(BreakHandler handler, const char* const* files, int file_count,
                           FilesOwned files_owned)
{
    g_handler = handler;
    g_files = files;
    g_file_count = file_count;
    g_files_owned = files_owned;
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a blocked read or write returns EINTR
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGPIPE, &ign, nullptr);
    sigaction(SIGXFSZ, &ign, nullptr);
}

void set_break_keep_files(bool keep)
{
    g_keep_files = keep ? 1 : 0;
}

void set_break_exit_by_signal(bool by_signal)
{
    g_exit_by_signal = by_signal ? 1 : 0;
}

void set_break_pending_file(const char* path)
{
    g_pending_file.store(path, std::memory_order_relaxed);
}

const char* break_pending_file()
{
    return g_pending_file.load(std::memory_order_relaxed);
}

bool break_keep_files()
{
    return g_keep_files != 0;
}

bool break_pending()
{
    return detail::g_break_signal.load(std::memory_order_relaxed) != 0;
}

int pending_break_signal()
{
    return detail::g_break_signal.load(std::memory_order_relaxed);
}

void detail::run_break_handler()
{
    // The handler ends the process; guard against re-entry from the writes it
    // makes on its way out.
    if (g_handler_running || !g_handler)
        return;
    g_handler_running = 1;
    g_handler();
}

} // namespace platform
