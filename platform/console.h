// The console: standard error. The status line is drawn only on a terminal;
// error lines are written whatever standard error is.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

bool console_is_terminal();
void console_write(std::string_view text);
// Blanks the console line from the cursor to its right edge (terminal only).
void console_clear_to_eol();
void console_cursor_visible(bool visible);

// True when standard output is a character device (a terminal, /dev/null).
bool stdout_is_char_device();

} // namespace platform
