/*
 * Loads a version and compares it with the base under one shared line limit, lines::MOST_LINES,
 * showing no progress.
 */
#include "driver/git_stages.h"

#include "compare/edit_script.h"
#include "platform/progress.h"
#include "platform/run_error.h"

namespace driver {

lines::LoadedInput load_version(const std::string& path)
{
    return lines::load_input(path, platform::quiet_progress(), lines::MOST_LINES);
}

lines::EditScript compare_version(const lines::LoadedInput& base, const lines::LoadedInput& side)
{
    compare::CompareOptions options;
    options.max_lines = lines::MOST_LINES;
    options.step_budget = GIT_DRIVER_STEP_BUDGET;
    try {
        return compare::edit_script(base, side, platform::quiet_progress(), options);
    } catch (const compare::SearchBudgetExceeded&) {
        // Rethrown as RunError, the type run_git_merge catches before it hands the file to git
        // merge-file.
        platform::raise_run_error("the comparison needs more than %llu search steps",
                                  static_cast<unsigned long long>(GIT_DRIVER_STEP_BUDGET));
    }
}

} // namespace driver
