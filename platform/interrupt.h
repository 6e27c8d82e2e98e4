// Interruption: SIGINT, SIGTERM and SIGHUP play the part of Ctrl-Break.
//
// The signal handler only records the signal. The program notices it at its
// polls (poll_break), and also when a blocking read or write is interrupted,
// and then runs the break handler registered here, which never returns. A
// second signal while the first is still pending ends the process from the
// handler itself, so that a run blocked anywhere still ends promptly.
#pragma once

namespace platform {

using BreakHandler = void (*)();

// Installs the signal handlers and ignores SIGPIPE, so that a write to a
// closed pipe fails like any other write. files are removed by a second
// signal unless set_break_keep_files(true) was called; the array must live
// for the whole run.
void install_break_signals(BreakHandler handler, const char* const* files, int file_count);
void set_break_keep_files(bool keep);

bool break_pending();
// Runs the break handler when a signal is pending.
inline void poll_break();

namespace detail {
extern volatile int g_break_signal;
void run_break_handler();
} // namespace detail

inline void poll_break()
{
    if (detail::g_break_signal)
        detail::run_break_handler();
}

} // namespace platform
