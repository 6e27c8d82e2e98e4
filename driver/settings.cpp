#include "driver/settings.h"

#include "platform/interrupt.h"

namespace driver {

Settings g_settings;

void set_keep_diff_files(bool keep)
{
    g_settings.keep_diff_files = keep;
    platform::set_break_keep_files(keep);
}

} // namespace driver
