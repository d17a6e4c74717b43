// The kernels compiled for AVX2 + FMA (VEX-encoded 128-bit operations, fused multiply-adds,
// blends). Only reached after the run-time CPU check in transient_engine.cpp.
#define FENROW_KERNEL_NS fenrow_kernel_avx2
#define FENROW_KERNEL_FMA 1
#include "dsp/engine_kernel_impl.h"

const KernelFn* kernelTableAvx2() { return fenrow_kernel_avx2::kKernelTable; }
