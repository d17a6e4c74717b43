// Shared body of the two probe files (each defines FENROW_KERNEL_NS and FENROW_KERNEL_FMA).
#define FENROW_KERNEL_NO_TABLE
#include "dsp/engine_kernel_impl.h"
#include "tests/dsp/approximation_probe.h"

namespace FENROW_KERNEL_NS {
namespace {

void probeTanh(const KernelConstants& k, const float* ratios, float* out, int n) {
    for (int i = 0; i < n; i += 8) wstoreHalves(out + i, out + i + 4, tanhGains(wloadHalves(ratios + i, ratios + i + 4), k));
}

void probeExp2(const KernelConstants& k, const float* y, float* out, int n) {
    for (int i = 0; i < n; i += 8) wstoreHalves(out + i, out + i + 4, exp2Gain(wloadHalves(y + i, y + i + 4), k));
}

void probeSoftClip(const float* x, float* out, int n) {
    for (int i = 0; i < n; i += 8) wstoreHalves(out + i, out + i + 4, softClip(wloadHalves(x + i, x + i + 4)));
}

}  // namespace
}  // namespace FENROW_KERNEL_NS
