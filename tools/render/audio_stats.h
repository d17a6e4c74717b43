// Level statistics a transient designer changes: peak, RMS and their ratio (crest factor).
#pragma once

#include <cstddef>
#include <string>

struct ChannelStats {
    double peak = 0.0;        // largest absolute sample value
    double sumSquares = 0.0;  // for the RMS
    std::size_t frames = 0;
};

ChannelStats measureChannel(const float* samples, std::size_t frames);

// dBFS relative to a full-scale square wave (a full-scale sine reads -3.01 dB RMS).
// Silence gives minus infinity; the crest factor of silence is not a number.
double peakDb(const ChannelStats& stats);
double rmsDb(const ChannelStats& stats);
double crestDb(const ChannelStats& stats);

// "-3.01", "-inf", "+1.20" with forceSign, "-" for not-a-number. Locale-independent.
std::string formatDb(double value, bool forceSign = false);
