// The run options settle every kernel to one the processor and the site can
// run: a site handed a kernel it lacks would run another path, or, for an
// instruction set the processor lacks, end the run.
#include "platform/run_options.h"
#include "platform/simd.h"
#include "support/run_options_guard.h"

#include <gtest/gtest.h>

namespace {

using platform::Kernel;
using platform::KernelSite;

const KernelSite SITES[] = {KernelSite::search, KernelSite::scan, KernelSite::hash};
const Kernel KERNELS[] = {Kernel::plain, Kernel::avx2, Kernel::avx512};

TEST(RunOptions, EveryKernelIsSettledToOneTheSiteAndProcessorRun)
{
    for (KernelSite site : SITES) {
        SCOPED_TRACE(testsupport::site_name(site));
        for (Kernel wanted : KERNELS) {
            const Kernel used = platform::usable_kernel(site, wanted);
            EXPECT_LE(used, wanted) << testsupport::kernel_name(wanted);
            // Only the search has an AVX2 kernel.
            if (site != KernelSite::search) {
                EXPECT_NE(used, Kernel::avx2) << testsupport::kernel_name(wanted);
            }
            // A narrower request never gets a wider kernel than a wider one.
            EXPECT_LE(used, platform::usable_kernel(site, Kernel::avx512));
        }
        EXPECT_EQ(platform::usable_kernel(site, Kernel::plain), Kernel::plain);
    }
}

// A build that emulates AVX-512 is there to run those kernels: were its
// probe not to report them, every test of theirs would be skipped, and pass.
TEST(RunOptions, EmulatedBuildTakesEveryAVX512Kernel)
{
    if (!platform::AVX512_EMULATED)
        GTEST_SKIP() << "the AVX-512 kernels are not emulated in this build";
    for (KernelSite site : SITES)
        EXPECT_EQ(platform::usable_kernel(site, Kernel::avx512), Kernel::avx512)
            << testsupport::site_name(site);
}

TEST(RunOptions, ChosenOptionsAreSettledAndTheGuardPutsBackTheOnesBefore)
{
    const testsupport::Options before = testsupport::options_in_force();
    {
        testsupport::Options wanted;
        wanted.run.kernels = {Kernel::avx512, Kernel::avx512, Kernel::avx512};
        wanted.search.search_batching = false;
        wanted.ahead.background_eager_bytes = 7;
        testsupport::RunOptionsGuard guard(wanted);
        for (KernelSite site : SITES)
            EXPECT_EQ(platform::run_options().kernel(site), platform::usable_kernel(site, Kernel::avx512))
                << testsupport::site_name(site);
        EXPECT_FALSE(compare::search_options().search_batching);
        EXPECT_EQ(driver::ahead_options().background_eager_bytes, 7);
        {
            testsupport::RunOptionsGuard inner(testsupport::options_with(
                [](testsupport::Options& o) { o.run.kernel(KernelSite::scan) = Kernel::plain; }));
            EXPECT_EQ(platform::run_options().kernel(KernelSite::scan), Kernel::plain);
            EXPECT_FALSE(compare::search_options().search_batching);
        }
        EXPECT_EQ(platform::run_options().kernel(KernelSite::scan),
                  platform::usable_kernel(KernelSite::scan, Kernel::avx512));
    }
    EXPECT_EQ(platform::run_options().kernels, before.run.kernels);
    EXPECT_EQ(compare::search_options().search_batching, before.search.search_batching);
    EXPECT_EQ(driver::ahead_options().background_eager_bytes, before.ahead.background_eager_bytes);
}

} // namespace
