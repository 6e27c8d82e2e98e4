// The command line: help requests, -c<n>, -k and up to four file names.
#pragma once

#include "driver/settings.h"

#include <cstdint>
#include <optional>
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
// 32767); none for an empty text or one that is not all digits.
std::optional<int16_t> parse_count(const char* text);

// The two help boxes: the one a bare korvale shows, and the usage.
enum class HelpBox { intro, usage };

// The box text as written, with the version banner placed in its second
// line.
std::string help_box_text(HelpBox box);
// Writes help_box_text(box) to standard output, byte for byte; false when
// it could not be written.
bool print_help_box(HelpBox box);

} // namespace driver
