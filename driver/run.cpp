#include "driver/run.h"

#include "driver/command_line.h"
#include "driver/compare_ahead.h"
#include "driver/comparison.h"
#include "driver/difference_files.h"
#include "driver/error_exit.h"
#include "driver/output.h"
#include "driver/run_wait.h"
#include "driver/settings.h"
#include "driver/status_line.h"
#include "lines/loaded_input.h"
#include "merge/merge_files.h"
#include "platform/dir_search.h"
#include "platform/interrupt.h"
#include "platform/progress.h"
#include "platform/run_error.h"

#include <cstdlib>

namespace driver {

namespace {

// What the stages see of the run: their steps on the status line, and a
// pending interruption acted on at every poll. The search's polls also let
// a comparison ahead left waiting start once the run's own search has
// proved costly.
class RunProgress final : public platform::Progress {
  public:
    void show_status(const std::string& text) override { driver::show_status(text); }
    void poll() override { platform::poll_break(); }
    bool stopping() const override { return platform::break_pending(); }
    void search_poll() override
    {
        platform::poll_break();
        if (waiting_)
            waiting_->search_polled();
    }
    void start_on_costly_search(CompareAhead* waiting) { waiting_ = waiting; }

  private:
    CompareAhead* waiting_ = nullptr;
};

// An output that is origfile (under any name or link) would replace the
// original.
void refuse_output_over_origfile(const FileSlots& files)
{
    if (files.has_outfile() && platform::same_file(files.names[ORIGFILE], files.names[OUTFILE]))
        platform::raise_run_error("output file %s is the same file as origfile",
                                  files.names[OUTFILE].c_str());
}

// With no outfile the merge is written to standard output. When that is
// origfile itself (`1<>origfile` writes over it, `>>origfile` adds to it),
// the original would be destroyed; like an outfile over origfile, it is
// refused before any difference file is made.
void refuse_stdout_over_origfile(const FileSlots& files)
{
    if (!files.has_outfile() && platform::stdout_is_same_file(files.names[ORIGFILE]))
        platform::raise_run_error("standard output is the same file as origfile");
}

// The difference files have fixed names in the current directory. When one
// of the inputs is such a file, creating the difference file would replace
// the input before it is read, and the error exit would then delete it; when
// standard output is such a file (`> KORVALE1.@@@`), the merge would go to a
// file that no longer has a name. So the run stops before either can
// happen, and deletes nothing.
void refuse_difference_file_over_input(Settings& settings)
{
    const FileSlots& files = settings.files;
    for (const char* diff : {DIFF_FILE_1, DIFF_FILE_2}) {
        bool taken = !files.has_outfile() && platform::stdout_is_same_file(diff);
        for (int slot : {ORIGFILE, FILE1, FILE2})
            taken = taken || platform::same_file(diff, files.names[slot]);
        if (taken) {
            settings.set_keep_diff_files(true);
            platform::raise_run_error("couldn't create difference file %s", diff);
        }
    }
}

merge::MergeInputs merge_inputs(const FileSlots& files, const lines::LoadedInput& origfile,
                                const Comparison& first, const Comparison& second)
{
    merge::MergeInputs inputs;
    inputs.origfile = files.names[ORIGFILE];
    inputs.file1 = files.names[FILE1];
    inputs.file2 = files.names[FILE2];
    inputs.origfile_input = &origfile;
    inputs.file1_input = &first.modified;
    inputs.file2_input = &second.modified;
    inputs.script1 = &first.script;
    inputs.script2 = &second.script;
    return inputs;
}

MergeTarget merge_target(const FileSlots& files)
{
    MergeTarget target;
    if (files.has_outfile()) {
        target.outfile = files.names[OUTFILE];
        target.outfile_is_input = platform::same_file(files.names[FILE1], files.names[OUTFILE]) ||
                                  platform::same_file(files.names[FILE2], files.names[OUTFILE]);
    }
    return target;
}

// An output that is one of the difference files would be deleted with them
// at the end of the run.
void refuse_output_over_difference_file(const FileSlots& files)
{
    if (!files.has_outfile())
        return;
    const std::string& outfile = files.names[OUTFILE];
    if (platform::same_file(outfile, DIFF_FILE_1) || platform::same_file(outfile, DIFF_FILE_2))
        platform::raise_run_error("couldn't create output file %s", outfile.c_str());
}

// Both comparisons and the merge. Each input is read once: origfile after
// the first difference file is made, each side by its comparison (the
// second may be read and searched ahead on a worker meanwhile); the merge
// then writes from those bytes.
merge::MergeOutcome merge_run(const Settings& settings, RunProgress& progress)
{
    const FileSlots& files = settings.files;
    std::unique_ptr<platform::Stream> diff1 = create_difference_file(DIFF_FILE_1);
    const lines::LoadedInput origfile = lines::load_input(files.names[ORIGFILE], progress);
    CompareAhead ahead(origfile, files.names[FILE2], progress);
    progress.start_on_costly_search(&ahead);
    const Comparison first = compare_side(origfile, files.names[FILE1], std::move(diff1), progress);
    progress.start_on_costly_search(nullptr);
    const Comparison second =
        compare_side(origfile, files.names[FILE2], create_difference_file(DIFF_FILE_2), progress, &ahead);
    refuse_output_over_difference_file(files);
    merge::MergeOptions options;
    options.conflict_proximity = settings.conflict_proximity;
    const merge::MergeOutcome outcome =
        merge_to_output(merge_inputs(files, origfile, first, second), options, merge_target(files), progress);
    if (!settings.keep_diff_files) {
        platform::delete_file(DIFF_FILE_1);
        platform::delete_file(DIFF_FILE_2);
    }
    return outcome;
}

} // namespace

void run_korvale(int argc, const char* const* argv)
{
    install_break_handler();
    Settings settings;
    merge::MergeOutcome outcome;
    try {
        parse_command_line(argc, argv, settings);
        wait_for_other_run();
        refuse_output_over_origfile(settings.files);
        refuse_stdout_over_origfile(settings.files);
        refuse_difference_file_over_input(settings);
        RunProgress progress;
        outcome = merge_run(settings, progress);
    } catch (const platform::RunError& error) {
        error_exit(error.message(), settings.keep_diff_files);
    }
    platform::poll_break();
    if (outcome.conflicts)
        error_exit("some changes conflict; search for \"<<<\" in the output file", settings.keep_diff_files);
    std::exit(0);
}

} // namespace driver
