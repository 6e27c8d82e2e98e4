// Helpers shared by the comparison tests: reading a difference file back,
// checking its shape, applying it, and the longest common subsequence of two
// line lists as a plain dynamic program.
#pragma once

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace comparetest {

// Turns the bytes of a difference file into hunks that a test can check and replay. The bytes from
// read_bytes go to parse_diff, which reports malformed text through the error field and does not
// throw, so that field has to be looked at before the hunks are used. check_records passes such an
// error on and then tests the order of the hunks, an order apply_diff relies on without checking
// it. lcs_length works on the line lists alone, so it gives a figure that does not depend on any
// difference file.
struct Hunk {
    int base_line = 0;
    int deleted = 0;
    int inserted = 0;
    std::vector<std::string> lines;
};

struct ParsedDiff {
    std::vector<Hunk> hunks;
    // Stays -1 until an end record is read; parse_count accepts no sign, so no parsed value can be
    // mistaken for it.
    int end_base = -1;
    std::string error; // empty when the file is well formed
};

inline std::string read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void write_bytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// A header field: decimal digits, no sign, no leading zero.
inline bool parse_count(const std::string& text, int& value)
{
    // The five-digit cap keeps the sum below from overflowing before the range test. "0" passes,
    // "07" does not.
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0'))
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value <= 32767;
}

inline bool parse_header(const std::string& line, int& base, int& deleted, int& inserted)
{
    std::size_t c1 = line.find(',');
    if (c1 == std::string::npos)
        return false;
    // A third comma stays in the last field, where parse_count refuses it: "1,2,3,4" fails on
    // "3,4".
    std::size_t c2 = line.find(',', c1 + 1);
    if (c2 == std::string::npos)
        return false;
    return parse_count(line.substr(0, c1), base) && parse_count(line.substr(c1 + 1, c2 - c1 - 1), deleted) &&
           parse_count(line.substr(c2 + 1), inserted);
}

// Reads a difference file strictly: CR LF after every line, headers in the
// form "%d,%d,%d", exactly `inserted` text lines after each hunk header, an
// end record "N,0,0", then "===" and nothing after it.
inline ParsedDiff parse_diff(const std::string& bytes)
{
    ParsedDiff result;
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t end = bytes.find("\r\n", pos);
        if (end == std::string::npos) {
            result.error = "bytes after the last CR LF";
            return result;
        }
        lines.push_back(bytes.substr(pos, end - pos));
        pos = end + 2;
    }
    std::size_t k = 0;
    while (true) {
        if (k >= lines.size()) {
            result.error = "missing end record";
            return result;
        }
        Hunk h;
        if (!parse_header(lines[k], h.base_line, h.deleted, h.inserted)) {
            result.error = "bad header line \"" + lines[k] + "\"";
            return result;
        }
        ++k;
        if (h.deleted == 0 && h.inserted == 0) {
            result.end_base = h.base_line;
            break;
        }
        // The count alone decides what is text, so an inserted line that reads "3,0,0" is not
        // taken for an end record. k is left on the next header.
        for (int t = 0; t < h.inserted; ++t, ++k) {
            if (k >= lines.size()) {
                result.error = "file ends inside a hunk";
                return result;
            }
            const std::string& text = lines[k];
            // CR LF pairs are already split off, so this finds a lone CR or LF. The explicit
            // length 3 keeps the NUL in the set, since the literal would otherwise end before it.
            if (text.size() > 2000 || text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
                result.error = "bad text line";
                return result;
            }
            h.lines.push_back(text);
        }
        result.hunks.push_back(h);
    }
    if (k >= lines.size() || lines[k] != "===") {
        result.error = "missing closing line";
        return result;
    }
    if (k + 1 != lines.size())
        result.error = "lines after the closing line";
    return result;
}

// The ordering rules of the records; "" when they hold.
inline std::string check_records(const ParsedDiff& diff, int orig_lines)
{
    if (!diff.error.empty())
        return diff.error;
    int min_base = 0;
    int last_base = 0, last_deleted = 0;
    for (const Hunk& h : diff.hunks) {
        if (h.base_line < min_base)
            return "hunk at " + std::to_string(h.base_line) + " overlaps the one before";
        if (h.deleted <= 0 && h.inserted <= 0)
            return "empty hunk";
        min_base = h.base_line + h.deleted + 1;
        last_base = h.base_line;
        last_deleted = h.deleted;
    }
    if (diff.end_base != orig_lines)
        return "end record " + std::to_string(diff.end_base) + " for " + std::to_string(orig_lines) +
               " lines";
    if (diff.end_base < last_base + last_deleted)
        return "end record before the last hunk's deleted lines";
    return "";
}

// The modified file as the records describe it.
inline std::vector<std::string> apply_diff(const ParsedDiff& diff, const std::vector<std::string>& orig)
{
    std::vector<std::string> out;
    std::size_t next = 0; // index of the next origfile line to copy
    for (const Hunk& h : diff.hunks) {
        while (next < static_cast<std::size_t>(h.base_line) && next < orig.size())
            out.push_back(orig[next++]);
        out.insert(out.end(), h.lines.begin(), h.lines.end());
        // May step past the end of orig when a hunk deletes too much; both copying loops test the
        // size, so nothing is read there.
        next += static_cast<std::size_t>(h.deleted);
    }
    while (next < orig.size())
        out.push_back(orig[next++]);
    return out;
}

// For a shortest script this equals the original's line count less lcs_length: 5 lines with 3 in
// common give 2.
inline int total_deleted(const ParsedDiff& diff)
{
    int total = 0;
    for (const Hunk& h : diff.hunks)
        total += h.deleted;
    return total;
}

inline int lcs_length(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    // Row 0 and column 0 stand for an empty list and stay 0, so the loops need no edge case and
    // empty input gives 0.
    std::vector<std::vector<int>> len(a.size() + 1, std::vector<int>(b.size() + 1, 0));
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j)
            len[i][j] = a[i - 1] == b[j - 1] ? len[i - 1][j - 1] + 1 : std::max(len[i - 1][j], len[i][j - 1]);
    return len[a.size()][b.size()];
}

} // namespace comparetest
