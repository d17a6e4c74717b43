// The numbers behind the envelope response plot and the two CV meters. Platform-free.
#pragma once

#include <array>
#include <cstdint>
#include <string>

constexpr int kEnvelopePoints = 72;
constexpr int kAttackRegionLast = 22;  // points 0..22 belong to the attack region
constexpr float kPlotLeft = 418.f, kPlotWidth = 294.f, kPlotBaseline = 516.f,
                kPlotHeight = 69.44f;

struct EnvelopeInputs {
    float active, attack, sustain, mix;  // parameters 1, 2, 3, 5 (normalised)
    bool circuitBypass;
};

// "LIVE CIRCUIT" when the circuit is on and not bypassed, else "BYPASSED".
bool envelopeLive(const EnvelopeInputs& in);

struct EnvelopePoint {
    float x;
    float referenceY;  // idealised hit
    float shapedY;     // after the current attack / sustain settings
};
using EnvelopeCurve = std::array<EnvelopePoint, kEnvelopePoints>;

// Shaping amounts a (attack) and s (sustain); both 0 unless live.
struct EnvelopeShape {
    float attack, sustain;
};
EnvelopeShape envelopeShape(const EnvelopeInputs& in);

// Idealised drum hit and the regions, t in 0..1.
float envelopeReference(float t);
float envelopeShaped(float t, const EnvelopeShape& shape);  // clamped to 0..1.35

EnvelopeCurve computeEnvelopeCurve(const EnvelopeInputs& in);

// A CV meter row: 24 segments, centre-zero, positive values grow rightwards.
constexpr int kMeterSegments = 24;
struct MeterLights {
    int first;  // first lit segment
    int count;  // number lit (0 for none)
    bool lit(int i) const { return i >= first && i < first + count; }
};
MeterLights meterLights(float valueDb, float rangeDb);
// "%+.1f dB", values below 0.08 dB in magnitude shown as +0.0.
std::string meterValueText(float valueDb);
