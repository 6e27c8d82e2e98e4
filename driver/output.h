// Where a run's merge goes: outfile, put in place, or standard output.
#pragma once

#include "merge/merge_files.h"
#include "merge/merge_output.h"
#include "platform/progress.h"
#include "platform/stream.h"

#include <optional>
#include <string>

namespace driver {

// A sink onto an output stream; a failed write is the merge's one output
// error, "output failed, disk probably full".
class StreamSink final : public merge::OutputSink {
  public:
    explicit StreamSink(platform::Stream& stream) : stream_(stream) {}
    void write(const char* data, std::size_t n) override;

  private:
    platform::Stream& stream_;
};

struct MergeTarget {
    // Without one, the merged text goes to standard output.
    std::optional<std::string> outfile;
    // outfile is file1 or file2: where merely no new file can be made
    // beside it, it is not written in place (see OutputFile::open_replacing).
    bool outfile_is_input = false;
};

// The merge step of a run: shows "Merging files" (unless the text goes to
// the console), writes the merge to standard output or puts it in place as
// outfile. Throws RunError when the output cannot be created or written.
merge::MergeOutcome merge_to_output(const merge::MergeInputs& inputs, const merge::MergeOptions& options,
                                    const MergeTarget& target, platform::Progress& progress);

} // namespace driver
