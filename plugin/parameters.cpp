/*
 * Converts between the normalised values that are stored, engineering values and the texts shown
 * for them. displayText goes through the same conversions that supply engineering values
 * elsewhere, so a text and its number come from one range table. The text functions answer an
 * invalid index with an empty text; the numeric conversions do not check their index.
 */
#include "plugin/parameters.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "dsp/block_math.h"

const std::array<ParameterInfo, kNumParameters> kParameterTable = {{
    //  name       label  on        off      default typed  (ranges: kParameterRanges)
    {"Preset", "", nullptr, nullptr, 0.f, false},
    {"Active", "", "ON", "BYP", 1.f, false},
    {"Attack", "dB", nullptr, nullptr, 0.8f, true},
    {"Sustain", "dB", nullptr, nullptr, 0.4f, true},
    {"Output", "dB", nullptr, nullptr, 0.7692f, true},
    {"Mix", "%", nullptr, nullptr, 1.f, true},
    {"Limit", "", "LIMIT", "OFF", 1.f, false},
    {"Link", "", "Stereo", "DualM", 1.f, false},
    {"SC Freq", "Hz", nullptr, nullptr, 0.5f, true},
    {"SC Solo", "", "SOLO", "OFF", 0.f, false},
    {"SC On", "", "ON", "OFF", 0.f, false},
    {"SC Ext", "", "EXT", "INT", 0.f, false},
}};

float clampNormalised(float value) {
    if (!(value > 0.f)) return 0.f;  // also catches NaN
    if (value > 1.f) return 1.f;
    return value;
}

// Adding 0.5 before the cut to int rounds to the nearest slot: 0.34 gives 1.52 and so slot 1,
// while 0.5 gives 2.0 and so slot 2.
int slotFromNormalised(float p) {
    int slot = static_cast<int>(p * 3.f + 0.5f);
    if (slot < 0) slot = 0;
    if (slot > 3) slot = 3;
    return slot;
}

float decibelsFromNormalised(int index, float p) { return linearFromNormalised(index, p); }

// Equal steps of p multiply the frequency by equal factors: over 20 Hz to 20 kHz, 0.5 gives 20 *
// sqrt(1000), about 632 Hz.
float frequencyFromNormalised(float p) {
    const ParameterRange& range = parameterRange(kParamScFreq);
    return range.low * std::pow(range.high / range.low, p);
}

float normalisedFromEngineering(int index, float value) {
    const ParameterRange& range = parameterRange(index);
    float v = value;
    if (!(v >= range.low)) v = range.low;  // NaN goes to the bottom of the range
    if (v > range.high) v = range.high;
    float p = 0.f;
    switch (range.kind) {
        case ParameterKind::Decibels:
        case ParameterKind::Percent: p = (v - range.low) / (range.high - range.low); break;
        case ParameterKind::Frequency: {
            const float decades = static_cast<float>(range.lnSpan / kLn10);  // 3 for 20 Hz..20 kHz
            // Inverse of frequencyFromNormalised: 200 Hz is one decade above 20 Hz, so p is 1/3.
            p = std::log10(v / range.low) / decades;
            break;
        }
        // Other kinds have no unit to convert, so the range-limited value is already the
        // normalised one.
        default: p = v; break;
    }
    return clampNormalised(p);
}

std::string formatFixed(double value, int decimals, bool forceSign) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                decimals);
    std::string text(buffer, result.ptr);
    // Zero gets a plus as well; a negative number keeps the minus that to_chars wrote.
    if (forceSign && !text.empty() && text[0] != '-') text.insert(text.begin(), '+');
    return text;
}

std::string parameterName(int index) {
    return isValidParameterIndex(index) ? kParameterTable[static_cast<std::size_t>(index)].name : "";
}

std::string parameterLabel(int index) {
    return isValidParameterIndex(index) ? kParameterTable[static_cast<std::size_t>(index)].label : "";
}

std::string displayText(int index, float p) {
    if (!isValidParameterIndex(index)) return "";
    const ParameterInfo& info = kParameterTable[static_cast<std::size_t>(index)];
    switch (parameterRange(index).kind) {
        case ParameterKind::SlotSelector: {
            std::string text = "Slot A";
            text[5] = static_cast<char>('A' + slotFromNormalised(p));
            return text;
        }
        // Exactly 0.5 shows the off text.
        case ParameterKind::Switch: return p > 0.5f ? info.onText : info.offText;
        case ParameterKind::Decibels: {
            float db = decibelsFromNormalised(index, p);
            // Half of the last shown digit: -0.04 would print as -0.0, but set to zero it prints
            // as +0.0.
            if (std::fabs(db) < 0.05f) db = 0.f;  // never show -0.0
            return formatFixed(db, 1, true);
        }
        case ParameterKind::Percent: return formatFixed(p * 100.f, 0) + "%";
        case ParameterKind::Frequency: {
            float hz = frequencyFromNormalised(p);
            // The unrounded value picks the form, so 999.6 Hz shows 1000 and 1000 Hz shows 1.0k.
            if (hz >= 1000.f) return formatFixed(static_cast<double>(hz) * 0.001, 1) + "k";
            return formatFixed(hz, 0);
        }
    }
    return "";
}

// dest needs room for maxChars + 1 bytes, since the zero follows the last byte copied.
void copyCutText(char* dest, const std::string& text, std::size_t maxChars) {
    std::size_t n = text.size() < maxChars ? text.size() : maxChars;
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}
