// A comparison's result: the changes that turn origfile into the modified
// file, in increasing line order, and the difference file written from them.
#pragma once

#include "lines/loaded_input.h"
#include "platform/stream.h"

#include <string>
#include <vector>

namespace lines {

// origfile lines base_line + 1 .. base_line + deleted are replaced by the
// modified file's lines first_inserted .. first_inserted + inserted - 1.
// Each record's base_line is greater than the previous record's base_line +
// deleted, and no record is empty.
struct EditRecord {
    int base_line = 0;
    int deleted = 0;
    int inserted = 0;
    int first_inserted = 1;
    bool operator==(const EditRecord&) const = default;
};

struct EditScript {
    std::vector<EditRecord> records;
    int origfile_lines = 0; // the end record's base_line
    bool operator==(const EditScript&) const = default;
};

// The difference file's text: each record's header "base,deleted,inserted"
// and its inserted lines in the normalised form, each ended by CR LF, then
// the end record "n,0,0" and the closing line "===".
std::string difference_file_text(const EditScript& script, const LoadedInput& modified);

// Writes that text to diff; throws RunError "output failed, disk probably
// full" when a write fails.
void write_difference_file(platform::Stream& diff, const EditScript& script, const LoadedInput& modified);

// Reads a difference file's text back into a script and the inserted lines
// it holds (first_inserted counts those lines from 1, in file order). False
// for text that is no difference file as written above.
bool parse_difference_file(const std::string& text, EditScript& script, std::vector<std::string>& inserted);

} // namespace lines
