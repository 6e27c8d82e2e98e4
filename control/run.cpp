#include "control/run.h"

#include "compare/compare_files.h"
#include "control/command_line.h"
#include "control/error_exit.h"
#include "control/settings.h"
#include "merge/merge_files.h"
#include "platform/interrupt.h"
#include "platform/stream.h"

#include <cstdlib>
#include <sys/stat.h>

namespace control {

namespace {

// The merge reads origfile while it writes the output; creating an output
// that is origfile (under any name or link) would empty the original first.
void refuse_output_over_origfile()
{
    const FileSlots& files = g_settings.files;
    if (!files.has_outfile())
        return;
    struct stat orig, out;
    if (stat(platform::host_path(files.names[ORIGFILE]).c_str(), &orig) != 0)
        return;
    if (stat(platform::host_path(files.names[OUTFILE]).c_str(), &out) != 0)
        return;
    if (orig.st_dev == out.st_dev && orig.st_ino == out.st_ino)
        fatal_error("output file %s is the same file as origfile", files.names[OUTFILE].c_str());
}

} // namespace

void run_korvale(int argc, const char* const* argv)
{
    install_break_handler();
    parse_command_line(argc, argv);
    refuse_output_over_origfile();
    const FileSlots& files = g_settings.files;
    compare::compare_files(files.names[ORIGFILE], files.names[FILE1], DIFF_FILE_1);
    compare::compare_files(files.names[ORIGFILE], files.names[FILE2], DIFF_FILE_2);
    merge::merge_files();
    platform::poll_break();
    if (g_settings.conflicts)
        fatal_error("some changes conflict; search for \"<<<\" in the output file");
    std::exit(0);
}

} // namespace control
