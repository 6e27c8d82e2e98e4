// Reading an input whole, with one open and reads to its end.
#pragma once

#include "platform/file_bytes.h"

#include <cstddef>
#include <string>

namespace platform {

enum class WholeFile {
    ok,
    open_failed, // missing, unreadable, a directory or socket, a FIFO read already
    too_large,   // more than max_bytes
    changed,     // the file changed while it was read
    no_memory,
};

// Opens the file at path (through host_path) and reads it to its end into
// bytes. A regular file larger than max_bytes is refused before it is read;
// a pipe or device is read until it ends or passes max_bytes, and so is a
// regular file whose size is 0 (the files of /proc and /sys have bytes all
// the same). A regular file whose identity, size, modification or change
// time differs after the read from before it changed under the read; one
// changed within the last tick of the clock is read once that tick has
// passed, so that a change during the read changes its time (unless the
// file system stamps such a change apart by itself). A FIFO (a shell's <(...) or a
// named pipe) can be read only once: the same one named again is refused.
// A read interrupted by a signal polls the break and goes on.
WholeFile read_whole_file(const std::string& path, std::size_t max_bytes, FileBytes& bytes);

} // namespace platform
