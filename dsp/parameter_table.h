// The twelve parameters as numbers: their indices, engineering ranges and curves. The one
// numeric table that the engine's block values, the host and editor texts, typed entry, the
// renderer's --set and the state chunk all read. Values travel normalised in 0..1.
// Header only, no platform calls: any front and the engine can include it.
#pragma once

#include <array>
#include <cstddef>

constexpr int kNumParameters = 12;

enum ParameterIndex : int {
    kParamPreset = 0,
    kParamActive = 1,
    kParamAttack = 2,
    kParamSustain = 3,
    kParamOutput = 4,
    kParamMix = 5,
    kParamLimit = 6,
    kParamLink = 7,
    kParamScFreq = 8,
    kParamScSolo = 9,
    kParamScOn = 10,
    kParamScExt = 11,
};

// The curve from normalised p to the engineering value (and the host display text).
enum class ParameterKind {
    SlotSelector,  // four steps, slot = round(3p): "Slot A".."Slot D"
    Switch,        // on when p > 0.5
    Decibels,      // linear, low + p (high - low) dB
    Percent,       // linear, low + p (high - low) %; the engine takes the fraction p
    Frequency,     // logarithmic, low (high / low)^p Hz
};

struct ParameterRange {
    ParameterKind kind;
    float low;   // engineering range; typed entry and --set accept exactly this range
    float high;
    double lnSpan;  // logarithmic curves only: ln(high / low), for the engine's own exp
};

inline constexpr std::array<ParameterRange, kNumParameters> kParameterRanges = {{
    {ParameterKind::SlotSelector, 0.f, 3.f, 0.0},                      // Preset
    {ParameterKind::Switch, 0.f, 1.f, 0.0},                            // Active
    {ParameterKind::Decibels, -15.f, 15.f, 0.0},                       // Attack
    {ParameterKind::Decibels, -24.f, 24.f, 0.0},                       // Sustain
    {ParameterKind::Decibels, -20.f, 6.f, 0.0},                        // Output
    {ParameterKind::Percent, 0.f, 100.f, 0.0},                         // Mix
    {ParameterKind::Switch, 0.f, 1.f, 0.0},                            // Limit
    {ParameterKind::Switch, 0.f, 1.f, 0.0},                            // Link
    {ParameterKind::Frequency, 20.f, 20000.f, 6.907755278982137052},   // SC Freq, ln 1000
    {ParameterKind::Switch, 0.f, 1.f, 0.0},                            // SC Solo
    {ParameterKind::Switch, 0.f, 1.f, 0.0},                            // SC On
    {ParameterKind::Switch, 0.f, 1.f, 0.0},                            // SC Ext
}};

inline const ParameterRange& parameterRange(int index) {
    return kParameterRanges[static_cast<std::size_t>(index)];
}

// The engineering value of a linear parameter (Decibels, Percent).
inline float linearFromNormalised(int index, float p) {
    const ParameterRange& range = parameterRange(index);
    return p * (range.high - range.low) + range.low;
}

inline bool switchFromNormalised(float p) { return p > 0.5f; }
