// The loader's one-pass hash reader must split and hash exactly like the
// normalising reader followed by hash_line, across stream buffer boundaries.
#include "compare/line_hash.h"
#include "compare/line_reader.h"
#include "compare/line_scan.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <random>

namespace {

struct Line {
    int length;
    compare::LineHash hash;
    bool operator==(const Line&) const = default;
};

std::vector<Line> through_reader(const std::string& path)
{
    const compare::CharClassTable classes = compare::char_class_table();
    platform::Stream in;
    EXPECT_TRUE(in.open_read(path));
    std::vector<Line> lines;
    char buffer[compare::LINE_BUFFER_BYTES];
    int n;
    while ((n = compare::read_normalized_line_length(buffer, compare::LINE_BUFFER_BYTES, in, classes)) >= 0)
        lines.push_back({n, compare::hash_line(buffer)});
    return lines;
}

std::vector<Line> through_scan(const std::string& path)
{
    const compare::ScanTable table = compare::make_scan_table(compare::char_class_table());
    platform::Stream in;
    EXPECT_TRUE(in.open_read(path));
    std::vector<Line> lines;
    compare::LineHash hash;
    int n;
    while ((n = compare::scan_line_hash(in, table, hash)) >= 0)
        lines.push_back({n, hash});
    return lines;
}

// Random text dense in the bytes that matter: line ends, tabs, NUL, the
// trailing blanks, bytes of 128 and above, and runs long enough to split.
std::string random_text(std::mt19937& rng)
{
    static const char specials[] = {'\r', '\n', '\t', '\0', ' ', '\v', '\f', '\x1a', '\xa0', 'x', 'y'};
    std::string text;
    const int pieces = static_cast<int>(rng() % 40);
    for (int p = 0; p < pieces; ++p) {
        switch (rng() % 4) {
        case 0:
            text.append(rng() % 2300, static_cast<char>('a' + rng() % 3));
            break;
        case 1:
            text.append(rng() % 2100 + 1980 - 1980 * (rng() % 2), ' ');
            break;
        default:
            for (int i = static_cast<int>(rng() % 12); i > 0; --i)
                text += specials[rng() % sizeof specials];
        }
    }
    return text;
}

}  // namespace

TEST(LineScan, AgreesWithReaderAndHash)
{
    testsupport::TempDir dir;
    std::mt19937 rng(20261220);
    for (int round = 0; round < 400; ++round) {
        const std::string text = random_text(rng);
        dir.write("f", text);
        ASSERT_EQ(through_scan(dir.file("f")), through_reader(dir.file("f"))) << "round " << round;
    }
}

TEST(LineScan, LinesAcrossBufferBoundaries)
{
    // Line ends and their partner bytes placed on every offset around the
    // 8192-byte buffer edge.
    testsupport::TempDir dir;
    for (int shift = 8185; shift <= 8195; ++shift) {
        for (const char* end : {"\r\n", "\n\r", "\r\r", "\n\n", "\t \n"}) {
            std::string text(static_cast<std::size_t>(shift), 'q');
            for (std::size_t i = 1999; i < text.size(); i += 2000)
                text[i] = '\t';
            text += end;
            text += "tail";
            dir.write("f", text);
            ASSERT_EQ(through_scan(dir.file("f")), through_reader(dir.file("f"))) << shift;
        }
    }
}
