// The kernels compiled for AVX-512 (F, VL, DQ, BW): the gains pass on 16-float registers, the
// follower pass as in the AVX2 kernels. Only reached after the run-time CPU and OS check in
// transient_engine.cpp.
#define FENROW_KERNEL_NS fenrow_kernel_avx512
#define FENROW_KERNEL_FMA 1
#define FENROW_KERNEL_AVX512 1
#include "dsp/engine_kernel_impl.h"

const KernelFn* kernelTableAvx512() { return fenrow_kernel_avx512::kKernelTable; }
