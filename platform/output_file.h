// The merge's output file: an existing one keeps its old bytes until the
// new text is complete, and after that changes in nothing but its bytes.
//
// The text is first written where the outfile cannot see it. Where the
// outfile is a regular file with one link whose attributes a new file can
// be given (owner and group, permission and set-id bits, ACLs and other
// extended attributes), that is a new file in its directory, unnamed where
// the file system allows, renamed over it once complete. Otherwise (more
// than one link, attributes a new file cannot have, a rename the host
// refuses, no room for a new file) the text is held in memory and written
// over the outfile in place: room for it made sure of first, the old bytes
// kept aside and put back on any failure. A symbolic link stays a link and
// the file it leads to is the outfile; a loop or a chain of more than 40
// links is refused. A name for a descriptor the process already has
// (/dev/stdout, /dev/fd/N, ...) is written through that descriptor, and a
// character device or FIFO is written directly.
#pragma once

#include "platform/stream.h"

#include <string>
#include <sys/stat.h>

namespace platform {

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile(); // removes a new file that was not put in place
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Prepares the output for path; false (errno saying why, nothing
    // changed) when it cannot be written by the rules above.
    bool open(const std::string& path);
    // As open, for an outfile that is one of the inputs: where merely no
    // new file can be made beside it, false and nothing changed, since a
    // run killed outright (kill -9) in the middle of a write in place
    // would leave part of the merge where the user's own version was, with
    // no copy of it anywhere. Where its identity asks for a write in place
    // (other links, attributes a new file cannot have, a mount of its own),
    // it is written in place as by open.
    bool open_replacing(const std::string& path);
    Stream& stream() { return stream_; }
    // Writes out what is buffered and puts the text in place; false when
    // that fails, the outfile then as it was. Once it is true the run has
    // written its output, and a signal no longer ends it as a failure.
    bool commit();
    // True while the output goes to a new file beside the one it replaces.
    bool replacing() const { return mode_ == Mode::replace; }
    // After a commit that failed: true when the outfile could not be
    // replaced by the rules above (a rename the host refused where no write
    // in place is allowed), rather than for want of room.
    bool refused() const { return refused_; }

  private:
    enum class Mode { none, direct, replace, in_place };

    bool open_output(const std::string& path, bool in_place_allowed);
    bool open_regular(const std::string& target, bool in_place_allowed);
    bool start_new_file(bool& lacks_attributes);
    bool start_in_place();
    enum class Placed { done, failed, not_renamed };
    Placed commit_replace();
    bool commit_in_place();
    bool put_in_place();
    void drop_new_file();

    Stream stream_;
    Mode mode_ = Mode::none;
    bool refused_ = false;
    bool exists_ = false;
    bool unnamed_ = false;
    struct stat old_ = {};
    std::string dir_;  // the outfile's directory
    std::string name_; // the outfile's last part
    int dir_fd_ = -1;  // the outfile's directory
    int old_fd_ = -1;  // the outfile, for its attributes and a write in place
    bool old_writable_ = false;
    int text_fd_ = -1;      // the new file, or the text held in memory
    std::string temp_name_; // the new file's name in dir_, while it has one
};

// Removes the new file of the output being written, if any (the error exit).
void discard_pending_output();

} // namespace platform
