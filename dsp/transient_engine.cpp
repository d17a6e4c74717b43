#include "dsp/transient_engine.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "dsp/block_math.h"
#include "dsp/engine_kernel.h"

#if !(defined(__x86_64__) || defined(_M_X64))
#error "the engine kernels need an x86-64 target (SSE2 baseline)"
#endif

namespace {

bool isFiniteBits(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7F800000u) != 0x7F800000u;
}

// One non-finite sample from upstream would otherwise poison the recursive state for good.
void clearNonFiniteState(TransientEngine& e) {
    if (!isFiniteBits(e.peakL) || !isFiniteBits(e.averageL) || !isFiniteBits(e.shortL) ||
        !isFiniteBits(e.longL)) {
        e.peakL = e.averageL = e.shortL = e.longL = 0.f;
    }
    if (!isFiniteBits(e.peakR) || !isFiniteBits(e.averageR) || !isFiniteBits(e.shortR) ||
        !isFiniteBits(e.longR)) {
        e.peakR = e.averageR = e.shortR = e.longR = 0.f;
    }
    for (Biquad* f : {&e.focusL, &e.focusR}) {
        if (!isFiniteBits(f->z1) || !isFiniteBits(f->z2)) f->z1 = f->z2 = 0.f;
    }
    if (!isFiniteBits(e.attackMeter)) e.attackMeter = 0.f;
    if (!isFiniteBits(e.sustainMeter)) e.sustainMeter = 0.f;
}

float smoothing(float rate, float seconds) {
    return static_cast<float>(blockExp(-1.f / (rate * seconds)));
}

void setLanes(float (&dst)[4], float left, float right, float left2, float right2) {
    dst[0] = left;
    dst[1] = right;
    dst[2] = left2;
    dst[3] = right2;
}

void setPairs(float (&dst)[4], float attackLanes, float sustainLanes) {
    setLanes(dst, attackLanes, attackLanes, sustainLanes, sustainLanes);
}

void setFollowerPair(float (&c)[4], float (&oneMinus)[4], float low, float high) {
    setPairs(c, low, high);
    setPairs(oneMinus, 1.f - low, 1.f - high);
}

constexpr double power(double base, int n) { return n == 0 ? 1.0 : base * power(base, n - 1); }

// tanh(1.8 r) = r * N(r^2) / D(r^2): the drive folded into the fitted coefficients.
constexpr double kDrive = kernel_math::kDetectorDrive;
#define FENROW_NUM(j) (kernel_math::kTanhP[j] * power(kDrive, 2 * (j) + 1))
#define FENROW_DEN(j) static_cast<float>(kernel_math::kTanhQ[j] * power(kDrive, 2 * (j)))
constexpr double kGainNumerator[5] = {FENROW_NUM(0), FENROW_NUM(1), FENROW_NUM(2), FENROW_NUM(3),
                                      FENROW_NUM(4)};
constexpr float kGainDenominator[5] = {FENROW_DEN(0), FENROW_DEN(1), FENROW_DEN(2), FENROW_DEN(3),
                                       FENROW_DEN(4)};
#undef FENROW_NUM
#undef FENROW_DEN

}  // namespace

KernelConstants kernelConstantsFor(const TransientEngine& e, const BlockParameters& p) {
    // Per block: six exponentials and one power; nothing of the kind per sample.
    const float rate = e.sampleRate > 1000.f ? e.sampleRate : 44100.f;
    const float c015 = smoothing(rate, 0.00015f), c5 = smoothing(rate, 0.005f);
    const float c10 = smoothing(rate, 0.010f), c15 = smoothing(rate, 0.015f);
    const float c25 = smoothing(rate, 0.025f), c650 = smoothing(rate, 0.65f);
    const float gain = static_cast<float>(blockExp(kLn10 * (p.outputDb * 0.05f)));  // 10^(dB/20)

    KernelConstants k;
    // P lanes: peak (0.15 ms / 10 ms), long (5 ms / 650 ms).
    setFollowerPair(k.attackP, k.oneMinusAttackP, c015, c5);
    setFollowerPair(k.releaseP, k.oneMinusReleaseP, c10, c650);
    // Q lanes: average (15 ms both ways), short (5 ms / 25 ms).
    setFollowerPair(k.attackQ, k.oneMinusAttackQ, c15, c5);
    setFollowerPair(k.releaseQ, k.oneMinusReleaseQ, c15, c25);

    // Linked, each channel brings half of the mean (halving is exact).
    const double share = p.link ? 0.5 : 1.0;
    const double attack = share * p.attackDb, sustain = share * p.sustainDb;
    for (int j = 0; j < 5; ++j) {
        setPairs(k.gainNumerator[j], static_cast<float>(kGainNumerator[j] * attack),
                 static_cast<float>(kGainNumerator[j] * sustain));
        k.gainDenominator[j] = kGainDenominator[j];
    }
    for (int j = 0; j < 6; ++j)
        k.exp2Gain[j] = static_cast<float>(kernel_math::kExp2[j] * static_cast<double>(gain));
    k.outputGain = gain;
    k.mix = p.mix;
    k.dryMix = 1.f - p.mix;
    const Biquad& l = e.focusL;
    const Biquad& r = e.focusR;
    setLanes(k.b0, l.b0, r.b0, l.b0, r.b0);
    setLanes(k.b2, l.b2, r.b2, l.b2, r.b2);
    setLanes(k.a1, l.a1, r.a1, l.a1, r.a1);
    setLanes(k.a2, l.a2, r.a2, l.a2, r.a2);
    return k;
}

namespace {

KernelState loadState(const TransientEngine& e) {
    KernelState s;
    setLanes(s.followersP, e.peakL, e.peakR, e.longL, e.longR);
    setLanes(s.followersQ, e.averageL, e.averageR, e.shortL, e.shortR);
    setLanes(s.z1, e.focusL.z1, e.focusR.z1, e.focusL.z1, e.focusR.z1);
    setLanes(s.z2, e.focusL.z2, e.focusR.z2, e.focusL.z2, e.focusR.z2);
    s.inputPeak = s.outputPeak = s.attackMagnitude = s.sustainMagnitude = 0.f;
    return s;
}

void storeState(const KernelState& s, TransientEngine& e) {
    e.peakL = s.followersP[0];
    e.peakR = s.followersP[1];
    e.longL = s.followersP[2];
    e.longR = s.followersP[3];
    e.averageL = s.followersQ[0];
    e.averageR = s.followersQ[1];
    e.shortL = s.followersQ[2];
    e.shortR = s.followersQ[3];
    e.focusL.z1 = s.z1[0];
    e.focusR.z1 = s.z1[1];
    e.focusL.z2 = s.z2[0];
    e.focusR.z2 = s.z2[1];
}

// The meters keep the sign of the gain with the largest magnitude, which is the sign of its
// depth; no gain above zero leaves the meter at 0.
float signedMeter(float magnitude, float depth) {
    if (!(magnitude > 0.f)) return 0.f;
    return depth < 0.f ? -magnitude : magnitude;
}

bool detectAvx2Fma() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

// Read once at load time: cpuid and xgetbv, no system call on the audio thread.
const bool kCpuHasAvx2Fma = detectAvx2Fma();
std::atomic<int> forcedIsa{static_cast<int>(EngineIsa::Auto)};

const KernelFn* activeKernelTable() {
    return activeEngineIsa() == EngineIsa::Avx2Fma ? kernelTableAvx2() : kernelTableSse2();
}

// Absent inputs read as silence and absent outputs go to scratch, one chunk at a time.
constexpr int kSubstituteChunk = 256;
const float kSilence[kSubstituteChunk] = {};

void runWithSubstitutes(KernelFn kernel, KernelState& state, const KernelConstants& k,
                        const KernelIo& io, int frames) {
    float scratchL[kSubstituteChunk];
    float scratchR[kSubstituteChunk];
    for (int done = 0; done < frames; done += kSubstituteChunk) {
        const int n = frames - done < kSubstituteChunk ? frames - done : kSubstituteChunk;
        KernelIo chunk;
        chunk.inL = io.inL ? io.inL + done : kSilence;
        chunk.inR = io.inR ? io.inR + done : kSilence;
        chunk.scL = io.scL ? io.scL + done : nullptr;
        chunk.scR = io.scR ? io.scR + done : nullptr;
        chunk.outL = io.outL ? io.outL + done : scratchL;
        chunk.outR = io.outR ? io.outR + done : scratchR;
        kernel(state, k, chunk, n);
    }
}

}  // namespace

bool engineIsaSupported(EngineIsa isa) {
    switch (isa) {
        case EngineIsa::Auto:
        case EngineIsa::Sse2: return true;
        case EngineIsa::Avx2Fma: return kCpuHasAvx2Fma;
        default: return false;
    }
}

EngineIsa activeEngineIsa() {
    const int forced = forcedIsa.load(std::memory_order_relaxed);
    if (forced == static_cast<int>(EngineIsa::Sse2)) return EngineIsa::Sse2;
    return kCpuHasAvx2Fma ? EngineIsa::Avx2Fma : EngineIsa::Sse2;
}

void forceEngineIsa(EngineIsa isa) {
    forcedIsa.store(static_cast<int>(isa), std::memory_order_relaxed);
}

float softClip(float x) {
    const float ax = std::fabs(x);
    if (ax <= kernel_math::kKnee) return x;
    const float k = kernel_math::kKneeWidth;
    float y = kernel_math::kKnee + k * std::tanh((ax - kernel_math::kKnee) / k);
    if (y > kernel_math::kCeiling) y = kernel_math::kCeiling;
    return x > 0.f ? y : -y;
}

void designFocusFilter(Biquad& filter, float frequency, float q, float sampleRate) {
    float f = frequency < 0.48f * sampleRate ? frequency : 0.48f * sampleRate;
    if (f < 20.f) f = 20.f;
    float qq = q < 10.f ? q : 10.f;
    if (qq < 0.2f) qq = 0.2f;
    const float w0 = 6.2831855f * f / sampleRate;
    const float s = static_cast<float>(blockSin(w0));
    const float alpha = s / (2.f * qq);
    const float a0 = 1.f + alpha;
    filter.b0 = (s / 2.f) / a0;
    filter.b1 = 0.f;
    filter.b2 = -(s / 2.f) / a0;
    filter.a1 = -2.f * static_cast<float>(blockCos(w0)) / a0;
    filter.a2 = (1.f - alpha) / a0;
}

void resetEngine(TransientEngine& e) {
    e.peakL = e.peakR = e.averageL = e.averageR = 0.f;
    e.shortL = e.shortR = e.longL = e.longR = 0.f;
    e.focusL = Biquad{};
    e.focusR = Biquad{};
    e.attackMeter = e.sustainMeter = 0.f;
    e.signalPresent = false;
    e.clipping = false;
}

void setEngineSampleRate(TransientEngine& e, float rate) {
    e.sampleRate = rate;
    resetEngine(e);
}

void processBlock(TransientEngine& e, const float* inL, const float* inR, const float* scL,
                  const float* scR, float* outL, float* outR, int frames,
                  const BlockParameters& p) {
    if (!p.active) {
        if (frames > 0) {
            const size_t bytes = sizeof(float) * static_cast<size_t>(frames);
            if (inL && outL && inL != outL) std::memmove(outL, inL, bytes);
            if (inR && outR && inR != outR) std::memmove(outR, inR, bytes);
        }
        e.signalPresent = false;
        e.clipping = false;
        return;
    }
    // Per block: with the focus filter, a sine and a cosine per channel; then the six
    // exponentials and the power of the constants.
    const float rate = e.sampleRate > 1000.f ? e.sampleRate : 44100.f;
    if (p.focus) {
        designFocusFilter(e.focusL, p.focusHz, 1.4f, rate);
        designFocusFilter(e.focusR, p.focusHz, 1.4f, rate);
    }
    const bool useSidechain = p.external && scL && scR;
    const KernelConstants k = kernelConstantsFor(e, p);
    KernelState state = loadState(e);
    const unsigned flags = (p.focus ? kKernelFocus : 0u) | (useSidechain ? kKernelExternal : 0u) |
                           (p.link ? kKernelLink : 0u) | (p.limit ? kKernelLimit : 0u) |
                           (p.solo ? kKernelSolo : 0u);
    const KernelFn kernel = activeKernelTable()[flags];
    KernelIo io;
    io.inL = inL;
    io.inR = inR;
    io.scL = useSidechain ? scL : nullptr;
    io.scR = useSidechain ? scR : nullptr;
    io.outL = outL;
    io.outR = outR;
    if (frames > 0) {
        if (inL && inR && outL && outR)
            kernel(state, k, io, frames);
        else
            runWithSubstitutes(kernel, state, k, io, frames);
    }
    storeState(state, e);
    e.attackMeter = signedMeter(state.attackMagnitude, p.attackDb);
    e.sustainMeter = signedMeter(state.sustainMagnitude, p.sustainDb);
    e.signalPresent = state.inputPeak > 0.01f;
    e.clipping = state.outputPeak > 0.98f;
    clearNonFiniteState(e);
}
