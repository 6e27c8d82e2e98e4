// The processor probe that chooses the vector kernels must agree with the
// compiler runtime's own, which asks the same questions its own way.
#include "platform/cpu_features.h"

#include <gtest/gtest.h>

#if defined(__x86_64__)
TEST(CpuFeatures, AgreeWithTheCompilerRuntime)
{
    const platform::CpuFeatures& cpu = platform::cpu_features();
    EXPECT_EQ(cpu.avx2, __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(cpu.avx512f, __builtin_cpu_supports("avx512f") != 0);
    EXPECT_EQ(cpu.avx512bw, __builtin_cpu_supports("avx512bw") != 0);
    EXPECT_EQ(cpu.avx512vbmi, __builtin_cpu_supports("avx512vbmi") != 0);
    EXPECT_EQ(&cpu, &platform::cpu_features()) << "probed once";
}
#endif
