/*
 * Builds one shared, stateless progress object on first use.
 */
#include "platform/progress.h"

namespace platform {

Progress& quiet_progress()
{
    static QuietProgress quiet;
    return quiet;
}

} // namespace platform
