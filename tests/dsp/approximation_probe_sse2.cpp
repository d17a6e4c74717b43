// Builds the probes from the shared body with fused multiply-add switched off.
#define FENROW_KERNEL_NS fenrow_probe_sse2
#define FENROW_KERNEL_FMA 0
#include "tests/dsp/approximation_probe_impl.h"

ApproximationProbe approximationProbeSse2() {
    return {fenrow_probe_sse2::probeTanh, fenrow_probe_sse2::probeExp2, fenrow_probe_sse2::probeSoftClip};
}
