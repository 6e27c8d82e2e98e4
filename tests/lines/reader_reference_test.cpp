// The line reader, the loader's cut of bytes in memory and the hash work on
// whole runs of bytes for speed; they must split and hash exactly like a
// plain byte-at-a-time reading of the rules, on every input, across the
// loader's index and batch boundaries and up to the last byte in memory.
#include "lines/line_hash.h"
#include "lines/line_reader.h"
#include "lines/memory_lines.h"
#include "support/reference_reader.h"
#include "support/run_options_guard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using comparetest::reference_line;

struct Line {
    std::string text;
    lines::LineHash hash;
    int64_t end; // the offset just after the line
    bool operator==(const Line&) const = default;
};

lines::LineHash reference_hash(const std::string& line)
{
    uint8_t h[4] = {0, 0, 0, 0};
    for (std::size_t p = 0; p < line.size(); ++p)
        h[p % 4] = lines::HASH_PERMUTATION[h[p % 4] ^ static_cast<uint8_t>(line[p])];
    return static_cast<lines::LineHash>(h[0] | h[1] << 8 | h[2] << 16 | h[3] << 24);
}

std::vector<Line> through_reference(const std::string& bytes)
{
    comparetest::ByteStream in{bytes};
    std::vector<Line> lines;
    std::string line;
    while (reference_line(in, line))
        lines.push_back({line, reference_hash(line), static_cast<int64_t>(in.at)});
    return lines;
}

struct Cut {
    lines::LineHash hash;
    int64_t end;
    bool operator==(const Cut&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Cut& cut)
{
    return out << "{hash " << cut.hash << ", end " << cut.end << "}";
}

std::vector<Cut> hashes_and_ends(const std::vector<Line>& lines)
{
    std::vector<Cut> cuts;
    for (const Line& line : lines)
        cuts.push_back({line.hash, line.end});
    return cuts;
}

// The loader's cut of bytes in memory, taken in batches of every size in
// turn or else always in whole batches, as the loader takes them.
std::vector<Cut> cut_in_memory(const char* data, std::size_t size, bool whole_batches)
{
    lines::MemoryLines cutter(data, size);
    lines::LineHash hashes[lines::HASH_BATCH_LINES];
    uint32_t ends[lines::HASH_BATCH_LINES];
    std::vector<Cut> cuts;
    for (int max = whole_batches ? lines::HASH_BATCH_LINES : 1;;
         max = whole_batches ? max : max % lines::HASH_BATCH_LINES + 1) {
        const int got = cutter.next(hashes, ends, max);
        EXPECT_LE(got, max);
        if (got <= 0)
            break;
        for (int t = 0; t < got; ++t)
            cuts.push_back({hashes[t], ends[t]});
    }
    EXPECT_EQ(cutter.next(hashes, ends, lines::HASH_BATCH_LINES), 0) << "lines after the end";
    return cuts;
}

// Every reading path under the kernels in force: the reader line by line,
// and the loader's cut, which must give the same lines, hashes and ends.
std::vector<Line> through_program(const std::string& bytes)
{
    lines::MemorySource in(bytes.data(), bytes.size());
    std::vector<Line> lines;
    char buffer[lines::LINE_BUFFER_BYTES];
    int n;
    while ((n = lines::read_normalized_line_length(buffer, lines::LINE_BUFFER_BYTES, in)) >= 0) {
        EXPECT_EQ(std::strlen(buffer), static_cast<std::size_t>(n));
        lines.push_back({std::string(buffer, static_cast<std::size_t>(n)),
                         lines::hash_bytes(buffer, static_cast<std::size_t>(n)),
                         static_cast<int64_t>(in.pos())});
        EXPECT_EQ(lines.back().hash, lines::hash_line(buffer));
    }
    EXPECT_EQ(cut_in_memory(bytes.data(), bytes.size(), false), hashes_and_ends(lines));
    EXPECT_EQ(cut_in_memory(bytes.data(), bytes.size(), true), hashes_and_ends(lines));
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

// Lines whose lengths lie at the edges that matter: the sixty-four-byte
// blocks of the scan, the tab limit (1992 columns) and the line limit (2000
// characters), ended every way or not at all, some with a TAB, a NUL or
// trailing blanks, and often a blank last line.
std::string random_edge_lines(std::mt19937& rng)
{
    static const std::size_t lengths[] = {0,    1,    7,    63,   64,   65,   127,  128,  1990, 1991,
                                          1992, 1993, 1998, 1999, 2000, 2001, 2002, 3999, 4000, 4001};
    static const char* const ends[] = {"\n", "\r\n", "\r", "\n\r", "\r\r", "\n\n", ""};
    std::string text;
    const int lines = static_cast<int>(rng() % 30);
    for (int l = 0; l < lines; ++l) {
        const std::size_t length = lengths[rng() % (sizeof lengths / sizeof lengths[0])];
        std::string line(length, static_cast<char>('a' + rng() % 26));
        if (length > 0) {
            switch (rng() % 5) {
            case 0:
                line[rng() % length] = '\t';
                break;
            case 1:
                line[rng() % length] = '\0';
                break;
            case 2:
                for (std::size_t i = length - 1 - rng() % length; i < length; ++i)
                    line[i] = rng() % 2 ? ' ' : '\f';
                break;
            default:
                break;
            }
        }
        text += line;
        text += ends[rng() % (sizeof ends / sizeof ends[0])];
    }
    // A blank last line, of any length above: spaces, form feeds, a TAB or
    // a NUL, with any end or none.
    if (rng() % 2) {
        const std::size_t length = lengths[rng() % (sizeof lengths / sizeof lengths[0])];
        std::string blank(length, rng() % 4 ? ' ' : '\f');
        if (length > 0 && rng() % 3 == 0)
            blank[rng() % length] = rng() % 2 ? '\t' : '\0';
        text += blank;
        text += ends[rng() % (sizeof ends / sizeof ends[0])];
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
    std::mt19937 rng(20261220);
    for (int round = 0; round < 400; ++round) {
        const std::string text = random_text(rng);
        ASSERT_EQ(through_program(text), through_reference(text)) << "round " << round;
    }
}

TEST_P(ReaderReference, ShortLinesSplitAndHashAlike)
{
    std::mt19937 rng(4417);
    for (int round = 0; round < 150; ++round) {
        const std::string text = random_short_lines(rng);
        ASSERT_EQ(through_program(text), through_reference(text)) << "round " << round;
    }
}

TEST_P(ReaderReference, LineEndsAcrossIndexWindows)
{
    // Line ends and their partner bytes on every offset around an edge of
    // the windows the loader indexes (1024 bytes, from the start while lines
    // are short): after one long line with tabs near the 2000-character
    // limit, and after short lines, whose batches must stop where a line
    // end's partner byte lies past the window.
    for (const int edge : {1024, 4096}) {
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
                    ASSERT_EQ(through_program(text), through_reference(text)) << shift;
                    text += "tail";
                    ASSERT_EQ(through_program(text), through_reference(text)) << shift;
                }
            }
        }
    }
}

// TAB-indented text, as a Go file or a Makefile has it, with TABs inside
// lines and NULs among them, some lines wider than the limit once the tabs
// are expanded: the loader normalises these lines in batches of its own.
std::string random_tab_lines(std::mt19937& rng)
{
    static const char* const ends[] = {"\n", "\r\n", "\r", "\n\r", ""};
    std::string text;
    const int lines = static_cast<int>(rng() % 400);
    for (int l = 0; l < lines; ++l) {
        std::string line(rng() % 6, '\t');
        const int wide = rng() % 10 == 0 ? 260 : 12;
        for (int piece = static_cast<int>(rng() % wide); piece > 0; --piece) {
            switch (rng() % 6) {
            case 0:
                line += '\t';
                break;
            case 1:
                line += '\0';
                break;
            case 2:
                line += ' ';
                break;
            default:
                line.append(1 + rng() % 9, static_cast<char>('a' + rng() % 26));
            }
        }
        text += line;
        text += ends[rng() % (sizeof ends / sizeof ends[0])];
    }
    return text;
}

TEST_P(ReaderReference, TabIndentedLinesSplitAndHashAlike)
{
    std::mt19937 rng(80808);
    for (int round = 0; round < 300; ++round) {
        const std::string text = random_tab_lines(rng);
        ASSERT_EQ(through_program(text), through_reference(text)) << "round " << round;
    }
}

// A TAB or a NUL on every column around the tab limit (1992) and the line
// limit (2000), after ordinary bytes, after tabs, or after tabs and NULs
// mixed; what follows it runs on past the limit or ends the line.
TEST_P(ReaderReference, TabsAndNulsOnEveryColumnNearTheLimits)
{
    for (const char* end : {"\n", "\r\n", ""}) {
        std::string text;
        for (int column = 1976; column <= 2008; ++column) {
            for (int lead = 0; lead < 3; ++lead) {
                std::string line;
                if (lead == 0) {
                    line.assign(static_cast<std::size_t>(column), 'x');
                } else {
                    // Tabs to the last stop at or before the column, each
                    // third one a NUL and seven ordinary bytes in the mixed lead.
                    for (int at = 0; at + 8 <= column; at += 8)
                        line += lead == 2 && at % 24 == 16 ? std::string("\0abcdef\0", 8) : std::string("\t");
                    line.append(static_cast<std::size_t>(column % 8), 'x');
                }
                for (const char special : {'\t', '\0'}) {
                    text += line + special + "yz\t";
                    text += end;
                    text += line + special;
                    text += end;
                    text += line + special + special + special;
                    text += end;
                }
            }
        }
        ASSERT_EQ(through_program(text), through_reference(text))
            << "lines ended by " << ::testing::PrintToString(std::string(end));
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ReaderReference,
                         ::testing::Values(platform::Kernel::plain, platform::Kernel::avx512),
                         testsupport::KernelParamName());

TEST_P(ReaderReference, LinesAtTheLimitsSplitAndHashAlike)
{
    std::mt19937 rng(19992001);
    for (int round = 0; round < 600; ++round) {
        const std::string text = random_edge_lines(rng);
        ASSERT_EQ(through_program(text), through_reference(text)) << "round " << round;
    }
}

// Bytes that end where readable memory ends: the cut in memory must read
// no byte past them, or the guard page after them faults, whatever the
// last sixty-four-byte block holds.
TEST_P(ReaderReference, MemoryCutReadsNoBytePastTheEnd)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t span = 4 * page;
    void* map = mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    char* base = static_cast<char*>(map);
    ASSERT_EQ(mprotect(base + span, page, PROT_NONE), 0);
    std::mt19937 rng(641);
    for (int round = 0; round < 300; ++round) {
        std::string text = round % 2 ? random_edge_lines(rng) : random_short_lines(rng);
        if (text.size() > span)
            text.resize(span - rng() % 200);
        char* at = base + span - text.size();
        std::memcpy(at, text.data(), text.size());
        ASSERT_EQ(cut_in_memory(at, text.size(), round % 4 < 2), hashes_and_ends(through_reference(text)))
            << "round " << round;
    }
    munmap(map, span + page);
}
