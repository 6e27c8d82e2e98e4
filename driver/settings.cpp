/*
 * Keeps the stored flag and the signal handler's copy in step.
 */
#include "driver/settings.h"

#include "platform/interrupt.h"

namespace driver {

void Settings::set_keep_diff_files(bool keep)
{
    keep_diff_files = keep;
    platform::set_break_keep_files(keep);
}

} // namespace driver
