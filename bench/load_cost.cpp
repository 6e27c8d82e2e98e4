// Prints what cutting an input into lines with their hashes costs
// (MemoryLines, once per kernel), and how much of that is the batch hash
// alone, in processor time-stamp ticks (x86-64's constant-rate cycle
// counter; nanoseconds elsewhere). Each figure is the median of 201 runs in
// this process over bytes already in memory: the read and the first touch
// of the memory a run holds its inputs in are left out (the whole-process
// times of run.py have them).
//
//     load_cost file...
#include "lines/line_hash.h"
#include "lines/memory_lines.h"
#include "platform/file_bytes.h"
#include "platform/run_options.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace {

uint64_t ticks()
{
#if defined(__x86_64__)
    return __rdtsc();
#else
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

template <typename Work> double median_ticks(Work work)
{
    std::vector<uint64_t> runs;
    for (int r = 0; r < 201; ++r) {
        const uint64_t start = ticks();
        work();
        runs.push_back(ticks() - start);
    }
    std::nth_element(runs.begin(), runs.begin() + 100, runs.end());
    return static_cast<double>(runs[100]);
}

bool is_trailing_blank(char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: load_cost file...\n");
        return 2;
    }
    std::printf("%-12s %-7s %9s %7s %12s %12s %9s %9s\n", "file", "kernel", "bytes", "lines", "cut+hash",
                "hash", "cut/byte", "hash/byte");
    for (int f = 1; f < argc; ++f) {
        std::ifstream in(argv[f], std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const platform::FileBytes bytes(text);
        std::vector<lines::LineHash> hashes(bytes.size() + 1);
        std::vector<uint32_t> ends(bytes.size() + 1);
        for (const platform::Kernel kernel : {platform::Kernel::plain, platform::Kernel::avx512}) {
            platform::RunOptions options = platform::run_options();
            options.kernel(platform::KernelSite::scan) = kernel;
            options.kernel(platform::KernelSite::hash) = kernel;
            platform::choose_run_options(options);
            if (platform::run_options().kernel(platform::KernelSite::scan) != kernel)
                continue;
            int count = 0;
            const double cut = median_ticks([&] {
                lines::MemoryLines cutter(bytes.data(), bytes.size());
                count = 0;
                for (int got; (got = cutter.next(hashes.data() + count, ends.data() + count,
                                                 lines::HASH_BATCH_LINES)) > 0;)
                    count += got;
            });
            // The same lines' bytes hashed alone, as the cut hashes them
            // (lines without TAB or NUL; the corpora have none).
            std::vector<uint32_t> starts, lengths;
            for (int k = 0; k < count; ++k) {
                const uint32_t start = k == 0 ? 0 : ends[static_cast<std::size_t>(k) - 1];
                uint32_t length = ends[static_cast<std::size_t>(k)] - start;
                while (length > 0 && is_trailing_blank(bytes.data()[start + length - 1]))
                    --length;
                starts.push_back(start);
                lengths.push_back(length);
            }
            const double hash = median_ticks([&] {
                for (int k = 0; k < count; k += lines::HASH_BATCH_LINES)
                    lines::hash_lines(bytes.data(), starts.data() + k, lengths.data() + k,
                                      std::min(lines::HASH_BATCH_LINES, count - k), hashes.data() + k);
            });
            const std::string name(argv[f]);
            std::printf("%-12s %-7s %9zu %7d %12.0f %12.0f %9.2f %9.2f\n",
                        name.substr(name.size() > 12 ? name.size() - 12 : 0).c_str(),
                        kernel == platform::Kernel::plain ? "plain" : "avx512", bytes.size(), count, cut,
                        hash, cut / static_cast<double>(bytes.size()),
                        hash / static_cast<double>(bytes.size()));
        }
    }
    return 0;
}
