// The merge stage on an arbitrary origfile and two arbitrary difference
// files. Input: one byte for the conflict proximity (its low four bits, or
// the largest proximity for 0xff), then origfile, file 1's difference file
// and file 2's, separated by PART_SEPARATOR.
//
// Every run must end, by itself or with a run error carrying one of the
// difference reader's messages; never by a signal, a sanitizer report, a
// leak or libFuzzer's -timeout. Whatever the outcome, origfile is left as it
// was and both difference files are gone. The merge runs in this process;
// with KORVALE_FUZZ_CHECK_CHILD=1 each input also runs in a forked child
// through the program's error exit, which must end the same way and leave
// the same files.
#include "child_run.h"

#include "compare/line_table.h"
#include "driver/settings.h"
#include "merge/merge_files.h"

#include <csignal>
#include <cstdint>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

const int CONFLICTS_WRITTEN = 3; // the child's status for a merge that wrote a block
const unsigned ALARM_SECONDS = 5;

const std::vector<std::string> READER_ERRORS = {
    "format error in difference file",
    "unexpected end of file reading difference file",
};

// Each pass of the merge reads at least one record and writes at most about
// three times origfile, so the output stays far below this; a write past it
// fails, and its message is not one the verdict allows.
const rlim_t OUTPUT_LIMIT = 64u << 20;

int16_t proximity_of(uint8_t byte)
{
    return byte == 0xff ? driver::MAX_CONFLICT_PROXIMITY : static_cast<int16_t>(byte & 0x0f);
}

int merge_stage(int64_t proximity)
{
    // origfile cut into lines as a comparison of it would count them.
    const compare::LoadedFile origfile =
        compare::load_line_table("o", lines::char_class_table(), platform::quiet_progress());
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

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::enter_private_directory("korvale-fuzz-merge");
    struct rlimit limit = {OUTPUT_LIMIT, OUTPUT_LIMIT};
    std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit);
    if (fuzzsupport::check_against_child())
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

    const fuzzsupport::StageOutcome outcome = fuzzsupport::run_in_process(merge_stage, proximity);
    fuzzsupport::expect_normal_end(outcome, {0, CONFLICTS_WRITTEN}, READER_ERRORS);
    if (fuzzsupport::read_file("o") != parts[0])
        fuzzsupport::fail("origfile was changed", outcome);
    if (fuzzsupport::file_exists(driver::DIFF_FILE_1) || fuzzsupport::file_exists(driver::DIFF_FILE_2))
        fuzzsupport::fail("a difference file was left behind", outcome);

    if (fuzzsupport::check_against_child()) {
        const fuzzsupport::Files here =
            fuzzsupport::snapshot({"o", "out", driver::DIFF_FILE_1, driver::DIFF_FILE_2});
        std::remove("out");
        fuzzsupport::write_file(driver::DIFF_FILE_1, parts[1]);
        fuzzsupport::write_file(driver::DIFF_FILE_2, parts[2]);
        fuzzsupport::expect_same_in_child(outcome, here,
                                          fuzzsupport::run_stage(proximity, ALARM_SECONDS, OUTPUT_LIMIT));
    }
    std::remove("out");
    return 0;
}
