#include "driver/status_line.h"

#include "platform/console.h"

namespace driver {

namespace {
std::string g_status_text;
}

const std::string& current_status()
{
    return g_status_text;
}

void set_cursor_hidden(int hidden)
{
    platform::console_cursor_visible(hidden == 0);
}

void show_status(const std::string& text)
{
    if (text == g_status_text)
        return;
    g_status_text = text.substr(0, MAX_STATUS_CHARS);
    // Off a terminal the text is still kept, so that "same text, no write"
    // holds, but nothing is drawn.
    if (!platform::console_is_terminal())
        return;
    set_cursor_hidden(1);
    platform::console_write("\r");
    platform::console_clear_to_eol();
    platform::console_write(g_status_text);
    platform::console_write("\r");
    set_cursor_hidden(0);
}

} // namespace driver
