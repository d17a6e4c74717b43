// The twelve parameters' names and texts beside their numeric table (dsp/parameter_table.h),
// and the conversions and texts every consumer shares (host texts, editor, typed entry,
// renderer, state chunk). Values are stored normalised in 0..1.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "dsp/parameter_table.h"

struct ParameterInfo {
    const char* name;   // host name, at most 7 characters
    const char* label;  // host label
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
