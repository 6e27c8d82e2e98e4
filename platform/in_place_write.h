// Writing a file's new text over its old one, the file kept as it is
// (its links, its owner, its attributes), and the old text back on failure.
#pragma once

#include <string_view>

namespace platform {

// Makes the file open for reading and writing at fd hold text and nothing
// else. Room for the whole text is made sure of before a byte of the old
// text is overwritten (the file-size limit, and the blocks reserved where
// the file system can reserve them, else the part past the old end written
// first); the old bytes that the text covers are read aside first. On any
// failure the old bytes are put back and the file cut to its old size, so
// that it holds what it held; false then, with errno saying why. The caller
// keeps signals from ending the process during the call.
bool write_in_place(int fd, std::string_view text);

} // namespace platform
