#include "dsp/engine_silence.h"

#include "dsp/engine_kernel.h"

namespace {

// Below this the ring's effect on the followers (|ring| fed through 1 - c) and on a later
// hit is far under the output's rounding; above it the ring still moves the followers,
// which no closed form follows (they rise with it wherever it exceeds them).
constexpr float kRingFloor = 1e-10f;

bool ringing(const Biquad& f) {
    return f.z1 > kRingFloor || f.z1 < -kRingFloor || f.z2 > kRingFloor || f.z2 < -kRingFloor;
}

struct Matrix2 {
    double m00, m01, m10, m11;
};

Matrix2 multiply(const Matrix2& a, const Matrix2& b) {
    return {a.m00 * b.m00 + a.m01 * b.m10, a.m00 * b.m01 + a.m01 * b.m11,
            a.m10 * b.m00 + a.m11 * b.m10, a.m10 * b.m01 + a.m11 * b.m11};
}

float decayed(float y, double factor) { return static_cast<float>(static_cast<double>(y) * factor); }

}  // namespace

double powerByFrames(double c, int64_t n) {
    double result = 1.0, square = c;
    while (n > 0) {  // one pass per bit of n
        if (n & 1) result *= square;
        square *= square;
        n >>= 1;
    }
    return result;
}

void decayFilterMemories(Biquad& f, int64_t n) {
    // With x = 0: y = z1; z1 <- -a1 y + z2; z2 <- -a2 y.
    Matrix2 result{1.0, 0.0, 0.0, 1.0};
    Matrix2 square{-static_cast<double>(f.a1), 1.0, -static_cast<double>(f.a2), 0.0};
    while (n > 0) {
        if (n & 1) result = multiply(square, result);
        square = multiply(square, square);
        n >>= 1;
    }
    const double z1 = f.z1, z2 = f.z2;
    f.z1 = static_cast<float>(result.m00 * z1 + result.m01 * z2);
    f.z2 = static_cast<float>(result.m10 * z1 + result.m11 * z2);
}

void skipSilentFrames(TransientEngine& e, const BlockParameters& p, int32_t frames) {
    // With the circuit off the engine does not touch its state.
    if (!p.active || frames <= 0) return;
    if (p.focus) {
        designEngineFocusFilters(e, p.focusHz);
        if (ringing(e.focusL) || ringing(e.focusR)) {
            // Absent buffers read as zeros and write to scratch.
            processBlock(e, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, frames, p);
            return;
        }
        decayFilterMemories(e.focusL, frames);
        decayFilterMemories(e.focusR, frames);
    }
    if (p.solo) return;  // solo frames leave the followers alone
    // Rectified zeros are never above a follower: each one decays by its release coefficient,
    // the same single-precision coefficient the kernels use.
    // Kept between blocks: a sleeping block pays no exponentials either.
    const KernelConstants& k = keptKernelConstants(e, p);
    const double peak = powerByFrames(k.release[0], frames);
    const double longRelease = powerByFrames(k.release[2], frames);
    const double average = powerByFrames(k.release[4], frames);
    const double shortRelease = powerByFrames(k.release[6], frames);
    e.peakL = decayed(e.peakL, peak);
    e.peakR = decayed(e.peakR, peak);
    e.longL = decayed(e.longL, longRelease);
    e.longR = decayed(e.longR, longRelease);
    e.averageL = decayed(e.averageL, average);
    e.averageR = decayed(e.averageR, average);
    e.shortL = decayed(e.shortL, shortRelease);
    e.shortR = decayed(e.shortR, shortRelease);
}
