// The merge: the three loaded inputs and the two edit scripts, the merged
// text written to outfile or standard output, conflict blocks marked.
#pragma once

#include "lines/edit_script.h"
#include "lines/loaded_input.h"
#include "merge/markers.h"
#include "merge/merge_output.h"
#include "platform/progress.h"
#include "platform/stream.h"

#include <cstdint>
#include <optional>
#include <string>

namespace merge {

struct MergeJob {
    // The inputs as the user named them, for the markers of korvale's style.
    std::string origfile;
    std::string file1;
    std::string file2;
    // Without one, the merged text goes to standard output.
    std::optional<std::string> outfile;
    // outfile is file1 or file2: it is then replaced whole or not at all,
    // never written in place, since a write that failed midway would leave
    // part of the merge where the user's own version was.
    bool outfile_is_input = false;
    // The inputs as read, and the scripts that turn origfile into file1 and
    // file2; they must outlive the merge.
    const lines::LoadedInput* origfile_input = nullptr;
    const lines::LoadedInput* file1_input = nullptr;
    const lines::LoadedInput* file2_input = nullptr;
    const lines::EditScript* script1 = nullptr;
    const lines::EditScript* script2 = nullptr;
    // Changes of the two sides with at most this many unchanged lines
    // between them conflict.
    int16_t conflict_proximity = 0;
    ConflictStyle style;
};

struct MergeOutcome {
    bool conflicts = false; // a conflict block was written
    int conflict_blocks = 0;
};

// A sink onto an output stream; a failed write is the merge's one output
// error, "output failed, disk probably full".
class StreamSink final : public OutputSink {
  public:
    explicit StreamSink(platform::Stream& stream) : stream_(stream) {}
    void write(const char* data, std::size_t n) override;

  private:
    platform::Stream& stream_;
};

// Writes the merged text into sink. Polls for an interruption on every copy;
// throws what the sink throws.
MergeOutcome merge_into(const MergeJob& job, OutputSink& sink);

// The merge stage of a run: shows "Merging files" (unless the text goes to
// the console), writes the merge to standard output or puts it in place as
// outfile. Throws RunError when the output cannot be created or written.
MergeOutcome merge_files(const MergeJob& job, platform::Progress& progress);

} // namespace merge
