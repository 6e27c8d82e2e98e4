// Interruption: SIGINT, SIGTERM and SIGHUP play the part of Ctrl-Break.
//
// The signal handler only records the signal. The program notices it at its
// polls (poll_break), and also when a blocking read or write is interrupted,
// and then runs the break handler registered here, which never returns. A
// second signal while the first is still pending ends the process from the
// handler itself, so that a run blocked anywhere still ends promptly.
#pragma once

#include <atomic>

namespace platform {

using BreakHandler = void (*)();
// Whether the files handed to install_break_signals are the run's own yet;
// called from the signal handler, so it must be async-signal-safe.
using FilesOwned = bool (*)();

// Installs the signal handlers and ignores SIGPIPE and SIGXFSZ, so that a
// write to a closed pipe or past the file size limit (ulimit -f) fails like
// any other write instead of killing the run with its difference files left
// behind. files are removed by a second signal unless
// set_break_keep_files(true) was called or files_owned (when given) says
// they are not the run's own yet; the array must live for the whole run.
void install_break_signals(BreakHandler handler, const char* const* files, int file_count,
                           FilesOwned files_owned);
void set_break_keep_files(bool keep);
// A second signal ends the process with 128 and the signal's number
// instead of 1 (for a program whose caller reads 1 as a result, not a
// failure).
void set_break_exit_by_signal(bool by_signal);
// A file of the run's own that a second signal removes in any case (the
// output's new file before it is put in place); nullptr for none. The
// name must stay valid until it is set again.
void set_break_pending_file(const char* path);
const char* break_pending_file();
bool break_keep_files();

bool break_pending();
// The signal pending, or 0.
int pending_break_signal();
// Runs the break handler when a signal is pending.
inline void poll_break();

namespace detail {
// Set from the signal handler and read by every thread of the run; a
// lock-free atomic may be used from a handler.
extern std::atomic<int> g_break_signal;
static_assert(std::atomic<int>::is_always_lock_free);
void run_break_handler();
} // namespace detail

inline void poll_break()
{
    if (detail::g_break_signal.load(std::memory_order_relaxed))
        detail::run_break_handler();
}

} // namespace platform
