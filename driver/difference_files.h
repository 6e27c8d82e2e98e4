// The difference files of a run: made anew, and written from an edit script.
#pragma once

#include "lines/edit_script.h"
#include "lines/loaded_input.h"
#include "platform/stream.h"

#include <memory>
#include <string>

namespace driver {

// Creates the difference file at path anew: an entry of that name (a file
// left by an earlier run, or a link) is removed, never written through.
// Throws RunError "couldn't create difference file <path>".
std::unique_ptr<platform::Stream> create_difference_file(const std::string& path);

// The difference file's text: each record's header "base,deleted,inserted"
// and its inserted lines in the normalised form, each ended by CR LF, then
// the end record "n,0,0" and the closing line "===".
std::string difference_file_text(const lines::EditScript& script, const lines::LoadedInput& modified);

// Writes that text to diff; throws RunError "output failed, disk probably
// full" when a write fails.
void write_difference_file(platform::Stream& diff, const lines::EditScript& script,
                           const lines::LoadedInput& modified);

} // namespace driver
