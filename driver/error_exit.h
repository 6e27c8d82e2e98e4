// The one way a run ends in failure, and the Ctrl-C handler.
#pragma once

#include <string>

namespace driver {

// Clears the status line, prints "\r\nKORVALE error: <message>.\r\n\a" on the
// console (nothing for an empty message), removes the difference files
// unless keep_diff_files, flushes what the output holds, and exits with 1.
[[noreturn]] void error_exit(const std::string& message, bool keep_diff_files);

// The break handler: removes the difference files unless -k, prints
// nothing, exits with 1.
[[noreturn]] void on_break();

// Installs on_break for SIGINT, SIGTERM and SIGHUP.
void install_break_handler();

} // namespace driver
