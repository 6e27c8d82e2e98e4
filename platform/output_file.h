// The merge's output file, replaced whole or not at all.
//
// The merged text goes to a new file in the directory of the file it
// replaces and is renamed over it once it is complete, so that a run that
// fails (a full disk, a file-size limit, an interruption) leaves an existing
// outfile as it was, which matters most when outfile is one of the inputs.
// A symbolic link stays a link: its target is the file replaced. Where no
// file can be created in that directory, or outfile is not a regular file (a
// device, a FIFO), the output is written into outfile directly, unless the
// caller asks for the file to be replaced whole or not at all.
#pragma once

#include "platform/stream.h"

#include <string>

namespace platform {

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile(); // removes a new file that was not put in place
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Prepares the output for path; false when it cannot be created.
    bool open(const std::string& path);
    // As open, but a regular file (or a name for a new one) is never written
    // in place: where no new file can be made beside it, false, with errno
    // saying why, and the file untouched. A write in place that failed
    // midway would leave part of the new text where the old one was. A
    // device or FIFO is still written directly, as it holds no text that a
    // failed write could destroy.
    bool open_replacing(const std::string& path);
    Stream& stream() { return stream_; }
    // Writes out what is buffered and puts the new file in place; false when
    // that fails (the new file is then removed).
    bool commit();
    // True while the output goes to a new file beside the one it replaces.
    bool replacing() const { return !temp_path_.empty(); }

  private:
    bool open_output(const std::string& path, bool in_place_allowed);

    Stream stream_;
    std::string temp_path_; // the new file, until it is renamed
    std::string target_;    // the file it replaces
};

// Removes the new file of the output being written, if any (the error exit).
void discard_pending_output();

} // namespace platform
