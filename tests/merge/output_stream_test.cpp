// A writing stream keeps the order and the offsets of what it is given,
// whether the bytes pass through its buffer or, a buffer's worth or more at
// once, go out from where they lie.
#include "platform/stream.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::FILE_BUFFER_BYTES;

TEST(OutputStream, WritesOfEverySizeArriveInOrder)
{
    const std::size_t B = FILE_BUFFER_BYTES;
    const std::vector<std::vector<std::size_t>> sequences = {
        {1, 2, 3},
        {B},
        {B - 1, 1, B + 1},
        {10, B, 10},
        {10, 3 * B + 7, B - 10, B},
        {B / 2, B / 2, B / 2, 2 * B},
        {0, B, 0, 5},
    };
    for (const std::vector<std::size_t>& sizes : sequences) {
        testsupport::TempDir dir;
        platform::Stream stream;
        ASSERT_TRUE(stream.create(dir.file("out")));
        std::string expected;
        for (std::size_t size : sizes) {
            std::string piece(size, '\0');
            for (std::size_t k = 0; k < size; ++k)
                piece[k] = static_cast<char>('a' + (expected.size() + k) % 23);
            ASSERT_TRUE(stream.write(piece));
            expected += piece;
            EXPECT_EQ(stream.tell(), static_cast<std::int64_t>(expected.size()));
        }
        ASSERT_TRUE(stream.close());
        EXPECT_TRUE(dir.read("out") == expected) << "sizes " << testing::PrintToString(sizes);
    }
}

} // namespace
