/*
 * Turns the attack, sustain and mix settings into points for two curves, and a decibel reading
 * into lit meter segments and text. computeEnvelopeCurve works out the shaping amounts once, then
 * samples the reference and the shaped hit at the same t, so both share one x. Nothing here keeps
 * state.
 */
#include "editor/envelope_plot.h"

#include <algorithm>
#include <cmath>

#include "plugin/parameters.h"

bool envelopeLive(const EnvelopeInputs& in) { return in.active > 0.5f && !in.circuitBypass; }

// A setting of 0.5 is neutral and mix scales the distance from it: attack 1 gives 0.725 at mix 1
// and 0 at mix 0.
EnvelopeShape envelopeShape(const EnvelopeInputs& in) {
    const float m = envelopeLive(in) ? in.mix : 0.f;
    return {(in.attack - 0.5f) * 1.45f * m, (in.sustain - 0.5f) * 1.35f * m};
}

float envelopeReference(float t) {
    if (t < 0.06f) return 0.f;
    if (t < 0.14f) return (t - 0.06f) / 0.08f;  // 0.08-long linear rise
    return std::exp(-4.2f * (t - 0.14f));       // then an exponential decay
}

float envelopeShaped(float t, const EnvelopeShape& shape) {
    const float u = (t - 0.14f) / 0.085f;
    const float bump = std::exp(-u * u);  // attack region around the peak
    const float tail = t <= 0.16f ? 0.f : std::min((t - 0.16f) / 0.12f, 1.f);  // sustain region
    const float shaped =
        (1.f + shape.attack * bump + 0.85f * shape.sustain * tail) * envelopeReference(t);
    // At the peak, attack 0.725 would reach 1.725 and is held at 1.35.
    return std::min(std::max(shaped, 0.f), 1.35f);
}

EnvelopeCurve computeEnvelopeCurve(const EnvelopeInputs& in) {
    const EnvelopeShape shape = envelopeShape(in);
    EnvelopeCurve curve{};
    for (int j = 0; j < kEnvelopePoints; ++j) {
        const float t = static_cast<float>(j) / static_cast<float>(kEnvelopePoints - 1);
        EnvelopePoint& p = curve[static_cast<size_t>(j)];
        p.x = kPlotLeft + kPlotWidth * t;
        p.referenceY = kPlotBaseline - kPlotHeight * envelopeReference(t);
        p.shapedY = kPlotBaseline - kPlotHeight * envelopeShaped(t, shape);
    }
    return curve;
}

MeterLights meterLights(float valueDb, float rangeDb) {
    float n = rangeDb > 0.f && std::isfinite(valueDb) ? valueDb / rangeDb : 0.f;
    n = std::min(std::max(n, -1.f), 1.f);
    // Half the range gives k = 6: segments 12 to 17 for plus, 6 to 11 for minus, which starts k
    // left of centre.
    const int k = static_cast<int>(std::lround(12.f * std::fabs(n)));
    if (n > 0.01f) return {12, k};
    if (n < -0.01f) return {12 - k, k};
    return {12, 0};
}

std::string meterValueText(float valueDb) {
    const float v = std::fabs(valueDb) < 0.08f || !std::isfinite(valueDb) ? 0.f : valueDb;
    return formatFixed(v, 1, true) + " dB";
}
