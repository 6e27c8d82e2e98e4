// The search's diagonal vectors rely on every block coming zeroed, also
// where the memory was used and given back just before.
#include "platform/zeroed_pages.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

TEST(ZeroedPages, EveryBlockComesZeroedAfterDirtyOnes)
{
    // Small blocks come from the heap, large ones from mappings of their
    // own; each size is taken twice, the first block dirtied before the
    // second is taken.
    for (const std::size_t bytes : {std::size_t{0}, std::size_t{1}, std::size_t{1472}, std::size_t{65535},
                                    std::size_t{65536}, std::size_t{256024}}) {
        platform::ZeroedPages pages;
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(pages.allocate(bytes)) << bytes;
            const unsigned char* p = static_cast<const unsigned char*>(pages.data());
            ASSERT_NE(p, nullptr);
            for (std::size_t i = 0; i < bytes; ++i)
                ASSERT_EQ(p[i], 0) << bytes << " bytes, byte " << i << ", round " << round;
            std::memset(pages.data(), 0xA5, bytes > 0 ? bytes : 1);
        }
        pages.release();
        EXPECT_EQ(pages.data(), nullptr);
    }
}
