#include "dsp/block_driver.h"

#include <cmath>
#include <cstring>

#include "dsp/parameter_table.h"

#include "dsp/engine_silence.h"

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <xmmintrin.h>
#define FENROW_HAS_MXCSR 1
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

ScopedDenormalMode::ScopedDenormalMode() : saved_(0) {
#if defined(FENROW_HAS_MXCSR)
    saved_ = _mm_getcsr();
    // The block's own state, as the audio guard sets it: FTZ (bit 15), DAZ (bit 6), round to
    // nearest, every exception masked. Written only when the control bits differ: loading
    // MXCSR holds up the floating-point work around it, and many hosts already run their
    // audio threads so.
    constexpr uint32_t kBlockMxcsr = 0x9FC0u;
    if ((saved_ & 0xFFC0u) != kBlockMxcsr) _mm_setcsr(kBlockMxcsr);
#elif defined(__aarch64__)
    uint64_t fpcr;
    __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
    saved_ = static_cast<uint32_t>(fpcr);
    __asm__ volatile("msr fpcr, %0" ::"r"(fpcr | (1ull << 24)));  // FZ
#endif
}

ScopedDenormalMode::~ScopedDenormalMode() {
#if defined(FENROW_HAS_MXCSR)
    // Written back without reading it first: reading waits for every floating-point
    // operation in flight (it holds their exception flags), and the block has almost always
    // raised one (inexact), so the value nearly always differed anyway.
    _mm_setcsr(saved_);
#elif defined(__aarch64__)
    uint64_t fpcr = saved_;
    __asm__ volatile("msr fpcr, %0" ::"r"(fpcr));
#endif
}

namespace {

struct OutputPair {
    float* left;
    float* right;
};

OutputPair resolveOutputs(float** outputs, int32_t numOutputs) {
    float* left = outputs[0];
    float* right = (numOutputs > 1 && outputs[1]) ? outputs[1] : left;
    return {left, right};
}

void clearOutputs(const OutputPair& out, int32_t frames) {
    std::memset(out.left, 0, sizeof(float) * static_cast<size_t>(frames));
    if (out.right && out.right != out.left)
        std::memset(out.right, 0, sizeof(float) * static_cast<size_t>(frames));
}

constexpr float kLoudThreshold = 1e-6f;  // 0x358637BD

// One compare of the magnitude: two of the sample, above and below, made a branch on its
// sign, which noisy material (snares, cymbals) flips at random from block to block.
inline bool loud(const float* channel, int32_t i) {
    return channel && std::fabs(channel[i]) > kLoudThreshold;
}

// Awake, every eighth frame is looked at (step 8); asleep, and before falling asleep, every
// frame (step 1), so that no onset is ever cleared.
bool anyLoudFrame(const float* inL, const float* inR, const float* scL, const float* scR,
                  int32_t frames, int32_t step) {
    for (int32_t i = 0; i < frames; i += step) {
        if (loud(inL, i) || loud(inR, i) || loud(scL, i) || loud(scR, i)) return true;
    }
    return false;
}

// The block parameters for these values: the kept ones when every value is bit for bit what
// it was last block. The values are read once; what is built comes from that one reading.
const BlockParameters& blockParametersFor(DriverState& s, const float* params) {
    static_assert(kNumParameters == 12, "the kept values are three groups of four");
#if defined(__SSE2__)
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(params));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(params + 4));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(params + 8));
    __m128i* kept = reinterpret_cast<__m128i*>(s.keptValues);
    if (s.blockKept) {
        const __m128i same = _mm_and_si128(
            _mm_and_si128(_mm_cmpeq_epi32(a, _mm_load_si128(kept)), _mm_cmpeq_epi32(b, _mm_load_si128(kept + 1))),
            _mm_cmpeq_epi32(c, _mm_load_si128(kept + 2)));
        if (_mm_movemask_epi8(same) == 0xFFFF) return s.keptBlock;
    }
    _mm_store_si128(kept, a);
    _mm_store_si128(kept + 1, b);
    _mm_store_si128(kept + 2, c);
#else
    float now[12];
    std::memcpy(now, params, sizeof now);
    if (s.blockKept && std::memcmp(now, s.keptValues, sizeof now) == 0) return s.keptBlock;
    std::memcpy(s.keptValues, now, sizeof now);
#endif
    s.keptBlock = buildBlockParameters(s.keptValues, s.keptFocus);
    s.blockKept = true;
    s.keptPrepared = PreparedBlock{};
    return s.keptBlock;
}

}  // namespace

void bypassCopy(float** inputs, float** outputs, int32_t numInputs, int32_t numOutputs,
                int32_t frames) {
    if (!outputs || numOutputs <= 0 || frames <= 0 || !outputs[0]) return;
    const OutputPair out = resolveOutputs(outputs, numOutputs);
    const size_t bytes = sizeof(float) * static_cast<size_t>(frames);
    if (inputs && numInputs > 0 && inputs[0]) {
        const float* inL = inputs[0];
        const float* inR = (numInputs > 1 && inputs[1]) ? inputs[1] : inL;
        if (inL != out.left) std::memmove(out.left, inL, bytes);
        if (out.right && out.right != inR && out.right != out.left) std::memmove(out.right, inR, bytes);
        return;
    }
    clearOutputs(out, frames);
}

void driveBlock(const DriverInput& in, float** inputs, float** outputs, int32_t frames) {
    ScopedDenormalMode denormals;
    driveFlushedBlock(in, inputs, outputs, frames);
}

void driveFlushedBlock(const DriverInput& in, float** inputs, float** outputs, int32_t frames) {
    if (frames <= 0 || !outputs || !outputs[0]) return;
    const OutputPair out = resolveOutputs(outputs, in.numOutputs);
    if (!inputs || !inputs[0]) {
        clearOutputs(out, frames);
        return;
    }
    if (in.passThrough) {
        bypassCopy(inputs, outputs, in.numInputs, in.numOutputs, frames);
        return;
    }
    DriverState& state = *in.state;
    const BlockParameters& block = blockParametersFor(state, in.params);
    const float* inL = inputs[0];
    const float* inR = (in.numInputs > 1 && inputs[1]) ? inputs[1] : inL;
    const float* scL = (in.numInputs > 2 && inputs[2]) ? inputs[2] : nullptr;
    const float* scR = (in.numInputs > 3 && inputs[3]) ? inputs[3] : nullptr;

    // A block that would clear output (asleep, or the one that falls asleep) is looked at
    // in full; an awake one only sparsely, since it is processed whatever the answer.
    const bool wouldClear = state.asleep || state.silentBlocks + 1 >= kBlocksUntilAsleep;
    if (anyLoudFrame(inL, inR, scL, scR, frames, 8) ||
        (wouldClear && anyLoudFrame(inL, inR, scL, scR, frames, 1))) {
        // Written only when it changes: a store on every call is on the way of every
        // one-frame block.
        if (state.silentBlocks != 0 || state.asleep) {
            state.silentBlocks = 0;
            state.asleep = false;
        }
    } else if (!state.asleep) {
        state.silentBlocks += 1;
        if (state.silentBlocks >= kBlocksUntilAsleep) state.asleep = true;
    }
    if (state.asleep) {
        // The engine's state moves on as if it had processed these (silent) frames, so the
        // next hit meets the same followers whatever the host's buffer size.
        skipSilentFrames(*in.engine, block, frames);
        clearOutputs(out, frames);
        return;
    }
    if (!preparedBlockHolds(*in.engine, state.keptPrepared)) state.keptPrepared = prepareBlock(*in.engine, block);
    KernelIo io;
    io.inL = inL;
    io.inR = inR;
    io.scL = scL;
    io.scR = scR;
    io.outL = out.left;
    io.outR = out.right;
    processPreparedBlock(*in.engine, state.keptPrepared, io, frames);
}
