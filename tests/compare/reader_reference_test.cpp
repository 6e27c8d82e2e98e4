// The line reader and the hash work on whole runs of bytes for speed; they
// must split and hash exactly like a plain byte-at-a-time reading of the
// rules, on every input and across stream buffer boundaries.
#include "lines/line_hash.h"
#include "lines/line_reader.h"
#include "platform/stream.h"
#include "reference_reader.h"
#include "support/run_binary.h"
#include "support/run_options_guard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

using comparetest::reference_line;

struct Line {
    std::string text;
    lines::LineHash hash;
    bool operator==(const Line&) const = default;
};

lines::LineHash reference_hash(const std::string& line)
{
    uint8_t h[4] = {0, 0, 0, 0};
    for (std::size_t p = 0; p < line.size(); ++p)
        h[p % 4] = lines::HASH_PERMUTATION[h[p % 4] ^ static_cast<uint8_t>(line[p])];
    return static_cast<lines::LineHash>(h[0] | h[1] << 8 | h[2] << 16 | h[3] << 24);
}

std::vector<Line> through_reference(const std::string& path)
{
    platform::Stream in;
    EXPECT_TRUE(in.open_read(path));
    std::vector<Line> lines;
    std::string line;
    while (reference_line(in, line))
        lines.push_back({line, reference_hash(line)});
    return lines;
}

// Every reading path under the kernels in force.
std::vector<Line> through_program(const std::string& path)
{
    const lines::CharClassTable classes = lines::char_class_table();
    platform::Stream in;
    EXPECT_TRUE(in.open_read(path));
    std::vector<Line> lines;
    char buffer[lines::LINE_BUFFER_BYTES];
    int n;
    while ((n = lines::read_normalized_line_length(buffer, lines::LINE_BUFFER_BYTES, in, classes)) >= 0) {
        EXPECT_EQ(std::strlen(buffer), static_cast<std::size_t>(n));
        lines.push_back({std::string(buffer, static_cast<std::size_t>(n)),
                         lines::hash_bytes(buffer, static_cast<std::size_t>(n))});
        EXPECT_EQ(lines.back().hash, lines::hash_line(buffer));
    }
    // The loader's path, which hashes most lines in place, must agree too.
    platform::Stream again;
    EXPECT_TRUE(again.open_read(path));
    std::size_t k = 0;
    lines::LineHash hash = 0;
    while ((n = lines::read_line_hash(buffer, again, classes, hash)) >= 0) {
        EXPECT_LT(k, lines.size());
        if (k < lines.size()) {
            EXPECT_EQ(static_cast<std::size_t>(n), lines[k].text.size()) << "line " << k + 1;
            EXPECT_EQ(hash, lines[k].hash) << "line " << k + 1;
        }
        ++k;
    }
    EXPECT_EQ(k, lines.size());

    // The loader reads lines in batches hashed together; every batch size
    // gives the same lines, and the offsets it reports are where reading one
    // line at a time leaves the stream.
    platform::Stream batched, single;
    EXPECT_TRUE(batched.open_read(path));
    EXPECT_TRUE(single.open_read(path));
    lines::LineHash hashes[lines::HASH_BATCH_LINES];
    int64_t ends[lines::HASH_BATCH_LINES];
    k = 0;
    for (int max = 1;; max = max % lines::HASH_BATCH_LINES + 1) {
        const int got = lines::read_line_hashes(buffer, batched, classes, hashes, ends, max);
        EXPECT_LE(got, max);
        if (got <= 0)
            break;
        for (int t = 0; t < got; ++t, ++k) {
            EXPECT_GE(lines::read_line_hash(buffer, single, classes, hash), 0);
            EXPECT_EQ(ends[t], single.tell()) << "line " << k + 1;
            if (k < lines.size()) {
                EXPECT_EQ(hashes[t], lines[k].hash) << "line " << k + 1;
            }
        }
    }
    EXPECT_EQ(k, lines.size());

    // Skipping a line must leave the stream where reading it leaves it:
    // skip every other line and read the rest.
    platform::Stream skipping;
    EXPECT_TRUE(skipping.open_read(path));
    for (std::size_t line = 0; line < lines.size(); ++line) {
        if (line % 2 == 0) {
            lines::skip_normalized_line(skipping, classes);
            continue;
        }
        n = lines::read_normalized_line_length(buffer, lines::LINE_BUFFER_BYTES, skipping, classes);
        EXPECT_EQ(std::string(buffer, n < 0 ? 0 : static_cast<std::size_t>(n)), lines[line].text)
            << "line " << line + 1 << " after skipping";
    }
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
            text.append(rng() % 2 ? rng() % 2100 : rng() % 9, ' ');
            break;
        default:
            for (int i = static_cast<int>(rng() % 12); i > 0; --i)
                text += specials[rng() % sizeof specials];
        }
    }
    return text;
}

// Many short lines, so that a buffer holds batches of every size, with
// trailing blanks and high bytes among them; a few lines hold a tab or a NUL,
// which the batches leave to the line-at-a-time path.
std::string random_short_lines(std::mt19937& rng)
{
    static const char bytes[] = {'a', 'b', ' ', '\v', '\xa0', '\xff', '\x80', 'z'};
    static const char* const ends[] = {"\n", "\r\n", "\r", "\n\r"};
    std::string text;
    const int lines = static_cast<int>(rng() % 900);
    for (int l = 0; l < lines; ++l) {
        for (int i = static_cast<int>(rng() % 70); i > 0; --i)
            text += bytes[rng() % sizeof bytes];
        if (rng() % 40 == 0)
            text += rng() % 2 ? '\t' : '\0';
        text += ends[rng() % 4];
    }
    return text;
}

// Once per kernel of the line-end scan and the batch hash: sixteen bytes
// and one line at a time (plain), sixty-four bytes and sixteen lines
// (AVX-512).
class ReaderReference : public testsupport::KernelTest {
  protected:
    ReaderReference() : KernelTest({platform::KernelSite::scan, platform::KernelSite::hash}) {}
};

} // namespace

TEST_P(ReaderReference, RandomTextSplitsAndHashesAlike)
{
    testsupport::TempDir dir;
    std::mt19937 rng(20261220);
    for (int round = 0; round < 400; ++round) {
        dir.write("f", random_text(rng));
        ASSERT_EQ(through_program(dir.file("f")), through_reference(dir.file("f"))) << "round " << round;
    }
}

TEST_P(ReaderReference, ShortLinesSplitAndHashAlike)
{
    testsupport::TempDir dir;
    std::mt19937 rng(4417);
    for (int round = 0; round < 150; ++round) {
        dir.write("f", random_short_lines(rng));
        ASSERT_EQ(through_program(dir.file("f")), through_reference(dir.file("f"))) << "round " << round;
    }
}

TEST_P(ReaderReference, LineEndsAcrossBufferBoundaries)
{
    // Line ends and their partner bytes on every offset around the stream
    // buffer's edge: after one long line with tabs near the 2000-character
    // limit, and after short lines, which the loader hashes in batches that
    // must stop where a line end's partner byte is not yet in the buffer.
    testsupport::TempDir dir;
    const int edge = static_cast<int>(platform::FILE_BUFFER_BYTES);
    for (int shift = edge - 7; shift <= edge + 3; ++shift) {
        for (const char* end : {"\r\n", "\n\r", "\r\r", "\n\n", "\t \n", "\n"}) {
            for (const bool short_lines : {false, true}) {
                std::string text(static_cast<std::size_t>(shift), 'q');
                if (short_lines) {
                    for (std::size_t i = 12; i < text.size(); i += 13)
                        text[i] = '\n';
                } else {
                    for (std::size_t i = 1995; i < text.size(); i += 2000)
                        text[i] = '\t';
                }
                text += end;
                dir.write("f", text);
                ASSERT_EQ(through_program(dir.file("f")), through_reference(dir.file("f"))) << shift;
                dir.write("f", text + "tail");
                ASSERT_EQ(through_program(dir.file("f")), through_reference(dir.file("f"))) << shift;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ReaderReference,
                         ::testing::Values(platform::Kernel::plain, platform::Kernel::avx512),
                         testsupport::KernelParamName());
