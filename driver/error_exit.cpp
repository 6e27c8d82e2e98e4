#include "driver/error_exit.h"

#include "driver/settings.h"
#include "driver/status_line.h"
#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/interrupt.h"
#include "platform/output_file.h"
#include "platform/run_lock.h"
#include "platform/stream.h"

#include <cstdlib>
#include <string>

namespace driver {

namespace {

const char* const DIFF_FILES[2] = {DIFF_FILE_1, DIFF_FILE_2};
bool g_breaking = false;

void delete_diff_files(bool keep)
{
    if (keep)
        return;
    // While another run in this directory holds the lock, the files under
    // these names are that run's, not this one's.
    if (platform::try_lock_run_directory() == platform::RunLock::BUSY)
        return;
    platform::delete_file(DIFF_FILE_1);
    platform::delete_file(DIFF_FILE_2);
}

} // namespace

void error_exit(const std::string& message, bool keep_diff_files)
{
    show_status("");
    if (!message.empty())
        platform::console_write("\r\nKORVALE error: " + message + ".\r\n\a");
    delete_diff_files(keep_diff_files);
    // An output written directly (standard output, a device) keeps what was
    // written so far. After a break a full pipe must not hold the exit up.
    platform::Stream::flush_all_writers(g_breaking);
    // A new file that was to replace outfile is removed: outfile stays as
    // it was.
    platform::discard_pending_output();
    std::_Exit(1);
}

void on_break()
{
    g_breaking = true;
    error_exit("", platform::break_keep_files());
}

void install_break_handler()
{
    platform::install_break_signals(on_break, DIFF_FILES, 2, platform::run_directory_owned);
}

} // namespace driver
