// Builds the probes from the shared body with fused multiply-add switched on.
#define FENROW_KERNEL_NS fenrow_probe_avx2
#define FENROW_KERNEL_FMA 1
#include "tests/dsp/approximation_probe_impl.h"

ApproximationProbe approximationProbeAvx2() {
    return {fenrow_probe_avx2::probeTanh, fenrow_probe_avx2::probeExp2, fenrow_probe_avx2::probeSoftClip};
}
