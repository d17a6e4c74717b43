// The twelve parameters: one table read by every consumer (host texts, editor,
// typed entry, state chunk). Values are stored normalised in 0..1.
#pragma once

#include <array>
#include <cstddef>
#include <string>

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

// How a parameter's engineering value and host display text are derived.
enum class ParameterKind {
    SlotSelector,  // "Slot A".."Slot D"
    Switch,        // on when p > 0.5
    Decibels,      // linear map p -> [low, high] dB, shown "%+.1f"
    Percent,       // p * 100, shown "%.0f%%"
    Frequency,     // 20 * 1000^p Hz
};

struct ParameterInfo {
    const char* name;   // host name, at most 7 characters
    const char* label;  // host label
    ParameterKind kind;
    float low;          // engineering range (typed-entry range where typed entry exists)
    float high;
    const char* onText;   // switches only
    const char* offText;  // switches only
    float defaultValue;   // normalised; equals factory program 0
    bool typedEntry;      // accepted by setParameterFromValue
};

extern const std::array<ParameterInfo, kNumParameters> kParameterTable;

using ParameterSet = std::array<float, kNumParameters>;

// Clamps to 0..1. NaN becomes 0 so that it can never reach the engine.
float clampNormalised(float value);

inline bool isValidParameterIndex(int index) { return index >= 0 && index < kNumParameters; }

// Engineering values derived from normalised values.
int slotFromNormalised(float p);  // 0..3
float decibelsFromNormalised(int index, float p);
float frequencyFromNormalised(float p);  // Hz, 20..20000

// Typed entry: engineering value -> normalised (clamped to the typed range and to 0..1).
float normalisedFromEngineering(int index, float value);

// Host texts (full length; the dispatcher cuts them to 7 bytes).
std::string parameterName(int index);
std::string parameterLabel(int index);
std::string displayText(int index, float p);

// Locale-independent fixed-point formatting with printf's rounding ("%.Nf", "%+.Nf").
std::string formatFixed(double value, int decimals, bool forceSign = false);

// Copies at most maxChars bytes of text and a terminating zero into dest.
void copyCutText(char* dest, const std::string& text, std::size_t maxChars);
