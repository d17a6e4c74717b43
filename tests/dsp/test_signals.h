// Test and benchmark support: drum-like stereo material synthesised on the spot
// (deterministic), so no audio file is needed.
#pragma once

#include <cstdint>
#include <vector>

struct StereoSignal {
    std::vector<float> left, right;
    int frames() const { return static_cast<int>(left.size()); }
};

// A bar of kick, snare, closed and open hats and ghost notes at 150 bpm after 20 ms of
// silence; peaks near 0.9, the snare a little left, the hats a little right.
StereoSignal drumLoop(double sampleRate, double seconds, uint32_t seed = 1);

// The kicks of the same loop alone: material for the external sidechain.
StereoSignal kickTrack(double sampleRate, double seconds);
