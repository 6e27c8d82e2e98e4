/*
 * Turns raw stream bytes into normalised lines: a table gives each byte a class, tabs become
 * spaces, NUL becomes a space, and trailing blanks are stripped. The bool reader wraps the length
 * reader, so both consume the stream identically.
 */
#include "compare/line_reader.h"

namespace compare {

namespace {

bool is_trailing_blank(unsigned char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

}  // namespace

CharClassTable char_class_table()
{
    CharClassTable table{};
    table['\r'] = LINE_END_CR;
    table['\n'] = LINE_END_LF;
    table['\t'] = TAB_CHAR;
    table[0] = NUL_CHAR;
    return table;
}

int read_normalized_line_length(char* buffer, int buffer_size, platform::Stream& stream,
                                const CharClassTable& classes)
{
    const int limit = buffer_size - 1;
    // From this column on a tab is stored as one raw byte, so expansion cannot run past the
    // buffer.
    const int tab_limit = buffer_size - 9;
    int n = 0;
    bool fetched_end = false;  // the last value fetched was the end of the file
    // A line that fills the buffer stops here with its remainder unread; the next call continues
    // from there as a new line.
    while (n < limit) {
        int c = stream.get();
        if (c == platform::Stream::END) {
            fetched_end = true;
            break;
        }
        uint8_t cls = classes[static_cast<unsigned>(c)];
        if (cls == ORDINARY) {
            buffer[n++] = static_cast<char>(c);
            continue;
        }
        if (cls == LINE_END_CR || cls == LINE_END_LF) {
            int partner = cls == LINE_END_CR ? '\n' : '\r';
            // CR LF and LF CR each make one line end; any other byte belongs to the next line and
            // goes back.
            int next = stream.get();
            if (next == platform::Stream::END)
                fetched_end = true;
            else if (next != partner)
                stream.unget();
            break;
        }
        if (cls == TAB_CHAR) {
            if (n < tab_limit) {
                buffer[n++] = ' ';
                while (n % TAB_WIDTH != 0 && n < tab_limit)
                    buffer[n++] = ' ';
            } else {
                buffer[n++] = '\t';
            }
            continue;
        }
        buffer[n++] = ' ';  // NUL
    }
    while (n > 0 && is_trailing_blank(static_cast<unsigned char>(buffer[n - 1])))
        --n;
    buffer[n] = '\0';
    // An empty result is -1 only if the end was fetched, so a final blank line is dropped while an
    // unterminated "abc" returns 3.
    return fetched_end && n == 0 ? -1 : n;
}

bool read_normalized_line(char* buffer, int16_t buffer_size, platform::Stream& stream,
                          const CharClassTable& classes)
{
    return read_normalized_line_length(buffer, buffer_size, stream, classes) >= 0;
}

}  // namespace compare
