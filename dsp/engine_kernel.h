// Internal to dsp/: the per-sample kernels behind processBlock, their per-block constants,
// and which instruction set runs them. Not used outside the engine except by its tests and
// benchmarks.
#pragma once

#include <cstdint>

// Lane layout of the registers shared by every kernel (one 4-float SSE register each):
//   P = peakL, peakR, longL, longR
//   Q = averageL, averageR, shortL, shortR
//   focus filter memories z1, z2 = L, R, L, R (lanes 2 and 3 duplicate 0 and 1)
// so one compare-free max updates four followers, and one subtraction forms both the
// attack difference (peak - average) and the sustain difference (long - short).
struct alignas(32) KernelConstants {
    // Follower coefficients: lanes 0-3 for the P followers, 4-7 for the Q followers, so that
    // each is one aligned 8-float AVX register (the baseline loads the two halves).
    float attack[8], oneMinusAttack[8], release[8], oneMinusRelease[8];
    // tanh(1.8 r) * depth as r * N(r^2) / D(r^2): depth (halved when linked) and the 1.8
    // are folded into the numerator per lane (attack lanes 0-1, sustain lanes 2-3).
    float gainNumerator[4][4];
    float b0[4], b2[4], a1[4], a2[4];  // focus filter (b1 is 0 by design)
    // Scalars last, so every 4-lane row above stays 16-byte aligned.
    float gainDenominator[4];
    // G * 2^f on [0, 1): the output gain folded into the polynomial.
    float exp2Gain[6];
    float outputGain;  // G, for the solo path
    float mix, dryMix;
};

// The recursive state where the engine keeps it, read into registers at the top of a kernel
// and written back once at its end (a copy in between put two more trips through memory on
// the way of every block's recurrence), and the block accumulators.
// The four accumulators come first, in one aligned 16 bytes: they are set with one store
// and read back one by one at once, which the store can serve only when it does not
// straddle two cache lines (at one stack address in four a one-frame block took some 60 %
// longer).
struct alignas(16) KernelState {
    float inputPeak;
    float outputPeak;
    float attackMagnitude;   // largest |A| of the left (or linked) channel so far
    float sustainMagnitude;  // largest |S|
    float* followers;  // eight floats, the lanes of P then Q: peakL, peakR, longL, longR, averageL, ..., shortR
    float* memoriesL;  // z1, z2 of the left focus filter (read and written only with focus)
    float* memoriesR;  // z1, z2 of the right one
};

struct KernelIo {
    const float* inL;
    const float* inR;
    const float* scL;  // the detector's source when the external sidechain is used
    const float* scR;
    float* outL;
    float* outR;
};

struct BlockParameters;
struct TransientEngine;
// The constants of one block: follower coefficients from the engine's rate, depths and gain
// from the block parameters, focus coefficients as the engine's filters hold them now.
KernelConstants kernelConstantsFor(const TransientEngine& engine, const BlockParameters& params);
// The same constants as the engine keeps them between blocks (computed again only when an
// input changed); the same numbers kernelConstantsFor gives. Audio thread.
const KernelConstants& keptKernelConstants(TransientEngine& engine, const BlockParameters& params);
// Both focus filters designed for focusHz at the engine's rate, from the kept design when
// neither changed; the same coefficients designFocusFilter gives. Audio thread.
void designEngineFocusFilters(TransientEngine& engine, float focusHz);

// Which per-block switches a kernel is specialised for.
enum KernelFlags : unsigned {
    kKernelFocus = 1u,
    kKernelExternal = 2u,
    kKernelLink = 4u,
    kKernelLimit = 8u,
    kKernelSolo = 16u,
    kKernelVariants = 32u,
};

// Audio thread. All buffers present and frames > 0. False when every follower, filter
// memory and magnitude the kernel wrote is finite; true when one may not be, and the
// caller looks at the state (the few-frames kernel answers from its registers, the others
// leave it to the caller).
using KernelFn = bool (*)(KernelState& state, const KernelConstants& constants,
                          const KernelIo& io, int frames);

// Tables indexed by KernelFlags; one per instruction set.
const KernelFn* kernelTableSse2();
const KernelFn* kernelTableAvx2();
const KernelFn* kernelTableAvx512();

enum class EngineIsa : int {
    Auto = -1,     // the widest the CPU supports
    Sse2 = 0,      // the baseline every x86-64 CPU has
    Avx2Fma = 1,   // only when the CPU and the OS support AVX2 and FMA
    Avx512 = 2,    // AVX-512 F, VL, DQ, BW with AVX2 and FMA, when the OS keeps the ZMM state
};

bool engineIsaSupported(EngineIsa isa);
// The set that processBlock uses now.
EngineIsa activeEngineIsa();
// Tests and benchmarks: force one set (an unsupported one falls back to the widest supported
// below it); Auto undoes it.
void forceEngineIsa(EngineIsa isa);

// The approximations, shared by the kernels and the code that builds their constants.
namespace kernel_math {

// tanh(x) ~ x * P(x^2) / Q(x^2) on [0, 9], absolute error below 5.9e-6 (near-minimax fit, exact
// at 9, where the argument is clamped: tanh(9) is 1 to within 3e-8). A degree lower than a fit
// to single precision: the gains in dB carry the error times the depth, 1.4e-4 dB at 24 dB,
// far inside the output's accuracy bound, and each tanh is two multiply-adds shorter.
constexpr double kTanhP[4] = {0.9999737484163395, 0.12001122148560381, 0.0020258237578997364,
                              2.8874831739976313e-06};
constexpr double kTanhQ[4] = {1.0, 0.4532667515698984, 0.019850396270757756, 0.00011660467292105876};
constexpr double kTanhClamp = 9.0;

// tanh(t) ~ t * K(t^2) on [0, 1.62], absolute error below 9e-7 (minimax fit). The limiter
// needs no more: past t = 1.611 its curve is at the ceiling (scaled by the knee width 0.15,
// the error stays below 1.3e-7).
constexpr double kKneeTanh[8] = {0.99999092046976579,  -0.33314951672899388,
                                 0.13223526871847792,  -0.050945069856582366,
                                 0.017232335461023155, -0.0044401973813317688,
                                 0.00072523705854251578, -5.4178721819940565e-5};
constexpr double kKneeTanhClamp = 1.62;

// 2^f ~ 1 + f * (c1 + f * (... c5)) on [0, 1], relative error below 9e-8 (minimax fit,
// exact at 0 so that a zero gain in dB is exactly unity).
constexpr double kExp2[6] = {1.0, 0.69315131180460088, 0.24016445015509336,
                             0.055799913103730322, 0.0090170303224482018, 0.0018671300698754376};

// 10^(dB * 0.05) = 2^(dB * kDbToLog2).
constexpr double kDbToLog2 = 0.16609640474436813;  // 0.05 * log2(10)

constexpr float kDetectorDrive = 1.8f;
constexpr float kReferenceFloor = 0.005f;

constexpr float kKnee = 0.85f;
constexpr float kKneeWidth = 1.f - 0.85f;  // 0.14999998 in single precision
constexpr float kCeiling = 0.9885f;

}  // namespace kernel_math
