// What --plot draws, computed without any drawing: per pixel column the peak envelope
// (lowest and highest sample) of input and output, and the gain the plug-in applied
// (output RMS over input RMS in a short window, in dB). Platform-free.
#pragma once

#include <cstddef>
#include <vector>

#include "tools/render/audio_signal.h"

// The gain is not shown where the input's RMS in the window is below this: there is
// nothing to shape, and the ratio of two near-silences means nothing.
constexpr double kGainGateDb = -60.0;
// The window the gain is measured over, at least (wider when a column spans more).
constexpr double kGainWindowSeconds = 0.015;

struct PlotColumn {
    float inLow = 0, inHigh = 0, outLow = 0, outHigh = 0;
    double gainDb = 0;      // valid only when gated is false
    bool gated = true;
};

// The frames [first, last) of the plot shown in columns equal parts; one vector per channel
// (the output's channels, at most the input's).
std::vector<std::vector<PlotColumn>> plotColumns(const AudioSignal& input, const AudioSignal& output,
                                                 std::size_t first, std::size_t last, int columns);

// The visible frames for --plot-range START:END, clipped to the signal; false when the
// range lies outside it.
bool plotFrames(const AudioSignal& signal, bool rangeGiven, double start, double end, std::size_t& first,
                std::size_t& last);
