#include "dsp/transient_engine.h"

#include <atomic>
#include <cpuid.h>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include <emmintrin.h>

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

// lanes: 0 for the P followers, 4 for the Q followers
void setFollowerPair(float (&c)[8], float (&oneMinus)[8], int lanes, float low, float high) {
    for (int i : {0, 1}) {
        c[lanes + i] = low;
        c[lanes + 2 + i] = high;
        oneMinus[lanes + i] = 1.f - low;
        oneMinus[lanes + 2 + i] = 1.f - high;
    }
}

constexpr double power(double base, int n) { return n == 0 ? 1.0 : base * power(base, n - 1); }

// tanh(1.8 r) = r * N(r^2) / D(r^2): the drive folded into the fitted coefficients.
constexpr double kDrive = kernel_math::kDetectorDrive;
#define FENROW_NUM(j) (kernel_math::kTanhP[j] * power(kDrive, 2 * (j) + 1))
#define FENROW_DEN(j) static_cast<float>(kernel_math::kTanhQ[j] * power(kDrive, 2 * (j)))
constexpr double kGainNumerator[4] = {FENROW_NUM(0), FENROW_NUM(1), FENROW_NUM(2), FENROW_NUM(3)};
constexpr float kGainDenominator[4] = {FENROW_DEN(0), FENROW_DEN(1), FENROW_DEN(2), FENROW_DEN(3)};
#undef FENROW_NUM
#undef FENROW_DEN

}  // namespace

namespace {

uint32_t bitsOf(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// The rate every per-block constant is derived from.
float effectiveRate(const TransientEngine& e) { return e.sampleRate > 1000.f ? e.sampleRate : 44100.f; }

// c0.15, c5, c10, c15, c25, c650: six exponentials.
void followerCoefficients(float rate, float (&c)[6]) {
    c[0] = smoothing(rate, 0.00015f);
    c[1] = smoothing(rate, 0.005f);
    c[2] = smoothing(rate, 0.010f);
    c[3] = smoothing(rate, 0.015f);
    c[4] = smoothing(rate, 0.025f);
    c[5] = smoothing(rate, 0.65f);
}

float outputGainOf(float outputDb) {
    return static_cast<float>(blockExp(kLn10 * (outputDb * 0.05f)));  // 10^(dB/20)
}

void assembleConstants(KernelConstants& k, const float (&c)[6], float gain, const TransientEngine& e,
                       const BlockParameters& p) {
    const float c015 = c[0], c5 = c[1], c10 = c[2], c15 = c[3], c25 = c[4], c650 = c[5];
    // P lanes: peak (0.15 ms / 10 ms), long (5 ms / 650 ms).
    setFollowerPair(k.attack, k.oneMinusAttack, 0, c015, c5);
    setFollowerPair(k.release, k.oneMinusRelease, 0, c10, c650);
    // Q lanes: average (15 ms both ways), short (5 ms / 25 ms).
    setFollowerPair(k.attack, k.oneMinusAttack, 4, c15, c5);
    setFollowerPair(k.release, k.oneMinusRelease, 4, c15, c25);

    // Linked, each channel brings half of the mean (halving is exact).
    const double share = p.link ? 0.5 : 1.0;
    const double attack = share * p.attackDb, sustain = share * p.sustainDb;
    for (int j = 0; j < 4; ++j) {
        setPairs(k.gainNumerator[j], static_cast<float>(kGainNumerator[j] * attack),
                 static_cast<float>(kGainNumerator[j] * sustain));
        k.gainDenominator[j] = kGainDenominator[j];
    }
    for (int j = 0; j < 6; ++j)
        k.exp2Gain[j] = static_cast<float>(kernel_math::kExp2[j] * static_cast<double>(gain));
    k.outputGain = gain;
    k.mix = p.mix;
    k.dryMix = 1.f - p.mix;
    // Without focus no kernel reads these rows: fixed values then, so that the constants
    // depend on nothing but the cache key (with focus, the filters are designed from the
    // key's frequency and rate).
    static const Biquad kNoFocus;
    const Biquad& l = p.focus ? e.focusL : kNoFocus;
    const Biquad& r = p.focus ? e.focusR : kNoFocus;
    setLanes(k.b0, l.b0, r.b0, l.b0, r.b0);
    setLanes(k.b2, l.b2, r.b2, l.b2, r.b2);
    setLanes(k.a1, l.a1, r.a1, l.a1, r.a1);
    setLanes(k.a2, l.a2, r.a2, l.a2, r.a2);
}

// The focus filters designed for this block; the design is redone only for a new frequency
// or rate.
void designFocusFilters(TransientEngine& e, float focusHz, float rate) {
    EngineConstantCache& c = e.cache;
    const uint32_t hz = bitsOf(focusHz), rateBits = bitsOf(rate);
    if (!c.focusValid || c.focusHz != hz || c.focusRate != rateBits) {
        Biquad designed;
        designFocusFilter(designed, focusHz, 1.4f, rate);
        c.focus[0] = designed.b0;
        c.focus[1] = designed.b1;
        c.focus[2] = designed.b2;
        c.focus[3] = designed.a1;
        c.focus[4] = designed.a2;
        c.focusHz = hz;
        c.focusRate = rateBits;
        c.focusValid = true;
    }
    for (Biquad* f : {&e.focusL, &e.focusR}) {
        f->b0 = c.focus[0];
        f->b1 = c.focus[1];
        f->b2 = c.focus[2];
        f->a1 = c.focus[3];
        f->a2 = c.focus[4];
    }
}

void moveSerial(EngineConstantCache& c) {
    if (++c.serial == 0) c.serial = 1;
}

// The cache key of this block's constants: every input bit for bit, in two registers (the
// focus coefficients follow from the frequency and the rate). Built in memory a word at a
// time and read back wider, it would wait for those stores (a store-forwarding stall that
// cost as much as the rest of a one-frame block).
struct ConstantsKey {
    __m128 v[2];
};

inline ConstantsKey constantsKeyOf(const BlockParameters& p, float rate) {
    return {{_mm_setr_ps(rate, p.outputDb, p.attackDb, p.sustainDb),
             _mm_setr_ps(p.mix, p.link ? 1.f : 0.f, p.focus ? 1.f : 0.f, p.focus ? p.focusHz : 0.f)}};
}

// A block whose inputs changed: rebuilt, with the exponentials and the power only when rate
// or gain changed. Its own function, so that the common case (nothing changed) does not pay
// its set-up; for Windows that is saving and restoring ten vector registers on every block.
__attribute__((noinline)) const KernelConstants& rebuildConstants(TransientEngine& e, const BlockParameters& p,
                                                                  float rate) {
    EngineConstantCache& c = e.cache;
    const uint32_t rateBits = bitsOf(rate);
    if (!c.coefficientsValid || c.coefficientRate != rateBits) {
        followerCoefficients(rate, c.coefficients);
        c.coefficientRate = rateBits;
        c.coefficientsValid = true;
    }
    const uint32_t gainDb = bitsOf(p.outputDb);
    if (!c.gainValid || c.gainDb != gainDb) {
        c.gain = outputGainOf(p.outputDb);
        c.gainDb = gainDb;
        c.gainValid = true;
    }
    assembleConstants(c.constants, c.coefficients, c.gain, e, p);
    const ConstantsKey key = constantsKeyOf(p, rate);
    static_assert(sizeof key == sizeof c.constantsKey, "one key word per input");
    for (int i = 0; i < 2; ++i) _mm_store_ps(reinterpret_cast<float*>(c.constantsKey) + 4 * i, key.v[i]);
    c.constantsValid = true;
    moveSerial(c);
    return c.constants;
}

// The kernel's constants for this block: taken from the cache when every input is what it
// was, otherwise rebuilt.
inline const KernelConstants& blockConstants(TransientEngine& e, const BlockParameters& p, float rate) {
    const EngineConstantCache& c = e.cache;
    if (c.constantsValid) {
        const ConstantsKey key = constantsKeyOf(p, rate);
        int same = 0xF;
        for (int i = 0; i < 2; ++i)
            same &= _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(
                _mm_castps_si128(key.v[i]), _mm_load_si128(reinterpret_cast<const __m128i*>(c.constantsKey) + i))));
        if (same == 0xF) return c.constants;
    }
    return rebuildConstants(e, p, rate);
}

}  // namespace

const KernelConstants& keptKernelConstants(TransientEngine& e, const BlockParameters& p) {
    return blockConstants(e, p, effectiveRate(e));
}

void designEngineFocusFilters(TransientEngine& e, float focusHz) {
    designFocusFilters(e, focusHz, effectiveRate(e));
}

KernelConstants kernelConstantsFor(const TransientEngine& e, const BlockParameters& p) {
    // Computed afresh: six exponentials and one power.
    float c[6];
    followerCoefficients(effectiveRate(e), c);
    KernelConstants k;
    assembleConstants(k, c, outputGainOf(p.outputDb), e, p);
    return k;
}

namespace {

// The kernel reads and writes the recursive state where the engine keeps it: the eight
// followers (consecutive, in the lanes of P and Q) as two 16-byte rows, each filter's z1
// and z2 as one 8-byte pair.
static_assert(std::is_standard_layout<TransientEngine>::value && std::is_standard_layout<Biquad>::value,
              "the state is addressed by its offsets");
static_assert(offsetof(TransientEngine, longR) == offsetof(TransientEngine, peakL) + 3 * sizeof(float) &&
                  offsetof(TransientEngine, shortR) == offsetof(TransientEngine, peakL) + 7 * sizeof(float),
              "the eight followers are consecutive, in the kernels' lane order");
static_assert(offsetof(TransientEngine, peakL) % 16 == 0 && alignof(TransientEngine) >= 16,
              "the follower rows are 16-byte aligned");
static_assert(offsetof(Biquad, z2) == offsetof(Biquad, z1) + sizeof(float), "z1 and z2 are one pair");

float* followerRows(TransientEngine& e) {
    return reinterpret_cast<float*>(reinterpret_cast<char*>(&e) + offsetof(TransientEngine, peakL));
}
float* memoryPair(Biquad& f) { return reinterpret_cast<float*>(reinterpret_cast<char*>(&f) + offsetof(Biquad, z1)); }

KernelState kernelStateOf(TransientEngine& e) {
    KernelState s;
    s.followers = followerRows(e);
    s.memoriesL = memoryPair(e.focusL);
    s.memoriesR = memoryPair(e.focusR);
    s.inputPeak = s.outputPeak = s.attackMagnitude = s.sustainMagnitude = 0.f;
    return s;
}

// Whether any follower, filter memory or meter value is infinite or not a number (all
// exponent bits set), read in the pieces the kernel wrote.
bool anyNonFinite(const KernelState& s, float attackMeter, float sustainMeter) {
    const __m128i exponent = _mm_set1_epi32(0x7F800000);
    const auto infOrNan = [&](__m128 v) {
        return _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), exponent), exponent);
    };
    const __m128 memories = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(s.memoriesL)),
                                         reinterpret_cast<const __m64*>(s.memoriesR));
    const __m128 meters = _mm_setr_ps(attackMeter, sustainMeter, 0.f, 0.f);
    const __m128i any = _mm_or_si128(
        _mm_or_si128(infOrNan(_mm_loadu_ps(s.followers)), infOrNan(_mm_loadu_ps(s.followers + 4))),
        _mm_or_si128(infOrNan(memories), infOrNan(meters)));
    return _mm_movemask_epi8(any) != 0;
}

// The meters keep the sign of the gain with the largest magnitude, which is the sign of its
// depth; no gain above zero (or not a number) leaves the meter at +0. Without branches on
// the magnitude, which is zero in many blocks and not in others.
float signedMeter(float magnitude, float depth) {
    const float m = magnitude > 0.f ? magnitude : 0.f;
    return depth < 0.f ? 0.f - m : m;
}

// What the CPU offers and the OS saves across context switches: cpuid for the instructions,
// XCR0 (xgetbv) for the register state (bits 1-2: XMM and YMM; bits 5-7: opmask and the
// ZMM registers). An instruction set counts only with both.
struct CpuSupport {
    bool avx2Fma = false;
    bool avx512 = false;
};

CpuSupport detectCpuSupport() {
    CpuSupport s;
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return s;
    const bool osxsave = (c >> 27) & 1, avx = (c >> 28) & 1, fma = (c >> 12) & 1;
    if (!osxsave || !avx) return s;
    unsigned xcr0Low, xcr0High;
    __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    const bool ymmState = (xcr0Low & 0x6u) == 0x6u;
    const bool zmmState = (xcr0Low & 0xE6u) == 0xE6u;
    if (__get_cpuid_max(0, nullptr) < 7) return s;
    __cpuid_count(7, 0, a, b, c, d);
    const bool avx2 = (b >> 5) & 1;
    const bool avx512 = ((b >> 16) & 1) && ((b >> 17) & 1) && ((b >> 30) & 1) && ((b >> 31) & 1);  // F DQ BW VL
    s.avx2Fma = ymmState && avx2 && fma;
    s.avx512 = s.avx2Fma && zmmState && avx512;
    return s;
}

// Read once at load time: cpuid and xgetbv, no system call on the audio thread.
const CpuSupport kCpu = detectCpuSupport();
std::atomic<int> forcedIsa{static_cast<int>(EngineIsa::Auto)};

const KernelFn* kernelTableOf(EngineIsa isa) {
    switch (isa) {
        case EngineIsa::Avx512: return kernelTableAvx512();
        case EngineIsa::Avx2Fma: return kernelTableAvx2();
        default: return kernelTableSse2();
    }
}

EngineIsa isaFor(int forced) {
    if (forced == static_cast<int>(EngineIsa::Sse2)) return EngineIsa::Sse2;
    if (kCpu.avx512 && forced != static_cast<int>(EngineIsa::Avx2Fma)) return EngineIsa::Avx512;
    return kCpu.avx2Fma ? EngineIsa::Avx2Fma : EngineIsa::Sse2;
}

// The table of the active instruction set, chosen at load time and again only when a test
// forces another one: one load per block instead of the choice and two calls.
std::atomic<const KernelFn*> activeTable{kernelTableOf(isaFor(static_cast<int>(EngineIsa::Auto)))};

// Blocks of 4 to 23 frames: when the widest set is chosen on its own (not forced), AVX-512
// gives way to AVX2 there. For so few frames the 16-lane passes' padding and folding cost
// more than their width saves (measured on Zen 4 through the entry: 4 frames 27.1 -> 23.5,
// 8 frames 14.9 -> 13.2, 16 frames 8.9 -> 8.2 ns per frame; even at 24 and 32 frames, AVX-512
// ahead from about 40). Both give the same bits.
constexpr int kShortBlockMin = 4, kShortBlockEnd = 24;
const KernelFn* shortBlockTableFor(EngineIsa forced) {
    const EngineIsa isa = isaFor(static_cast<int>(forced));
    if (forced == EngineIsa::Auto && isa == EngineIsa::Avx512) return kernelTableAvx2();
    return kernelTableOf(isa);
}
std::atomic<const KernelFn*> shortBlockTable{shortBlockTableFor(EngineIsa::Auto)};

const KernelFn* kernelTableForBlock(int frames) {
    return (frames >= kShortBlockMin && frames < kShortBlockEnd ? shortBlockTable : activeTable)
        .load(std::memory_order_relaxed);
}

// Absent inputs read as silence and absent outputs go to scratch, one chunk at a time.
constexpr int kSubstituteChunk = 256;
const float kSilence[kSubstituteChunk] = {};

bool runWithSubstitutes(KernelFn kernel, KernelState& state, const KernelConstants& k,
                        const KernelIo& io, int frames) {
    bool check = false;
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
        check |= kernel(state, k, chunk, n);
    }
    return check;
}

}  // namespace

bool engineIsaSupported(EngineIsa isa) {
    switch (isa) {
        case EngineIsa::Auto:
        case EngineIsa::Sse2: return true;
        case EngineIsa::Avx2Fma: return kCpu.avx2Fma;
        case EngineIsa::Avx512: return kCpu.avx512;
        default: return false;
    }
}

EngineIsa activeEngineIsa() { return isaFor(forcedIsa.load(std::memory_order_relaxed)); }

void forceEngineIsa(EngineIsa isa) {
    forcedIsa.store(static_cast<int>(isa), std::memory_order_relaxed);
    activeTable.store(kernelTableOf(isaFor(static_cast<int>(isa))), std::memory_order_relaxed);
    shortBlockTable.store(shortBlockTableFor(isa), std::memory_order_relaxed);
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
    // The focus coefficients are back at their defaults: a prepared block designs them again.
    moveSerial(e.cache);
}

void setEngineSampleRate(TransientEngine& e, float rate) {
    e.sampleRate = rate;
    resetEngine(e);
}

PreparedBlock prepareBlock(TransientEngine& e, const BlockParameters& p) {
    PreparedBlock b;
    b.serial = e.cache.serial;
    b.active = p.active;
    if (!p.active) return b;
    const float rate = effectiveRate(e);
    if (p.focus) designFocusFilters(e, p.focusHz, rate);
    b.constants = &blockConstants(e, p, rate);
    b.serial = e.cache.serial;  // after the constants, which may have moved it
    b.flags = (p.focus ? kKernelFocus : 0u) | (p.link ? kKernelLink : 0u) | (p.limit ? kKernelLimit : 0u) |
              (p.solo ? kKernelSolo : 0u);
    b.external = p.external;
    b.attackDb = p.attackDb;
    b.sustainDb = p.sustainDb;
    return b;
}

void processPreparedBlock(TransientEngine& e, const PreparedBlock& b, const KernelIo& io, int frames) {
    if (!b.active) {
        if (frames > 0) {
            const size_t bytes = sizeof(float) * static_cast<size_t>(frames);
            if (io.inL && io.outL && io.inL != io.outL) std::memmove(io.outL, io.inL, bytes);
            if (io.inR && io.outR && io.inR != io.outR) std::memmove(io.outR, io.inR, bytes);
        }
        e.signalPresent = false;
        e.clipping = false;
        return;
    }
    const bool useSidechain = b.external && io.scL && io.scR;
    KernelState state = kernelStateOf(e);
    const KernelFn kernel = kernelTableForBlock(frames)[b.flags | (useSidechain ? kKernelExternal : 0u)];
    bool check = false;
    if (frames > 0) {
        if (io.inL && io.inR && io.outL && io.outR)
            check = kernel(state, *b.constants, io, frames);
        else
            check = runWithSubstitutes(kernel, state, *b.constants, io, frames);
    }
    const float attackMeter = signedMeter(state.attackMagnitude, b.attackDb);
    const float sustainMeter = signedMeter(state.sustainMagnitude, b.sustainDb);
    e.attackMeter = attackMeter;
    e.sustainMeter = sustainMeter;
    e.signalPresent = state.inputPeak > 0.01f;
    e.clipping = state.outputPeak > 0.98f;
    // One test of the whole state in its registers (or the kernel's own answer); the clearing
    // itself only when it finds something not finite.
    if (check && anyNonFinite(state, attackMeter, sustainMeter)) clearNonFiniteState(e);
}

void processBlock(TransientEngine& e, const float* inL, const float* inR, const float* scL,
                  const float* scR, float* outL, float* outR, int frames,
                  const BlockParameters& p) {
    KernelIo io;
    io.inL = inL;
    io.inR = inR;
    io.scL = scL;
    io.scR = scR;
    io.outL = outL;
    io.outR = outR;
    processPreparedBlock(e, prepareBlock(e, p), io, frames);
}
