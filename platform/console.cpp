/*
 * Sends text to standard error with unbuffered writes, and the escape sequences for erasing and
 * cursor display only when that is a terminal.
 */
#include "platform/console.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool console_is_terminal()
{
    return isatty(2) != 0;
}

void console_write(std::string_view text)
{
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t put = ::write(2, p, left);
        if (put > 0) {
            p += put;
            left -= static_cast<std::size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            // Nothing was written, so p and left still describe the same bytes and the loop tries
            // them again.
            continue;
        } else {
            return; // the console's failures are not examined
        }
    }
}

void console_clear_to_eol()
{
    if (console_is_terminal())
        console_write("\x1b[K");
}

void console_cursor_visible(bool visible)
{
    if (console_is_terminal())
        console_write(visible ? "\x1b[?25h" : "\x1b[?25l");
}

bool stdout_is_char_device()
{
    struct stat st;
    return fstat(1, &st) == 0 && S_ISCHR(st.st_mode);
}

} // namespace platform
