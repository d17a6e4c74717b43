/*
 * Formats a normalised knob value for display, with the unit and the decimals picked by the
 * parameter's kind once the index is checked.
 */
#include "editor/parameter_text.h"

#include <cmath>

#include "plugin/parameters.h"

std::string formatParameterText(int32_t index, float value) {
    if (!isValidParameterIndex(index)) return std::string();
    const float v = clampNormalised(value);
    switch (parameterRange(index).kind) {
        case ParameterKind::Decibels: {
            float db = decibelsFromNormalised(index, v);
            // Anything under 0.05 rounds to zero at one decimal, so -0.03 is made plain 0 before
            // the sign is printed.
            if (std::fabs(db) < 0.05f) db = 0.f;  // never "-0.0"
            return formatFixed(db, 1, true) + " dB";
        }
        case ParameterKind::Percent: return formatFixed(100.f * v, 0) + "%";
        case ParameterKind::Frequency: {
            const float hz = frequencyFromNormalised(v);
            if (hz >= 1000.f) return formatFixed(static_cast<double>(hz) * 0.001, 1) + " kHz";
            return formatFixed(hz, 0) + " Hz";
        }
        default: return std::string();
    }
}
