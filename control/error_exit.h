// The one way a run ends in failure, and the Ctrl-C handler.
#pragma once

namespace control {

// Clears the status line, prints "\r\nKORVALE error: <message>.\r\n\a" on the
// console (nothing for an absent or empty format), removes the difference
// files unless -k was given, flushes what the output holds, and exits with 1.
[[noreturn]] void fatal_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The break handler: removes the difference files unless -k, prints
// nothing, exits with 1.
[[noreturn]] void on_break();

// Installs on_break for SIGINT, SIGTERM and SIGHUP.
void install_break_handler();

} // namespace control
