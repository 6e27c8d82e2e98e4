// The command line: help requests, -c<n>, -k and up to four file names.
#pragma once

#include "driver/settings.h"

#include <cstdint>
#include <string>

namespace driver {

inline constexpr const char* VERSION_BANNER = "KORVALE version 1.0";
extern const char* const INTRO_BOX;
extern const char* const USAGE_BOX;

// Fills settings as it reads, so that a -k read before an error still
// counts; a help box exits with status 1, a command-line error throws
// RunError.
void parse_command_line(int argc, const char* const* argv, Settings& settings);

// Value of the text after "-c": 0 to 32767 (larger values are held at
// 32767), -1 for an empty text, -2 for a text that is not all digits.
int16_t parse_count(const char* text);

// The box text as written: 0 for the intro box, anything else for usage,
// with the version banner placed in its second line.
std::string help_box_text(int which);
// Writes help_box_text(which) to standard output, byte for byte.
void print_help_box(int which);

} // namespace driver
