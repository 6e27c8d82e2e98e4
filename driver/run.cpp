#include "driver/run.h"

#include "compare/background.h"
#include "compare/compare_files.h"
#include "driver/command_line.h"
#include "driver/error_exit.h"
#include "driver/settings.h"
#include "driver/status_line.h"
#include "merge/merge_files.h"
#include "platform/dir_search.h"
#include "platform/interrupt.h"
#include "platform/run_error.h"
#include "platform/run_lock.h"
#include "platform/stream.h"

#include <cstdlib>

namespace driver {

namespace {

// The merge reads origfile while it writes the output; creating an output
// that is origfile (under any name or link) would empty the original first.
void refuse_output_over_origfile()
{
    const FileSlots& files = g_settings.files;
    if (files.has_outfile() && platform::same_file(files.names[ORIGFILE], files.names[OUTFILE]))
        platform::fatal_error("output file %s is the same file as origfile", files.names[OUTFILE].c_str());
}

// The difference files have fixed names in the current directory. When one
// of the inputs is such a file, creating the difference file would empty the
// input before it is read, and the error exit would then delete it; so the
// run stops before either can happen, and deletes nothing.
void refuse_difference_file_over_input()
{
    const FileSlots& files = g_settings.files;
    for (const char* diff : {DIFF_FILE_1, DIFF_FILE_2}) {
        for (int slot : {ORIGFILE, FILE1, FILE2}) {
            if (platform::same_file(diff, files.names[slot])) {
                set_keep_diff_files(true);
                platform::fatal_error("couldn't create difference file %s", diff);
            }
        }
    }
}

// A run that starts while another one works in the same directory waits for
// it, since both would use the same difference files.
void wait_for_other_run()
{
    if (platform::try_lock_run_directory() != platform::RunLock::BUSY)
        return;
    show_status("Waiting for another run in this directory to finish");
    platform::wait_for_run_directory();
    show_status("");
}

} // namespace

void run_korvale(int argc, const char* const* argv)
{
    install_break_handler();
    try {
        parse_command_line(argc, argv);
        wait_for_other_run();
        refuse_output_over_origfile();
        refuse_difference_file_over_input();
        const FileSlots& files = g_settings.files;
        compare::start_background_comparison(files.names[ORIGFILE], files.names[FILE2]);
        compare::compare_files(files.names[ORIGFILE], files.names[FILE1], DIFF_FILE_1);
        compare::compare_files(files.names[ORIGFILE], files.names[FILE2], DIFF_FILE_2);
        merge::merge_files();
    } catch (const platform::RunError& error) {
        error_exit(error.message(), g_settings.keep_diff_files);
    }
    platform::poll_break();
    if (g_settings.conflicts)
        error_exit("some changes conflict; search for \"<<<\" in the output file",
                   g_settings.keep_diff_files);
    std::exit(0);
}

} // namespace driver
