#include "driver/git_stages.h"

#include "compare/edit_script.h"
#include "platform/progress.h"

namespace driver {

lines::LoadedInput load_version(const std::string& path)
{
    return lines::load_input(path, platform::quiet_progress());
}

lines::EditScript compare_version(const lines::LoadedInput& base, const lines::LoadedInput& side)
{
    return compare::edit_script(base, side, platform::quiet_progress());
}

} // namespace driver
