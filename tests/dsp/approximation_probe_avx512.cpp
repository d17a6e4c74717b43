// GCC 12 flags its own AVX-512 intrinsics, which pass an undefined vector as the unused
// merge operand, as maybe uninitialized here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define FENROW_KERNEL_NS fenrow_probe_avx512
#define FENROW_KERNEL_FMA 1
#define FENROW_KERNEL_AVX512 1
#include "tests/dsp/approximation_probe_impl.h"

ApproximationProbe approximationProbeAvx512() {
    return {fenrow_probe_avx512::probeTanh, fenrow_probe_avx512::probeExp2, fenrow_probe_avx512::probeSoftClip};
}
