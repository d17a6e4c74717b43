/*
 * Picks and loads the plug-in to test, makes a repeatable drum-like input, and condenses results
 * into a finiteness check, a peak and a text listing. The functions share no state, so they can be
 * called in any order.
 */
#include "tests/host/test_host.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

std::string pluginUnderTest() {
    // An empty variable counts as unset.
    if (const char* chosen = std::getenv("FENROW_PLUGIN"); chosen && *chosen) return nativePath(chosen);
    return nativePath(FENROW_BUILT_PLUGIN);
}

LoadedPluginPtr loadPluginUnderTest(std::string& error) { return loadPlugin(pluginUnderTest(), error); }

std::vector<float> drumLikeSignal(std::size_t frames, float sampleRate, uint32_t seed, std::size_t period) {
    std::vector<float> signal(frames);
    uint32_t state = seed ? seed : 1u;
    // Per-frame factor that brings the envelope to 1/e after 30 ms, which is 1440 frames at 48
    // kHz.
    const double decay = std::exp(-1.0 / (0.030 * sampleRate));  // 30 ms hits
    double envelope = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        if (i % period == 0) envelope = 1.0;
        state = state * 1664525u + 1013904223u;  // a fixed LCG: identical on every platform
        // The upper 24 bits, scaled to the range from -1 up to just below 1.
        const double noise = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
        const double body = std::sin(2.0 * 3.14159265358979 * 90.0 * static_cast<double>(i) / sampleRate);
        signal[i] = static_cast<float>(0.1 * body + 0.4 * envelope * noise);
        envelope *= decay;
    }
    return signal;
}

bool allFinite(const std::vector<float>& samples) {
    for (float x : samples)
        if (!std::isfinite(x)) return false;
    return true;
}

float peakOf(const std::vector<float>& samples) {
    float peak = 0.f;
    // fmax passes over a NaN, so a peak says nothing about finiteness; allFinite has to be asked
    // separately.
    for (float x : samples) peak = std::fmax(peak, std::fabs(x));
    return peak;
}

std::string describeCalls(const std::vector<HostCall>& calls) {
    std::string text;
    char line[160];
    for (const HostCall& c : calls) {
        std::snprintf(line, sizeof line, "opcode %d index %d value %lld opt %g%s%s\n", c.opcode, c.index,
                      static_cast<long long>(c.value), static_cast<double>(c.opt), c.text.empty() ? "" : " text ",
                      c.text.c_str());
        text += line;
    }
    return text;
}
