/*
 * Reduces a channel's samples in one pass to a peak and a sum of squares, from which the decibel
 * readings are later derived, so no reading needs to go over the audio again.
 */
#include "tools/render/audio_stats.h"

#include <cmath>
#include <limits>

#include "plugin/parameters.h"

ChannelStats measureChannel(const float* samples, std::size_t frames) {
    ChannelStats stats;
    stats.frames = frames;
    for (std::size_t i = 0; i < frames; ++i) {
        const double x = samples[i];
        const double a = std::fabs(x);
        if (a > stats.peak) stats.peak = a;
        stats.sumSquares += x * x;
    }
    return stats;
}

namespace {
// The negated test also catches a not-a-number amplitude, which a plain "amplitude <= 0" would let
// through to the logarithm.
double toDb(double amplitude) {
    if (!(amplitude > 0.0)) return -std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(amplitude);
}
}  // namespace

double peakDb(const ChannelStats& stats) { return toDb(stats.peak); }

double rmsDb(const ChannelStats& stats) {
    if (stats.frames == 0) return -std::numeric_limits<double>::infinity();
    return toDb(std::sqrt(stats.sumSquares / static_cast<double>(stats.frames)));
}

double crestDb(const ChannelStats& stats) {
    // No frames and all-zero samples both end at an RMS of 0, which the next line turns away
    // before the division.
    const double rms = stats.frames ? std::sqrt(stats.sumSquares / static_cast<double>(stats.frames)) : 0.0;
    if (!(rms > 0.0)) return std::numeric_limits<double>::quiet_NaN();
    return toDb(stats.peak / rms);
}

std::string formatDb(double value, bool forceSign) {
    if (std::isnan(value)) return "-";
    if (std::isinf(value)) return value < 0 ? "-inf" : "+inf";
    if (std::fabs(value) < 0.005) value = 0.0;  // never "-0.00"
    return formatFixed(value, 2, forceSign);
}
