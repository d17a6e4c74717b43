// The kernels for the SSE2 baseline: what every x86-64 CPU runs when nothing wider is there.
#define FENROW_KERNEL_NS fenrow_kernel_sse2
#define FENROW_KERNEL_FMA 0
#include "dsp/engine_kernel_impl.h"

const KernelFn* kernelTableSse2() { return fenrow_kernel_sse2::kKernelTable; }
