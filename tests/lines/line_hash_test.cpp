#include "lines/line_hash.h"

#include "support/run_binary.h"
#include "support/run_options_guard.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using testsupport::crlf_lines;

namespace {

TEST(LineHash, WorkedValues)
{
    const std::vector<std::pair<std::string, lines::LineHash>> rows = {
        {"", 0x00000000u},     {"a", 0x0000002Cu},     {"abc", 0x00B35E2Cu},
        {"abcd", 0xE2B35E2Cu}, {"abcde", 0xE2B35EACu},
    };
    for (const auto& [line, hash] : rows) {
        SCOPED_TRACE(line);
        EXPECT_EQ(lines::hash_line(line.c_str()), hash);
        EXPECT_EQ(lines::hash_bytes(line.data(), line.size()), hash);
    }
}

// The batch hash, once per kernel.
class BatchHash : public testsupport::KernelTest {
  protected:
    BatchHash() : KernelTest({platform::KernelSite::hash}) {}
};

// The batch hash against hash_bytes: every batch
// size, line lengths on every remainder of eight, empty lines, lines far
// longer than the others in their batch, batches of lines of about one
// length, and every byte value.
TEST_P(BatchHash, MatchesLineByLine)
{
    std::mt19937 rng(99);
    std::string block(40000, '\0');
    for (char& c : block)
        c = static_cast<char>(rng());
    for (int round = 0; round < 300; ++round) {
        const int count = 1 + round % lines::HASH_BATCH_LINES;
        uint32_t starts[lines::HASH_BATCH_LINES], lengths[lines::HASH_BATCH_LINES];
        // Lines of about one length make batches that are hashed together.
        const uint32_t common = static_cast<uint32_t>(rng() % 1990);
        for (int t = 0; t < count; ++t) {
            if (round % 2 == 0)
                lengths[t] = common + static_cast<uint32_t>(rng() % 9);
            else
                lengths[t] = static_cast<uint32_t>(rng() % 5 == 0 ? rng() % 2001 : rng() % 9);
            starts[t] = static_cast<uint32_t>(rng() % (block.size() - 2004));
        }
        lines::LineHash hashes[lines::HASH_BATCH_LINES];
        lines::hash_lines(block.data(), starts, lengths, count, hashes);
        for (int t = 0; t < count; ++t)
            ASSERT_EQ(hashes[t], lines::hash_bytes(block.data() + starts[t], lengths[t]))
                << "round " << round << " line " << t << " length " << lengths[t];
    }
}

// Lines that end exactly where readable memory ends: the batch hash must
// not touch a byte past any line, or the guard page after them
// faults.
TEST_P(BatchHash, ReadsNoBytePastALine)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    char* base = static_cast<char*>(map);
    ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < page; ++i)
        base[i] = static_cast<char>(rng());
    for (uint32_t last = 1; last <= 130; ++last) {
        // Every line ends at the page's end, some with their last
        // sixty-four-byte group cut short there.
        uint32_t starts[lines::HASH_BATCH_LINES], lengths[lines::HASH_BATCH_LINES];
        const int count = lines::HASH_BATCH_LINES;
        for (int t = 0; t < count; ++t) {
            lengths[t] = (last + static_cast<uint32_t>(t) * 37) % 700 + 1;
            starts[t] = static_cast<uint32_t>(page) - lengths[t];
        }
        lines::LineHash hashes[lines::HASH_BATCH_LINES];
        lines::hash_lines(base, starts, lengths, count, hashes);
        for (int t = 0; t < count; ++t)
            ASSERT_EQ(hashes[t], lines::hash_bytes(base + starts[t], lengths[t]))
                << "line " << t << " length " << lengths[t];
    }
    munmap(map, 2 * page);
}

INSTANTIATE_TEST_SUITE_P(Kernels, BatchHash,
                         ::testing::Values(platform::Kernel::plain, platform::Kernel::avx512),
                         testsupport::KernelParamName());

TEST(LineHash, PermutationHoldsEveryByteOnce)
{
    std::set<int> values(lines::HASH_PERMUTATION.begin(), lines::HASH_PERMUTATION.end());
    EXPECT_EQ(values.size(), 256u);
}

TEST(LineHash, HighBytesHashAsUnsigned)
{
    // 0xFF indexes entry 255 (59 = 0x3B); a signed char would index before the table.
    EXPECT_EQ(lines::hash_line("\xFF"), 0x3Bu);
}

// Two different five-letter lines with equal hashes: lane 0 hashes the first
// and fifth letters, so letters c0, c4 and c0', c4' collide when
// T[c0] ^ c4 == T[c0'] ^ c4'.
std::pair<std::string, std::string> colliding_pair()
{
    const auto& T = lines::HASH_PERMUTATION;
    for (int c0 = 'a'; c0 <= 'z'; ++c0)
        for (int d0 = c0 + 1; d0 <= 'z'; ++d0)
            for (int c4 = 'a'; c4 <= 'z'; ++c4) {
                int d4 = T[static_cast<unsigned>(c0)] ^ c4 ^ T[static_cast<unsigned>(d0)];
                if (d4 >= 'a' && d4 <= 'z')
                    return {std::string(1, static_cast<char>(c0)) + "bcd" + static_cast<char>(c4),
                            std::string(1, static_cast<char>(d0)) + "bcd" + static_cast<char>(d4)};
            }
    return {};
}

// Lines that the hash confuses are told apart by comparing their bytes: a
// pair of them is written as a change wherever the search took it for
// common, and a merge keeps the side that changed one into the other.
TEST(LineHash, CollidingLinesAreToldApart)
{
    const auto [x, y] = colliding_pair();
    ASSERT_FALSE(x.empty()) << "no colliding pair among the letters";
    ASSERT_NE(x, y);
    ASSERT_EQ(lines::hash_line(x.c_str()), lines::hash_line(y.c_str()));

    struct Row {
        std::string name;
        std::vector<std::string> orig, modified, diff;
    };
    const std::vector<Row> rows = {
        {"in the common head and tail",
         {"first", x, "last"},
         {"first", y, "last"},
         {"1,1,1", y, "3,0,0", "==="}},
        {"as the only line", {x}, {y}, {"0,1,1", y, "1,0,0", "==="}},
        {"as the last line", {"first", x}, {"first", y}, {"1,1,1", y, "2,0,0", "==="}},
        {"found by the search", {"p", x, "q"}, {"r", y, "s"}, {"0,3,3", "r", y, "s", "3,0,0", "==="}},
        {"beside a common line", {"p", x, "q", "r"}, {"p", y, "s", "r"}, {"1,2,2", y, "s", "4,0,0", "==="}},
        {"not moved onto it by the realignment", {"q", x}, {"r", y, x}, {"0,1,2", "r", y, "2,0,0", "==="}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempDir dir;
        dir.write("orig", crlf_lines(row.orig));
        dir.write("mod", crlf_lines(row.modified));
        auto r = testsupport::run_korvale(dir, {"-k", "orig", "mod", "orig", "out"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dir.read("KORVALE1.@@@"), crlf_lines(row.diff));
        EXPECT_EQ(dir.read("out"), crlf_lines(row.modified));
    }
}

} // namespace
