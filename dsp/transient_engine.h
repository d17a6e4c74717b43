// The transient designer: a plain state struct and free functions, no platform calls.
#pragma once

#include <cstdint>

#include "dsp/block_parameters.h"
#include "dsp/engine_kernel.h"
#include "dsp/published_value.h"

struct Biquad {
    float b0 = 1.f, b1 = 0.f, b2 = 0.f, a1 = 0.f, a2 = 0.f;
    float z1 = 0.f, z2 = 0.f;
};

// The per-block constants of the last processed block, each kept with the exact inputs it
// was computed from (bit patterns), so that a block whose inputs did not change reuses
// them instead of paying the exponentials, the power and the filter design again. Reused
// values are the very numbers a fresh computation gives: the output does not depend on
// the cache. Audio thread only.
struct EngineConstantCache {
    // follower coefficients c0.15, c5, c10, c15, c25, c650 of one rate
    bool coefficientsValid = false;
    uint32_t coefficientRate = 0;
    float coefficients[6] = {};
    // output gain G of one outputDb
    bool gainValid = false;
    uint32_t gainDb = 0;
    float gain = 1.f;
    // focus filter coefficients of one (focusHz, rate)
    bool focusValid = false;
    uint32_t focusHz = 0, focusRate = 0;
    float focus[5] = {};  // b0, b1, b2, a1, a2
    // the kernel's constants and what they were assembled from
    bool constantsValid = false;
    // Moves whenever a prepared block may no longer hold: new constants, a reset, a new rate.
    // Never 0, which marks a block that was not prepared.
    uint32_t serial = 1;
    alignas(16) uint32_t constantsKey[8] = {};
    KernelConstants constants{};
};

struct TransientEngine {
    float sampleRate = 44100.f;
    // The followers are read and written as two 16-byte rows, in the kernels' lane order
    // (peak and long, then average and short), so that no shuffle stands between the
    // memory and the recurrence; aligned, neither row ever straddles two cache lines (the
    // engine is at least 32-byte aligned, for its constants).
    alignas(16) float peakL = 0.f;
    float peakR = 0.f;
    float longL = 0.f, longR = 0.f;
    float averageL = 0.f, averageR = 0.f;
    float shortL = 0.f, shortR = 0.f;
    Biquad focusL, focusR;
    // Published at the end of each processed block (audio thread); read by the editor's
    // timer and paint (user-interface thread) without a lock.
    PublishedValue<float> attackMeter = 0.f;
    PublishedValue<float> sustainMeter = 0.f;
    PublishedValue<bool> signalPresent = false;
    PublishedValue<bool> clipping = false;
    EngineConstantCache cache;  // audio thread only; not part of the engine's observable state
};

// What a block takes from its parameters and the engine's rate besides the samples: the
// kernel's constants and switches and the meters' depths. Prepared once, it serves every
// following block with the same parameters for as long as the engine's serial stands, so
// that such a block (the common case, and all of a one-frame call's fixed cost) skips the
// comparison of every input.
struct PreparedBlock {
    const KernelConstants* constants = nullptr;  // the engine's own, kept in its cache
    uint32_t serial = 0;                         // the engine's serial when prepared; 0: none
    unsigned flags = 0;                          // kernel flags except kKernelExternal
    bool active = false;
    bool external = false;                       // the sidechain is used when both buffers exist
    float attackDb = 0.f, sustainDb = 0.f;       // the meters take their signs
};

// Audio thread: designs the focus filters and takes the constants (both only computed
// again when what they depend on changed).
PreparedBlock prepareBlock(TransientEngine& engine, const BlockParameters& params);

inline bool preparedBlockHolds(const TransientEngine& engine, const PreparedBlock& prepared) {
    return prepared.serial == engine.cache.serial;
}

// Audio thread, for a block whose preparation holds. The buffers as the kernels take them:
// absent inL/inR read as zeros; the sidechain pair is used only when the block uses it and
// both are present (a kernel without it never reads them).
void processPreparedBlock(TransientEngine& engine, const PreparedBlock& prepared, const KernelIo& io,
                          int frames);

// Audio thread: prepareBlock and processPreparedBlock. Absent inL/inR read as zeros; scL/scR
// may be absent.
void processBlock(TransientEngine& engine, const float* inL, const float* inR, const float* scL,
                  const float* scR, float* outL, float* outR, int frames,
                  const BlockParameters& params);

// Dispatcher thread (sample-rate change): sets the rate, then resets.
void setEngineSampleRate(TransientEngine& engine, float rate);

// Clears followers, filters, meters and flags; keeps the sample rate.
void resetEngine(TransientEngine& engine);

void designFocusFilter(Biquad& filter, float frequency, float q, float sampleRate);

float softClip(float x);
