/*
 * Runs one comparison from reading the modified file to closing its difference file, using
 * whatever the comparison ahead can hand over and doing the rest itself. The overload taking two
 * paths prepares the stream and origfile, then goes through the same steps.
 */
#include "driver/comparison.h"

#include "compare/edit_script.h"
#include "driver/difference_files.h"
#include "platform/run_error.h"

namespace driver {

Comparison compare_side(const lines::LoadedInput& origfile, const std::string& modified,
                        std::unique_ptr<platform::Stream> diff, platform::Progress& progress,
                        CompareAhead* ahead)
{
    Comparison result;
    // origfile was loaded once for the whole run; each comparison shows its
    // reading all the same (after the load itself the same text draws
    // nothing).
    progress.show_status("Reading file " + origfile.path);
    // take may also throw here the read error the worker met, in the place where load_input would
    // have thrown it.
    const CompareAhead::Taken taken =
        ahead ? ahead->take(result.modified, result.script, progress) : CompareAhead::Taken::nothing;
    if (taken == CompareAhead::Taken::nothing)
        result.modified = lines::load_input(modified, progress);

    progress.show_status("");
    progress.show_status("Comparing files " + origfile.path + " and " + modified);
    // With Taken::input the file is already loaded and just the search is left to do.
    if (taken != CompareAhead::Taken::input_and_script)
        result.script = compare::edit_script(origfile, result.modified, progress);
    progress.show_status("");

    write_difference_file(*diff, result.script, result.modified);
    if (!diff->close())
        platform::raise_run_error("output failed, disk probably full");
    return result;
}

void compare_side(const std::string& origfile, const std::string& modified, const std::string& diff_path,
                  platform::Progress& progress)
{
    // The difference file is created before origfile is read, so a failure to create it is
    // reported first.
    std::unique_ptr<platform::Stream> diff = create_difference_file(diff_path);
    const lines::LoadedInput orig = lines::load_input(origfile, progress);
    compare_side(orig, modified, std::move(diff), progress);
}

} // namespace driver
