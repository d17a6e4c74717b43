#include "plugin/parameters.h"

#include <charconv>
#include <cmath>
#include <cstring>

const std::array<ParameterInfo, kNumParameters> kParameterTable = {{
    //  name       label  kind                          low     high      on        off      default typed
    {"Preset", "", ParameterKind::SlotSelector, 0.f, 3.f, nullptr, nullptr, 0.f, false},
    {"Active", "", ParameterKind::Switch, 0.f, 1.f, "ON", "BYP", 1.f, false},
    {"Attack", "dB", ParameterKind::Decibels, -15.f, 15.f, nullptr, nullptr, 0.8f, true},
    {"Sustain", "dB", ParameterKind::Decibels, -24.f, 24.f, nullptr, nullptr, 0.4f, true},
    {"Output", "dB", ParameterKind::Decibels, -20.f, 6.f, nullptr, nullptr, 0.7692f, true},
    {"Mix", "%", ParameterKind::Percent, 0.f, 100.f, nullptr, nullptr, 1.f, true},
    {"Limit", "", ParameterKind::Switch, 0.f, 1.f, "LIMIT", "OFF", 1.f, false},
    {"Link", "", ParameterKind::Switch, 0.f, 1.f, "Stereo", "DualM", 1.f, false},
    {"SC Freq", "Hz", ParameterKind::Frequency, 20.f, 20000.f, nullptr, nullptr, 0.5f, true},
    {"SC Solo", "", ParameterKind::Switch, 0.f, 1.f, "SOLO", "OFF", 0.f, false},
    {"SC On", "", ParameterKind::Switch, 0.f, 1.f, "ON", "OFF", 0.f, false},
    {"SC Ext", "", ParameterKind::Switch, 0.f, 1.f, "EXT", "INT", 0.f, false},
}};

float clampNormalised(float value) {
    if (!(value > 0.f)) return 0.f;  // also catches NaN
    if (value > 1.f) return 1.f;
    return value;
}

int slotFromNormalised(float p) {
    int slot = static_cast<int>(p * 3.f + 0.5f);
    if (slot < 0) slot = 0;
    if (slot > 3) slot = 3;
    return slot;
}

float decibelsFromNormalised(int index, float p) {
    const ParameterInfo& info = kParameterTable[static_cast<std::size_t>(index)];
    return p * (info.high - info.low) + info.low;
}

float frequencyFromNormalised(float p) { return 20.f * std::pow(1000.f, p); }

float normalisedFromEngineering(int index, float value) {
    const ParameterInfo& info = kParameterTable[static_cast<std::size_t>(index)];
    float v = value;
    if (!(v >= info.low)) v = info.low;  // NaN goes to the bottom of the range
    if (v > info.high) v = info.high;
    float p = 0.f;
    switch (info.kind) {
        case ParameterKind::Decibels: p = (v - info.low) / (info.high - info.low); break;
        case ParameterKind::Percent: p = v / 100.f; break;
        case ParameterKind::Frequency: p = std::log10(v / 20.f) / 3.f; break;
        default: p = v; break;
    }
    return clampNormalised(p);
}

std::string formatFixed(double value, int decimals, bool forceSign) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                decimals);
    std::string text(buffer, result.ptr);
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
    switch (info.kind) {
        case ParameterKind::SlotSelector: {
            std::string text = "Slot A";
            text[5] = static_cast<char>('A' + slotFromNormalised(p));
            return text;
        }
        case ParameterKind::Switch: return p > 0.5f ? info.onText : info.offText;
        case ParameterKind::Decibels: {
            float db = decibelsFromNormalised(index, p);
            if (std::fabs(db) < 0.05f) db = 0.f;  // never show -0.0
            return formatFixed(db, 1, true);
        }
        case ParameterKind::Percent: return formatFixed(p * 100.f, 0) + "%";
        case ParameterKind::Frequency: {
            float hz = frequencyFromNormalised(p);
            if (hz >= 1000.f) return formatFixed(static_cast<double>(hz) * 0.001, 1) + "k";
            return formatFixed(hz, 0);
        }
    }
    return "";
}

void copyCutText(char* dest, const std::string& text, std::size_t maxChars) {
    std::size_t n = text.size() < maxChars ? text.size() : maxChars;
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}
