// Reads a difference file's text back, for the checks of what the
// comparison wrote.
#pragma once

#include "lines/edit_script.h"

#include <string>
#include <vector>

namespace test_support {
namespace parser_detail {

inline bool parse_number(const std::string& line, std::size_t& at, int& value)
{
    std::size_t start = at;
    if (at < line.size() && line[at] == '-')
        ++at;
    const std::size_t digits = at;
    long long v = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9' && at - digits < 6)
        v = v * 10 + (line[at++] - '0');
    if (at == digits || v > 32767)
        return false;
    value = static_cast<int>(line[start] == '-' ? -v : v);
    return true;
}

inline bool parse_header(const std::string& line, int& base_line, int& deleted, int& inserted)
{
    std::size_t at = 0;
    return parse_number(line, at, base_line) && at < line.size() && line[at++] == ',' &&
           parse_number(line, at, deleted) && at < line.size() && line[at++] == ',' &&
           parse_number(line, at, inserted) && at == line.size();
}

} // namespace parser_detail

// Reads a difference file's text back into a script and the inserted lines
// it holds (first_inserted counts those lines from 1, in file order). False
// for text that is no difference file: each record's header
// "base,deleted,inserted" and its inserted lines, each ended by CR LF, then
// the end record "n,0,0" and the closing line "===".
inline bool parse_difference_file(const std::string& text, lines::EditScript& script,
                                  std::vector<std::string>& inserted)
{
    script = lines::EditScript{};
    inserted.clear();
    std::size_t at = 0;
    auto next_line = [&](std::string& line) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            return false;
        line.assign(text, at, end - at);
        at = end + 2;
        return true;
    };
    std::string line;
    for (;;) {
        lines::EditRecord r;
        if (!next_line(line) || !parser_detail::parse_header(line, r.base_line, r.deleted, r.inserted))
            return false;
        if (r.deleted == 0 && r.inserted == 0) {
            script.origfile_lines = r.base_line;
            return next_line(line) && line == "===" && at == text.size();
        }
        r.first_inserted = static_cast<int>(inserted.size()) + 1;
        for (int k = 0; k < r.inserted; ++k) {
            if (!next_line(line))
                return false;
            inserted.push_back(line);
        }
        script.records.push_back(r);
    }
}

} // namespace test_support
