// The transient designer: a plain state struct and free functions, no platform calls.
#pragma once

#include "dsp/block_parameters.h"
#include "dsp/published_value.h"

struct Biquad {
    float b0 = 1.f, b1 = 0.f, b2 = 0.f, a1 = 0.f, a2 = 0.f;
    float z1 = 0.f, z2 = 0.f;
};

struct TransientEngine {
    float sampleRate = 44100.f;
    float peakL = 0.f, peakR = 0.f;
    float averageL = 0.f, averageR = 0.f;
    float shortL = 0.f, shortR = 0.f;
    float longL = 0.f, longR = 0.f;
    Biquad focusL, focusR;
    // Published at the end of each processed block (audio thread); read by the editor's
    // timer and paint (user-interface thread) without a lock.
    PublishedValue<float> attackMeter = 0.f;
    PublishedValue<float> sustainMeter = 0.f;
    PublishedValue<bool> signalPresent = false;
    PublishedValue<bool> clipping = false;
};

// Audio thread. Absent inL/inR read as zeros; scL/scR may be absent.
void processBlock(TransientEngine& engine, const float* inL, const float* inR, const float* scL,
                  const float* scR, float* outL, float* outR, int frames,
                  const BlockParameters& params);

// Dispatcher thread (sample-rate change): sets the rate, then resets.
void setEngineSampleRate(TransientEngine& engine, float rate);

// Clears followers, filters, meters and flags; keeps the sample rate.
void resetEngine(TransientEngine& engine);

void designFocusFilter(Biquad& filter, float frequency, float q, float sampleRate);

float softClip(float x);
