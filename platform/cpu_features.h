// What the processor and the system offer of the vector instruction sets
// the kernels use, probed once.
#pragma once

namespace platform {

struct CpuFeatures {
    bool avx2 = false;
    bool avx512f = false;
    bool avx512bw = false;
    bool avx512vbmi = false;
};

// The processor's instructions that the system also saves the registers
// of. They come from the C library's probe, made when the program was
// loaded, where the C library offers it (glibc 2.33 on), else from three
// questions to the processor itself; not from the compiler runtime's full
// probe, which runs at every start and asks many more (each a trap to the
// host on a virtual machine: about 30 microseconds of a run that takes a
// millisecond).
const CpuFeatures& cpu_features();

} // namespace platform
