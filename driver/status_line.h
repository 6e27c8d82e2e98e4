// The one-line status message on the console, redrawn in place.
#pragma once

#include <string>

namespace driver {

inline constexpr std::size_t MAX_STATUS_CHARS = 79;

// Shows text as the status line (at most its first 79 characters); the empty
// string clears the line. The same text as shown already writes nothing.
void show_status(const std::string& text);
// The status text held at present (for tests).
const std::string& current_status();

// Nonzero hides the cursor, 0 shows it again.
void set_cursor_hidden(int hidden);

} // namespace driver
