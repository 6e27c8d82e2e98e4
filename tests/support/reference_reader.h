// The normalising reader's rules read one byte at a time, plainly, over a
// stream, for checking the program's reader, its loader's cut of bytes in
// memory and anything built on their lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace comparetest {

// One byte at a time, straight from the rules: line ends with their partner
// byte, tabs to stops of 8 below column 1992, NUL as space, the 2000-character
// limit, the trailing strip, and no line for an empty end of file. Source
// reads like platform::Stream: get() (END at the end) and unget(), as
// ByteStream below does.
template <typename Source> bool reference_line(Source& in, std::string& line)
{
    line.clear();
    bool fetched_end = false;
    while (line.size() < 2000) {
        int c = in.get();
        if (c == Source::END) {
            fetched_end = true;
            break;
        }
        if (c == '\r' || c == '\n') {
            int next = in.get();
            if (next == Source::END)
                fetched_end = true;
            else if (next != (c == '\r' ? '\n' : '\r'))
                in.unget();
            break;
        }
        if (c == '\t') {
            if (line.size() < 1992) {
                do
                    line += ' ';
                while (line.size() % 8 != 0 && line.size() < 1992);
            } else {
                line += '\t';
            }
        } else {
            line += c == 0 ? ' ' : static_cast<char>(c);
        }
    }
    while (!line.empty() && std::string(" \t\n\v\f\r").find(line.back()) != std::string::npos)
        line.pop_back();
    return !(fetched_end && line.empty());
}

// A stream of bytes in memory; at is the offset of the next byte.
struct ByteStream {
    static constexpr int END = -1;
    std::string_view bytes;
    std::size_t at = 0;
    int get() { return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : END; }
    void unget()
    {
        if (at > 0)
            --at;
    }
};

} // namespace comparetest
