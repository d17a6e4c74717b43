// The kernels compiled for AVX-512 (F, VL, DQ, BW): the gains pass on 16-float registers, the
// follower pass as in the AVX2 kernels. Only reached after the run-time CPU and OS check in
// transient_engine.cpp.
// GCC 12's own AVX-512 header trips its uninitialised-value warning on the undefined
// pass-through operand of its unmasked intrinsics (fixed in GCC 13); nothing of ours is
// silenced, only the header as it is first read here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#define FENROW_KERNEL_NS fenrow_kernel_avx512
#define FENROW_KERNEL_FMA 1
#define FENROW_KERNEL_AVX512 1
#include "dsp/engine_kernel_impl.h"

const KernelFn* kernelTableAvx512() { return fenrow_kernel_avx512::kKernelTable; }
