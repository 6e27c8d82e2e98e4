/*
 * Checks how raw bytes become normalised lines, running one table of inputs through two paths.
 * Each row first goes through the line reader one call at a time, over bytes held in memory. The
 * same bytes are then written to a file and loaded as a line table, which must give the same
 * count, the same text and hashes of that text. Finally the raw lines plus the rest must rebuild
 * the input exactly, so no byte is lost even where normalising drops it.
 */
#include "lines/line_reader.h"

#include "lines/line_hash.h"
#include "lines/loaded_input.h"

#include "support/diff_file_support.h"
#include "support/run_binary.h"
#include "support/run_options_guard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

struct ReaderRow {
    std::string name;
    // May hold NUL bytes, so rows with them use the s literal suffix; a plain literal would be cut
    // at the first NUL.
    std::string bytes;
    std::vector<std::string> lines; // what the reader returns before it returns false
};

std::string chars(std::size_t n, char c = 'x')
{
    // Parentheses pick the count-and-character constructor; braces would be read as a list of
    // characters.
    return std::string(n, c);
}

// Reads the bytes line by line until the reader reports no line, with a
// buffer full of junk so that a missing terminator shows.
std::vector<std::string> read_all(const std::string& bytes)
{
    lines::MemorySource in(bytes.data(), bytes.size());
    std::vector<std::string> lines;
    char buffer[lines::LINE_BUFFER_BYTES];
    // The bound turns a reader that never reports the end into a test failure instead of a hang.
    for (int guard = 0; guard < 100000; ++guard) {
        // Refilled before each call, so text left from the previous line cannot pass for this
        // call's output.
        std::memset(buffer, '#', sizeof buffer);
        const int length = lines::read_normalized_line_length(buffer, lines::LINE_BUFFER_BYTES, in);
        EXPECT_LT(std::strlen(buffer), sizeof buffer);
        // The end must be exactly -1, not 0, because 0 is the length of an empty line, which is a
        // real result.
        if (length < 0) {
            EXPECT_EQ(length, -1);
            EXPECT_STREQ(buffer, "") << "after the last line";
            return lines;
        }
        // The two agree only because a NUL in the input becomes a space; one left in the text
        // would make strlen stop early.
        EXPECT_EQ(static_cast<std::size_t>(length), std::strlen(buffer));
        lines.emplace_back(buffer);
    }
    ADD_FAILURE() << "the reader never reported the end of the file";
    return lines;
}

TEST(LineReader, SplitsAndNormalisesLines)
{
    // Tab stops are eight columns apart: in "ab\tc" the tab fills columns 2 to 7 with six spaces.
    // After 1991 characters it gives one space, reaching 1992 = 249 * 8; from 1992 on the byte
    // itself is kept. A line is cut at 2000 characters, so 2005 give 2000 and 5.
    const std::vector<ReaderRow> rows = {
        {"empty file", "", {}},
        {"no line end", "abc", {"abc"}},
        {"LF LF: the empty last line meets the end in its look-ahead", "abc\n\n", {"abc"}},
        {"CR LF CR LF: the look-ahead finds the LF", "abc\r\n\r\n", {"abc", ""}},
        {"a lone LF", "\n", {}},
        {"a lone CR", "\r", {}},
        {"CR LF alone", "\r\n", {""}},
        {"LF CR alone", "\n\r", {""}},
        {"CR CR at the end", "\r\r", {""}},
        {"CR CR is two line ends", "a\r\rb", {"a", "", "b"}},
        {"LF CR is one line end", "a\n\rb", {"a", "b"}},
        {"LF CR LF is two line ends", "a\n\r\nb", {"a", "", "b"}},
        {"LF CR LF at the end", "\n\r\n", {""}},
        {"CR-only file", "a\rb\rc\r", {"a", "b", "c"}},
        {"blank last line without a line end", "a\n \t", {"a"}},
        {"blank last line ended by CR", "a\n  \r", {"a"}},
        {"blank last line ended by LF", "a\n  \n", {"a"}},
        {"blank last line ended by CR LF", "a\n  \r\n", {"a", ""}},
        {"blank last line ended by LF CR", "a\n  \n\r", {"a", ""}},
        {"blank line before the end is kept", "a\n \nb", {"a", "", "b"}},
        {"tab to the next stop", "ab\tc", {"ab      c"}},
        {"tab at a stop gives eight spaces; trailing tab and space go", "\tx\t ", {"        x"}},
        {"tab after 1991 characters still expands", chars(1991) + "\ty", {chars(1991) + " y"}},
        {"tab after 1992 characters is kept as the byte", chars(1992) + "\ty", {chars(1992) + "\ty"}},
        {"kept tab followed by blanks is stripped", chars(1992) + "\t  \n", {chars(1992)}},
        {"kept tab as the 2000th character is stripped", chars(1999) + "\tz", {chars(1999), "z"}},
        {"2005 characters", chars(2005), {chars(2000), chars(5)}},
        {"2005 characters and LF", chars(2005) + "\n", {chars(2000), chars(5)}},
        {"2000 characters and CR LF", chars(2000) + "\r\n", {chars(2000), ""}},
        {"2000 characters and a lone LF at the end", chars(2000) + "\n", {chars(2000)}},
        {"2000 characters and LF, then more: the LF ends an empty line",
         chars(2000) + "\nz",
         {chars(2000), "", "z"}},
        {"the continuation starts at column 0", chars(2000) + "ab\tc", {chars(2000), "ab      c"}},
        {"4001 characters", chars(4001, 'q'), {chars(2000, 'q'), chars(2000, 'q'), "q"}},
        {"NUL becomes a space", "a\0b\0"s, {"a b"}},
        {"a NUL-only line is blank", "\0\0\r\nz"s, {"", "z"}},
        {"Ctrl-Z is ordinary", "x\x1Ay\nz", {"x\x1Ay", "z"}},
        {"trailing TAB, VT, FF and space go", "a\t\v\f \r\nb", {"a", "b"}},
        {"blanks inside a line stay", "a\v\f b", {"a\v\f b"}},
        {"0xA0 stays with the blanks before it", "a \xA0\n", {"a \xA0"}},
        {"blanks after 0xA0 go", "a \t\xA0 \t\n", {"a       \xA0"}},
        {"bytes of 128 and above are not blank", "a \xFF", {"a \xFF"}},
    };
    testsupport::TempDir dir;
    for (const ReaderRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row overwrites the same file, so the load must come after this row's write.
        const std::string path = dir.file("input");
        comparetest::write_bytes(path, row.bytes);
        EXPECT_EQ(read_all(row.bytes), row.lines);
        // Loading the line table splits the file the same way.
        const lines::LoadedInput input = lines::load_input(path, platform::quiet_progress());
        const int count = input.count;
        // An assertion, not an expectation: a wrong count ends the test before the loop indexes
        // row.lines out of range.
        ASSERT_EQ(count, static_cast<int>(row.lines.size()));
        // Loaded lines and their hashes count from 1, the expected vector from 0. With no lines,
        // as for a lone LF, the loop is skipped and only the byte check below applies.
        for (int k = 1; k <= count; ++k) {
            EXPECT_EQ(input.normalized(k), row.lines[static_cast<std::size_t>(k - 1)]) << "line " << k;
            // The hash covers the normalised text, so "a" followed by trailing blanks hashes like
            // plain "a".
            EXPECT_EQ(input.hashes[static_cast<std::size_t>(k)],
                      lines::hash_line(row.lines[static_cast<std::size_t>(k - 1)].c_str()))
                << "line " << k;
        }
        // The lines and the rest are the file's bytes, cut where the reader cuts.
        EXPECT_EQ(std::string(input.raw(1, count)) + std::string(input.rest()), row.bytes);
    }
}

} // namespace
