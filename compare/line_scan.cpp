/*
 * Computes a normalised line's length and hash directly from the stream's buffer. make_scan_table
 * turns the reader's classes into scan classes, and scan_line_hash steps four hash lanes by
 * column, taking a snapshot after each character that survives the trailing strip. The stream's
 * position is held in a local and written back before a refill and at the end.
 */
#include "compare/line_scan.h"

namespace compare {

namespace {

// SCAN_MARK must stay 0: the four-byte loop ORs classes together and takes a zero result to mean
// all four are marks.
enum ScanClass : uint8_t { SCAN_MARK = 0, SCAN_BLANK, SCAN_CR, SCAN_LF, SCAN_TAB, SCAN_NUL };

constexpr int LINE_LIMIT = MAX_LINE_CHARS;          // characters stored at most
constexpr int TAB_LIMIT = LINE_BUFFER_BYTES - 9;    // tabs expand below this column

// Lane 0 goes in the low byte, the same layout hash_bytes returns.
inline uint32_t pack(const uint8_t h[4])
{
    return static_cast<uint32_t>(h[0]) | static_cast<uint32_t>(h[1]) << 8 |
           static_cast<uint32_t>(h[2]) << 16 | static_cast<uint32_t>(h[3]) << 24;
}

}  // namespace

ScanTable make_scan_table(const CharClassTable& classes)
{
    ScanTable t;
    for (int c = 0; c < 256; ++c) {
        switch (classes[static_cast<std::size_t>(c)]) {
        case LINE_END_CR: t.cls[static_cast<std::size_t>(c)] = SCAN_CR; break;
        case LINE_END_LF: t.cls[static_cast<std::size_t>(c)] = SCAN_LF; break;
        case TAB_CHAR: t.cls[static_cast<std::size_t>(c)] = SCAN_TAB; break;
        case NUL_CHAR: t.cls[static_cast<std::size_t>(c)] = SCAN_NUL; break;
        default:
            t.cls[static_cast<std::size_t>(c)] = (c == ' ' || c == 11 || c == 12) ? SCAN_BLANK : SCAN_MARK;
        }
    }
    return t;
}

int scan_line_hash(platform::Stream& stream, const ScanTable& table, LineHash& hash)
{
    const uint8_t* T = HASH_PERMUTATION.data();
    const uint8_t* cls = table.cls.data();
    const uint8_t* buf = reinterpret_cast<const uint8_t*>(stream.data());
    std::size_t pos = stream.pos();
    std::size_t lim = stream.limit();
    // A refill may change the buffer, position and limit, so all three are read again; the stream
    // must first learn how far the scan got.
    auto refill = [&]() {
        stream.set_pos(pos);
        const bool more = stream.refill();
        buf = reinterpret_cast<const uint8_t*>(stream.data());
        pos = stream.pos();
        lim = stream.limit();
        return more;
    };

    uint8_t h[4] = {0, 0, 0, 0};
    // A table step is not undone when blanks are stripped, so the hash is saved instead. For "ab"
    // followed by two spaces, n reaches 4 but kept stays 2, and the saved hash has lanes 2 and 3
    // still 0.
    uint32_t kept_hash = 0;  // the hash up to the last character the strip keeps
    int kept = 0;
    int n = 0;
    bool fetched_end = false;
    for (;;) {
        // Four characters at a time while they fall on whole lane groups and
        // none of them needs more than a hash step.
        while ((n & 3) == 0 && n + 4 <= LINE_LIMIT && pos + 4 <= lim) {
            const uint8_t c0 = buf[pos], c1 = buf[pos + 1], c2 = buf[pos + 2], c3 = buf[pos + 3];
            // Nothing has been consumed yet, so the switch below can take the same bytes one by
            // one.
            if ((cls[c0] | cls[c1] | cls[c2] | cls[c3]) != SCAN_MARK)
                break;
            h[0] = T[h[0] ^ c0];
            h[1] = T[h[1] ^ c1];
            h[2] = T[h[2] ^ c2];
            h[3] = T[h[3] ^ c3];
            pos += 4;
            n += 4;
            kept = n;
            kept_hash = pack(h);
        }
        // A full line ends without consuming its terminator, leaving the rest for the next call,
        // as the reader does.
        if (n >= LINE_LIMIT)
            break;
        if (pos == lim && !refill()) {
            fetched_end = true;
            break;
        }
        const uint8_t c = buf[pos++];
        switch (cls[c]) {
        case SCAN_MARK:
            h[n & 3] = T[h[n & 3] ^ c];
            ++n;
            kept = n;
            kept_hash = pack(h);
            continue;
        // The lanes advance but the snapshot does not: these blanks count only if a mark follows.
        case SCAN_BLANK:
            h[n & 3] = T[h[n & 3] ^ c];
            ++n;
            continue;
        case SCAN_NUL:
            h[n & 3] = T[h[n & 3] ^ ' '];
            ++n;
            continue;
        case SCAN_TAB:
            // Each space of an expanded tab takes its own hash step, since the hash depends on the
            // column.
            if (n < TAB_LIMIT) {
                do {
                    h[n & 3] = T[h[n & 3] ^ ' '];
                    ++n;
                } while (n % TAB_WIDTH != 0 && n < TAB_LIMIT);
            } else {
                h[n & 3] = T[h[n & 3] ^ '\t'];  // kept unexpanded, and blank
                ++n;
            }
            continue;
        default: {
            // A line end; its partner byte (LF after CR, CR after LF) belongs to it.
            const uint8_t partner = cls[c] == SCAN_CR ? '\n' : '\r';
            if (pos == lim && !refill())
                fetched_end = true;
            else if (buf[pos] == partner)
                ++pos;
            break;
        }
        }
        break;
    }
    stream.set_pos(pos);
    hash = kept_hash;
    // Blanks alone leave kept at 0, so a blank line that meets the end of the stream gives -1,
    // while one with more input after it gives 0.
    return fetched_end && kept == 0 ? -1 : kept;
}

}  // namespace compare
