// The audio-thread block driver: denormal mode, channel resolution, pass-through,
// silence detection and the call into the engine. Knows nothing of the plug-in format.
#pragma once

#include <cstdint>

#include "dsp/transient_engine.h"

// Consecutive silent blocks after which output is cleared without running the engine.
constexpr int kBlocksUntilAsleep = 50;

struct DriverState {
    int32_t silentBlocks = 0;  // written by the audio thread and the sample-rate change only
    bool asleep = false;
    // Audio thread only. The block parameters of the last block with the twelve normalised
    // values they were built from (bit patterns): a block whose values are all the same
    // reuses them instead of building them again, which gives the very same record.
    bool blockKept = false;
    alignas(16) float keptValues[12] = {};
    BlockParameters keptBlock;
    KeptFocusFrequency keptFocus;
    // The engine's preparation of keptBlock; prepared again when the block parameters are
    // built again or the engine's serial moved.
    PreparedBlock keptPrepared;
};

struct DriverInput {
    TransientEngine* engine;
    DriverState* state;
    const float* params;  // twelve normalised values, read once per block
    bool passThrough;     // circuit bypass, host bypass or a tripped shield
    int32_t numInputs;    // declared by the effect record
    int32_t numOutputs;
};

// Audio thread. Allocation-, lock- and system-call-free.
void driveBlock(const DriverInput& input, float** inputs, float** outputs, int32_t frames);
// The same for a caller that already runs the block with flush-to-zero and
// denormals-are-zero on and restores its own state afterwards (the audio guard).
void driveFlushedBlock(const DriverInput& input, float** inputs, float** outputs, int32_t frames);

// The pass-through copy of the two main channels (also used after a fault in processing).
void bypassCopy(float** inputs, float** outputs, int32_t numInputs, int32_t numOutputs,
                int32_t frames);

// Saves the floating-point control state and sets the block's own: flush-to-zero and
// denormals-are-zero, round to nearest, every exception masked; the destructor restores
// what was there.
class ScopedDenormalMode {
public:
    ScopedDenormalMode();
    ~ScopedDenormalMode();
    ScopedDenormalMode(const ScopedDenormalMode&) = delete;
    ScopedDenormalMode& operator=(const ScopedDenormalMode&) = delete;

private:
    uint32_t saved_;
};
