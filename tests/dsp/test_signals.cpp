/*
 * Builds drum loops by walking a one-bar pattern and adding each hit's samples into a stereo
 * buffer. One noise generator runs through all the hits of a render, so the order of hits and the
 * number of draws per hit affect everything that follows; equal arguments repeat the same signal.
 * The kick track uses the same timing with the other hits skipped.
 */
#include "tests/dsp/test_signals.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSilenceLead = 0.02;   // seconds before the first hit
constexpr double kSixteenth = 0.1;      // 150 bpm

// A 32-bit xorshift generator. The state must not be zero, since zero maps to itself and the noise
// would turn into a constant -1.
struct Noise {
    uint32_t state;
    double next() {  // uniform in [-1, 1)
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    }
};

// The position counts from the start of the bar, 0 to 15: the snare at 4 falls 0.4 s into it.
struct Hit {
    enum Kind { Kick, Snare, ClosedHat, OpenHat, Ghost } kind;
    int sixteenth;
};

// One bar of sixteenths, repeated.
const Hit kPattern[] = {
    {Hit::Kick, 0},      {Hit::ClosedHat, 0}, {Hit::ClosedHat, 2},  {Hit::Snare, 4},
    {Hit::ClosedHat, 4}, {Hit::Ghost, 6},     {Hit::ClosedHat, 6},  {Hit::Kick, 7},
    {Hit::Kick, 8},      {Hit::ClosedHat, 8}, {Hit::OpenHat, 10},   {Hit::Snare, 12},
    {Hit::ClosedHat, 12}, {Hit::Ghost, 13},   {Hit::ClosedHat, 14}, {Hit::Snare, 15},
};

// Hits last longer than a sixteenth and therefore overlap, so samples are added to the buffer
// rather than stored. A hit that runs past the end is cut off.
void addHit(StereoSignal& s, Hit::Kind kind, double start, double rate, Noise& noise) {
    const int first = static_cast<int>(start * rate);
    const int length = static_cast<int>((kind == Hit::OpenHat ? 0.4 : 0.35) * rate);
    double phase = 0.0;
    double hp = 0.0, previous = 0.0;
    for (int n = 0; n < length && first + n < s.frames(); ++n) {
        const double t = n / rate;
        double left = 0.0, right = 0.0;
        switch (kind) {
            case Hit::Kick: {
                // The pitch falls from 158 Hz towards 48 Hz. Because it changes, the phase is
                // summed step by step; computing it as frequency times time would distort the
                // sweep.
                const double f = 48.0 + 110.0 * std::exp(-t / 0.035);
                phase += 2.0 * kPi * f / rate;
                const double click = t < 0.002 ? 0.3 * noise.next() : 0.0;
                left = right = 0.85 * std::exp(-t / 0.22) * std::sin(phase) + click;
                break;
            }
            case Hit::Snare:
            case Hit::Ghost: {
                phase += 2.0 * kPi * 190.0 / rate;
                // A ghost note is the same snare at 0.18, about 15 dB quieter.
                const double level = kind == Hit::Snare ? 1.0 : 0.18;
                const double body = 0.35 * std::exp(-t / 0.07) * std::sin(phase);
                const double rattle = 0.5 * std::exp(-t / 0.11) * noise.next();
                left = level * (body + rattle);
                // A second noise draw makes the right channel more than a scaled copy of the left.
                right = 0.8 * left + level * 0.05 * std::exp(-t / 0.11) * noise.next();
                break;
            }
            case Hit::ClosedHat:
            case Hit::OpenHat: {
                const double white = noise.next();
                hp = 0.6 * (hp + white - previous);  // a crude high-pass
                previous = white;
                const double decay = kind == Hit::OpenHat ? 0.12 : 0.02;
                right = 0.3 * std::exp(-t / decay) * hp;
                left = 0.7 * right;
                break;
            }
        }
        s.left[first + n] += static_cast<float>(left);
        s.right[first + n] += static_cast<float>(right);
    }
}

// Frames are truncated to a whole number, and the seed arithmetic wraps modulo 2^32.
StereoSignal render(double rate, double seconds, uint32_t seed, bool kicksOnly) {
    StereoSignal s;
    const int frames = static_cast<int>(rate * seconds);
    s.left.assign(frames, 0.f);
    s.right.assign(frames, 0.f);
    Noise noise{seed * 2654435761u + 12345u};
    for (int bar = 0;; ++bar) {
        const double barStart = kSilenceLead + bar * 16 * kSixteenth;
        // A bar lasts 1.6 s, so 2 s of audio holds bars starting at 0.02 and 1.62; the next, at
        // 3.22, ends the loop.
        if (barStart >= seconds) break;
        for (const Hit& hit : kPattern) {
            if (kicksOnly && hit.kind != Hit::Kick) continue;
            addHit(s, hit.kind, barStart + hit.sixteenth * kSixteenth, rate, noise);
        }
    }
    return s;
}

}  // namespace

StereoSignal drumLoop(double sampleRate, double seconds, uint32_t seed) {
    return render(sampleRate, seconds, seed, false);
}

// The fixed seed affects just the clicks; the hits fall where the drum loop has its kicks.
StereoSignal kickTrack(double sampleRate, double seconds) {
    return render(sampleRate, seconds, 7, true);
}
