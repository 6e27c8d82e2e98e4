#include "platform/file_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string pattern(std::size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string text(size, '\0');
    for (char& c : text)
        c = static_cast<char>(rng());
    return text;
}

// A block holds what it was given, keeps it while it grows and while a read
// appends to its room, and moves whole.
TEST(FileBytes, HoldsItsBytesThroughGrowthAndMoves)
{
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                                   std::size_t{4097}, (std::size_t{3} << 20) + 7}) {
        SCOPED_TRACE(size);
        const std::string text = pattern(size, static_cast<unsigned>(size));
        platform::FileBytes bytes(text);
        EXPECT_EQ(bytes.view(), text);
        EXPECT_GE(bytes.capacity(), size);

        const std::string more = pattern(size + 100, 1);
        ASSERT_TRUE(bytes.reserve(bytes.capacity() * 2 + 100));
        EXPECT_EQ(bytes.view(), text);
        ASSERT_GE(bytes.capacity() - bytes.size(), more.size());
        std::memcpy(bytes.room(), more.data(), more.size());
        bytes.set_size(size + more.size());
        EXPECT_EQ(bytes.view(), text + more);

        platform::FileBytes moved(std::move(bytes));
        EXPECT_TRUE(bytes.empty());
        EXPECT_EQ(moved.view(), text + more);
        platform::FileBytes assigned;
        assigned = std::move(moved);
        EXPECT_TRUE(moved.empty());
        EXPECT_EQ(assigned.view(), text + more);
        assigned.clear();
        EXPECT_TRUE(assigned.empty());
    }
}

// Blocks taken and given back on several threads at once, as the background
// comparison loads file2 while the run loads file1: no block held shares a
// byte with another, whatever the order they come and go in.
TEST(FileBytes, BlocksHeldAtOnceShareNoByte)
{
    constexpr int THREADS = 4;
    std::vector<std::thread> threads;
    std::vector<int> faults(THREADS, 0);
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([t, &faults] {
            std::mt19937 rng(static_cast<unsigned>(t));
            std::vector<std::pair<platform::FileBytes, char>> held;
            for (int round = 0; round < 150; ++round) {
                const std::size_t size = rng() % 2 ? rng() % 5000 : rng() % (700 << 10);
                const char fill = static_cast<char>('a' + (t * 7 + round) % 26);
                held.emplace_back(platform::FileBytes(std::string(size, fill)), fill);
                if (held.size() > 3 || rng() % 3 == 0) {
                    const std::size_t gone = rng() % held.size();
                    const std::string_view view = held[gone].first.view();
                    if (view.find_first_not_of(held[gone].second) != std::string_view::npos)
                        ++faults[static_cast<std::size_t>(t)];
                    held.erase(held.begin() + static_cast<std::ptrdiff_t>(gone));
                }
            }
            for (const auto& [bytes, fill] : held)
                if (bytes.view().find_first_not_of(fill) != std::string_view::npos)
                    ++faults[static_cast<std::size_t>(t)];
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < THREADS; ++t)
        EXPECT_EQ(faults[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

} // namespace
