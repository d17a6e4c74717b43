// Shared body of the probe files (each defines FENROW_KERNEL_NS and FENROW_KERNEL_FMA).
#define FENROW_KERNEL_NO_TABLE
#include "dsp/engine_kernel_impl.h"
#include "tests/dsp/approximation_probe.h"

namespace FENROW_KERNEL_NS {
namespace {

#if FENROW_KERNEL_AVX512
// sixteen lanes at a time, as the AVX-512 gains pass evaluates them
void probeTanh(const KernelConstants& k, const float* ratios, float* out, int n) {
    // Each step reads and writes sixteen floats as two halves of eight, with no tail handling.
    // With n = 20 the loop would run at 0 and 16 and touch 32 entries, hence the multiple-of-16
    // rule.
    for (int i = 0; i < n; i += 16) zstoreHalves(out + i, out + i + 8, tanhGains(zloadHalves(ratios + i, ratios + i + 8), k));
}

void probeExp2(const KernelConstants& k, const float* y, float* out, int n) {
    for (int i = 0; i < n; i += 16) zstoreHalves(out + i, out + i + 8, exp2Gain(zloadHalves(y + i, y + i + 8), k));
}

// No constants are passed, since the limiter's curve does not depend on the block's parameters.
void probeSoftClip(const float* x, float* out, int n) {
    for (int i = 0; i < n; i += 16) zstoreHalves(out + i, out + i + 8, softClip(zloadHalves(x + i, x + i + 8)));
}
#else
void probeTanh(const KernelConstants& k, const float* ratios, float* out, int n) {
    // Here a step covers eight floats as two halves of four, so two steps make up one 16-float
    // group of the common contract. The starting index stays a multiple of four, which keeps the
    // frames' attack and sustain lanes in place.
    for (int i = 0; i < n; i += 8) wstoreHalves(out + i, out + i + 4, tanhGains(wloadHalves(ratios + i, ratios + i + 4), k));
}

void probeExp2(const KernelConstants& k, const float* y, float* out, int n) {
    for (int i = 0; i < n; i += 8) wstoreHalves(out + i, out + i + 4, exp2Gain(wloadHalves(y + i, y + i + 4), k));
}

void probeSoftClip(const float* x, float* out, int n) {
    for (int i = 0; i < n; i += 8) wstoreHalves(out + i, out + i + 4, softClip(wloadHalves(x + i, x + i + 4)));
}
#endif

}  // namespace
}  // namespace FENROW_KERNEL_NS
