/*
 * Formats the message in two passes, one to measure it and one to write it, then throws it as
 * RunError.
 */
#include "platform/run_error.h"

#include <cstdarg>
#include <cstdio>

namespace platform {

void raise_run_error(const char* format, ...)
{
    std::string message;
    if (format && *format) {
        va_list args;
        va_start(args, format);
        va_list again;
        // The measuring pass uses up args, so the writing pass needs its own copy.
        va_copy(again, args);
        const int length = std::vsnprintf(nullptr, 0, format, args);
        va_end(args);
        if (length > 0) {
            message.assign(static_cast<std::size_t>(length), '\0');
            std::vsnprintf(message.data(), message.size() + 1, format, again);
        }
        va_end(again);
    }
    throw RunError(message);
}

} // namespace platform
