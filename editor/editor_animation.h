// The editor timer's rules (every 20 ms on the user-interface thread): meter smoothing
// and whether to repaint. Platform-free.
#pragma once

#include <cstdint>

// What the audio thread published at the end of its last block.
struct MeterReading {
    float attackMeter;   // dB
    float sustainMeter;  // dB
    bool signalPresent;
    bool clipping;
};

// The display's copy, kept across editor open and close.
struct EditorAnimation {
    float attackMeterShown = 0.f;
    float sustainMeterShown = 0.f;
    int32_t idleFrames = 0;  // ticks since the last visible change
    bool lastSignalPresent = false;
    bool lastClipping = false;
};

constexpr float kMeterSmoothing = 0.32f;
constexpr float kMeterSnapToZero = 0.04f;
constexpr float kMeterMovedThreshold = 0.06f;
constexpr int32_t kIdleFramesBeforeRest = 16;

// One tick: smooths the meters and answers whether to repaint. busy = a drag is in
// progress or a typed entry has text.
bool editorTimerTick(EditorAnimation& state, const MeterReading& reading, bool busy);
