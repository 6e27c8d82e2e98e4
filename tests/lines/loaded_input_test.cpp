#include "lines/loaded_input.h"
#include "platform/run_error.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

lines::LoadedInput load(const std::string& text)
{
    return lines::load_input_bytes("t", text, platform::quiet_progress());
}

std::string lines_of(int count, const std::string& rest = "")
{
    std::string text;
    for (int k = 1; k <= count; ++k)
        text += std::to_string(k) + "\n";
    return text + rest;
}

class CountingProgress final : public platform::Progress {
  public:
    void show_status(const std::string&) override {}
    void poll() override { ++polls; }
    bool stopping() const override { return false; }
    int polls = 0;
};

// The cut polls on every 401st line, counted across the files of the
// thread, and refuses a file at its 16302nd line, whatever batches the
// lines come in.
TEST(LoadedInput, PollsEvery401stLineAndRefusesTheLineAfterTheLimit)
{
    struct Row {
        std::vector<int> files; // the line counts of the files loaded in turn
        int polls;
    };
    const std::vector<Row> rows = {
        {{400}, 0}, {{401}, 1}, {{400, 1}, 1},        {{384, 16}, 0}, {{384, 17}, 1},
        {{801}, 1}, {{802}, 2}, {{200, 200, 402}, 2}, {{16301}, 40},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.files));
        lines::reset_line_poll_counter();
        CountingProgress progress;
        for (int count : row.files)
            EXPECT_EQ(lines::load_input_bytes("t", lines_of(count), progress).count, count);
        EXPECT_EQ(progress.polls, row.polls);
    }
    lines::reset_line_poll_counter();
    EXPECT_EQ(load(lines_of(lines::MAX_LINES, "\n")).count, lines::MAX_LINES) << "a rest is not a line";
    try {
        load(lines_of(lines::MAX_LINES + 1));
        ADD_FAILURE() << "a file of 16302 lines was taken";
    } catch (const platform::RunError& error) {
        EXPECT_EQ(error.message(), "more than 16301 lines in file t");
    }
}

// The count of leading pairs whose bytes, line end included, are the same:
// a difference anywhere in a line, in its line end alone, or in where the
// line ends stops the count at that pair.
TEST(IdenticalLines, CountsTheLeadingPairsOfEqualBytes)
{
    struct Row {
        const char* what;
        std::string a, b;
        int i, j, n, expected;
    };
    const std::string long_line(2500, 'w'); // two lines as cut: 2000 columns and the rest
    std::string many, many_cr;              // 200 lines; line 150 ends in CR LF in the second
    for (int k = 1; k <= 200; ++k) {
        many += "row " + std::to_string(k) + "\n";
        many_cr += "row " + std::to_string(k) + (k == 150 ? "\r\n" : "\n");
    }
    const std::vector<Row> rows = {
        {"all the same", "a\nb\nc\n", "a\nb\nc\n", 1, 1, 3, 3},
        {"a byte in the third line", "a\nb\nc\n", "a\nb\nC\n", 1, 1, 3, 2},
        {"a byte in the first line", "ab\nb\n", "aB\nb\n", 1, 1, 2, 0},
        {"a line end alone", "a\nb\r\nc\n", "a\nb\nc\n", 1, 1, 3, 1},
        {"a trailing blank that the compare form drops", "a\nb \nc\n", "a\nb\nc\n", 1, 1, 3, 1},
        {"a line that is the start of the other's", "a\nb\n", "a\nbc\n", 1, 1, 2, 1},
        {"LF against LF CR, the next line's CR taken", "p\nq\n", "p\n\rq\n", 1, 1, 2, 0},
        {"LF CR against LF", "p\n\rq\n", "p\nq\n", 1, 1, 2, 0},
        {"offset pairs", "x\ny\na\nb\nc\n", "a\nb\nz\n", 3, 1, 2, 2},
        {"only n pairs looked at", "a\nb\nc\n", "a\nb\nX\n", 1, 1, 2, 2},
        {"no pairs", "a\n", "a\n", 1, 1, 0, 0},
        {"an unterminated last line against a terminated one", "a\nb", "a\nb\n", 1, 1, 2, 1},
        {"the pieces of a long line", long_line + "\nz\n", long_line + "\nz\n", 1, 1, 3, 3},
        {"a long line whose second piece differs", long_line + "\nz\n", long_line + "v\nz\n", 1, 1, 3, 1},
        {"many lines, the same", many, many, 1, 1, 200, 200},
        {"many lines, one line end differs", many, many_cr, 1, 1, 200, 149},
        {"many lines from an offset, one line end differs", "x\ny\n" + many, many_cr, 3, 1, 200, 149},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const lines::LoadedInput a = load(row.a), b = load(row.b);
        EXPECT_EQ(lines::identical_lines(a, row.i, b, row.j, row.n), row.expected);
    }
}

// Against a line-by-line comparison of the bytes, over files whose lines
// differ here and there in one byte, a blank or a line end, at every start.
TEST(IdenticalLines, AgreesWithALineByLineCompare)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
        std::string a, b;
        const int count = 1 + static_cast<int>(rng() % 300);
        for (int k = 0; k < count; ++k) {
            std::string line = std::string(rng() % 90, static_cast<char>('a' + rng() % 26));
            std::string other = line;
            switch (rng() % 12) {
            case 0:
                other += ' ';
                break;
            case 1:
                if (!other.empty())
                    other[rng() % other.size()] = '#';
                break;
            case 2:
                other += '\r';
                break;
            default:
                break;
            }
            a += line + "\n";
            b += other + "\n";
        }
        const lines::LoadedInput x = load(a), y = load(b);
        ASSERT_EQ(x.count, y.count);
        for (int i = 1; i <= x.count; i += 1 + static_cast<int>(rng() % 7)) {
            const int n = x.count - i + 1;
            int expected = 0;
            while (expected < n && x.line(i + expected) == y.line(i + expected))
                ++expected;
            ASSERT_EQ(lines::identical_lines(x, i, y, i, n), expected) << "round " << round << " line " << i;
        }
    }
}

} // namespace
