/*
 * Carries a merge's bytes through a StreamSink into an output file or standard output. The output
 * is opened before the merge starts, and the outcome is returned only once commit or close has
 * succeeded. Each failure on the way leaves as a RunError.
 */
#include "driver/output.h"

#include "platform/console.h"
#include "platform/output_file.h"
#include "platform/run_error.h"

namespace driver {

void StreamSink::write(const char* data, std::size_t n)
{
    if (!stream_.write(data, n))
        platform::raise_run_error("output failed, disk probably full");
}

merge::MergeOutcome merge_to_output(const merge::MergeInputs& inputs, const merge::MergeOptions& options,
                                    const MergeTarget& target, platform::Progress& progress)
{
    // False only when the merged text itself goes to the console, where status text would mix with
    // it.
    const bool show = target.outfile || !platform::stdout_is_char_device();
    if (show)
        progress.show_status("Merging files");

    // Both outlive the sink, which keeps only a reference to the chosen stream.
    platform::OutputFile file;
    platform::Stream standard_output;
    platform::Stream* stream = &standard_output;
    if (target.outfile) {
        const bool opened =
            target.outfile_is_input ? file.open_replacing(*target.outfile) : file.open(*target.outfile);
        if (!opened)
            platform::raise_run_error("couldn't create output file %s", target.outfile->c_str());
        stream = &file.stream();
    } else {
        standard_output.attach_stdout();
    }
    StreamSink sink(*stream);
    const merge::MergeOutcome outcome = merge::merge(inputs, options, sink, progress);
    const bool written = target.outfile ? file.commit() : standard_output.close();
    // Tested before the general failure, so that a refused file is not reported as a full disk.
    if (!written && target.outfile && file.refused())
        platform::raise_run_error("couldn't create output file %s", target.outfile->c_str());
    if (!written)
        platform::raise_run_error("output failed, disk probably full");
    if (show)
        progress.show_status("");
    return outcome;
}

} // namespace driver
