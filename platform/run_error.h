// The one way a stage of a run reports failure.
//
// A stage that cannot go on throws RunError with the message the user is to
// see; it prints nothing and ends nothing. Only the program's top level
// catches it and performs the error exit (the message, the difference files
// removed unless kept, the output flushed, status 1), so every stage can be
// run and tested in-process.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

class RunError : public std::runtime_error {
  public:
    // An empty message is an error exit that prints nothing.
    explicit RunError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// Raises the run error: throws RunError with the printf-formatted message. The message is held
// whole, however long a file name in it is; an absent or empty format gives
// an empty message.
[[noreturn]] void raise_run_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace platform
