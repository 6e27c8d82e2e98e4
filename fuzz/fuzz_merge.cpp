// The merge stage on an arbitrary origfile and two arbitrary difference
// files. Input: one byte for the conflict proximity (its low four bits, or
// the largest proximity for 0xff), then origfile, file 1's difference file
// and file 2's, separated by PART_SEPARATOR.
//
// Every run must end, by itself or through the error exit with one of the
// difference reader's messages; never by a signal, a sanitizer report or
// its alarm. Whatever the outcome, origfile is left as it was and both
// difference files are gone.
#include "child_run.h"

#include "compare/line_table.h"
#include "driver/error_exit.h"
#include "driver/settings.h"
#include "merge/merge_files.h"
#include "platform/run_error.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using fuzzsupport::error_line;

const int CONFLICTS_WRITTEN = 3; // the child's status for a merge that wrote a block
const unsigned ALARM_SECONDS = 5;

const std::vector<std::string> READER_ERRORS = {
    error_line("format error in difference file"),
    error_line("unexpected end of file reading difference file"),
};

int16_t proximity_of(uint8_t byte)
{
    return byte == 0xff ? driver::MAX_CONFLICT_PROXIMITY : static_cast<int16_t>(byte & 0x0f);
}

int merge_stage_body(int64_t proximity)
{
    // origfile cut into lines as a comparison of it would count them.
    const compare::LoadedFile origfile =
        compare::load_line_table("o", compare::char_class_table(), platform::quiet_progress());
    merge::MergeJob job;
    job.origfile = "o";
    job.file1 = "1";
    job.file2 = "2";
    job.outfile = "out";
    job.diff_file_1 = driver::DIFF_FILE_1;
    job.diff_file_2 = driver::DIFF_FILE_2;
    job.conflict_proximity = static_cast<int16_t>(proximity);
    job.origfile_line_ends = origfile.ends;
    return merge::merge_files(job, platform::quiet_progress()).conflicts ? CONFLICTS_WRITTEN : 0;
}

// A failed stage ends the child through the program's own error exit.
int merge_stage(int64_t proximity)
{
    try {
        return merge_stage_body(proximity);
    } catch (const platform::RunError& error) {
        driver::error_exit(error.message(), false);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::enter_private_directory("korvale-fuzz-merge");
    fuzzsupport::start_stage_server(merge_stage);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int16_t proximity = proximity_of(data[0]);
    const std::vector<std::string> parts = fuzzsupport::split_input(data + 1, size - 1, 3);
    fuzzsupport::write_file("o", parts[0]);
    fuzzsupport::write_file(driver::DIFF_FILE_1, parts[1]);
    fuzzsupport::write_file(driver::DIFF_FILE_2, parts[2]);

    // Each pass of the merge reads at least one record and writes at most
    // about three times origfile, so the output stays far below this.
    const uint64_t output_limit = (64u << 20) + 2 * size;
    const fuzzsupport::ChildOutcome outcome = fuzzsupport::run_stage(proximity, ALARM_SECONDS, output_limit);

    fuzzsupport::expect_normal_end(outcome, {0, CONFLICTS_WRITTEN}, READER_ERRORS);
    if (fuzzsupport::read_file("o") != parts[0])
        fuzzsupport::fail("origfile was changed", outcome);
    if (fuzzsupport::file_exists(driver::DIFF_FILE_1) || fuzzsupport::file_exists(driver::DIFF_FILE_2))
        fuzzsupport::fail("a difference file was left behind", outcome);
    return 0;
}
