// Tests that run the program's code under other run options (the kernels,
// the search's tactics, the comparison ahead), and tests that claim to
// cover a kernel.
#pragma once

#include "compare/search_options.h"
#include "driver/compare_ahead.h"
#include "platform/run_options.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

// Every choice of a run that changes only its speed.
struct Options {
    platform::RunOptions run;
    compare::SearchOptions search;
    driver::AheadOptions ahead;
};

inline Options options_in_force()
{
    return Options{platform::run_options(), compare::search_options(), driver::ahead_options()};
}

inline void put_in_force(const Options& options)
{
    platform::choose_run_options(options.run);
    compare::set_search_options(options.search);
    driver::set_ahead_options(options.ahead);
}

// Puts options in force for its lifetime and restores the ones before, also
// when an assertion ends the test early.
class RunOptionsGuard {
  public:
    explicit RunOptionsGuard(const Options& options) : saved_(options_in_force()) { put_in_force(options); }
    ~RunOptionsGuard() { put_in_force(saved_); }
    RunOptionsGuard(const RunOptionsGuard&) = delete;
    RunOptionsGuard& operator=(const RunOptionsGuard&) = delete;

  private:
    Options saved_;
};

// The options in force with one change.
template <typename Change> Options options_with(Change change)
{
    Options options = options_in_force();
    change(options);
    return options;
}

inline const char* kernel_name(platform::Kernel kernel)
{
    switch (kernel) {
    case platform::Kernel::plain:
        return "plain";
    case platform::Kernel::avx2:
        return "avx2";
    case platform::Kernel::avx512:
        return "avx512";
    }
    return "?";
}

inline const char* site_name(platform::KernelSite site)
{
    switch (site) {
    case platform::KernelSite::search:
        return "search";
    case platform::KernelSite::scan:
        return "line-end scan";
    case platform::KernelSite::hash:
        return "batch hash";
    }
    return "?";
}

// A test that runs once per kernel (its parameter) at some sites. Each
// instance puts its kernel in force there; it is skipped, saying so, where
// this processor can run the kernel at none of the sites, and fails unless
// the kernel really ran at every site that can run it here, so that a test
// never passes by running another path twice.
class KernelTest : public ::testing::TestWithParam<platform::Kernel> {
  protected:
    explicit KernelTest(std::initializer_list<platform::KernelSite> sites) : sites_(sites) {}

    void SetUp() override
    {
        const platform::Kernel kernel = GetParam();
        Options options = options_in_force();
        // The AVX-512 search blocks on every level, however narrow.
        if (kernel == platform::Kernel::avx512)
            options.search.search_avx512_min_diagonals = 0;
        for (platform::KernelSite site : sites_) {
            options.run.kernel(site) = kernel;
            if (platform::usable_kernel(site, kernel) == kernel)
                covered_.push_back(site);
        }
        if (covered_.empty())
            GTEST_SKIP() << "this processor cannot run the " << kernel_name(kernel)
                         << " kernel: that path is not covered here";
        guard_.emplace(options);
        platform::forget_kernels_run();
    }

    void TearDown() override
    {
        if (!guard_)
            return;
        for (platform::KernelSite site : covered_)
            EXPECT_TRUE(platform::kernel_ran(site, GetParam()))
                << "the " << kernel_name(GetParam()) << " kernel of the " << site_name(site)
                << " never ran, so this test did not cover it";
        guard_.reset();
    }

  private:
    std::vector<platform::KernelSite> sites_;
    std::vector<platform::KernelSite> covered_;
    std::optional<RunOptionsGuard> guard_;
};

// Names the instances of a KernelTest by their kernel.
struct KernelParamName {
    std::string operator()(const ::testing::TestParamInfo<platform::Kernel>& info) const
    {
        return kernel_name(info.param);
    }
};

} // namespace testsupport

namespace platform {
// How GoogleTest shows a kernel parameter.
inline void PrintTo(Kernel kernel, std::ostream* out)
{
    *out << testsupport::kernel_name(kernel);
}
} // namespace platform
