/*
 * Checks the numbers behind an envelope drawing, a meter and the parameter value lines against
 * results worked out by hand. Inputs from live() go through envelopeShape to envelopeShaped, which
 * is compared with envelopeReference; computeEnvelopeCurve gives both curves as plot coordinates,
 * where y falls from the base line at 516 as the level rises. Meter lights and meter text both
 * start from a value in dB, while formatParameterText starts from a parameter index and a knob
 * position. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "editor/envelope_plot.h"
#include "editor/parameter_text.h"

namespace {

EnvelopeInputs live(float attack, float sustain, float mix = 1.f) {
    return {1.f, attack, sustain, mix, false};
}

TEST(EnvelopePlot, NeutralOrNotLiveLiesOnTheReference) {
    const EnvelopeInputs cases[] = {
        live(0.5f, 0.5f),
        live(1.f, 0.f, 0.f),                  // mix 0
        {0.f, 1.f, 0.f, 1.f, false},          // circuit off
        {1.f, 1.f, 0.f, 1.f, true},           // bypassed by the header dot
        {0.5f, 1.f, 0.f, 1.f, false},         // 0.5 is not above 0.5
    };
    for (const EnvelopeInputs& in : cases) {
        const EnvelopeCurve c = computeEnvelopeCurve(in);
        for (const EnvelopePoint& p : c) EXPECT_FLOAT_EQ(p.shapedY, p.referenceY);
    }
    // Neutral knobs are still live: the curves coincide because the gains are zero, so equal
    // curves alone do not mean that the circuit is off.
    EXPECT_TRUE(envelopeLive(live(0.5f, 0.5f)));
    EXPECT_FALSE(envelopeLive(cases[2]));
    EXPECT_FALSE(envelopeLive(cases[3]));
    EXPECT_FALSE(envelopeLive(cases[4]));
}

TEST(EnvelopePlot, FullAttackClampsThePeak) {
    const EnvelopeShape shape = envelopeShape(live(1.f, 0.5f));
    EXPECT_FLOAT_EQ(shape.attack, 0.725f);
    EXPECT_FLOAT_EQ(shape.sustain, 0.f);
    EXPECT_FLOAT_EQ(envelopeShaped(0.14f, shape), 1.35f);  // 1.725 clamped
    // A peak of 1.35 rises 69.44 * 1.35 = 93.744 above the base line: 516 - 93.744 = 422.256.
    EXPECT_NEAR(516.f - 69.44f * envelopeShaped(0.14f, shape), 422.256f, 1e-3f);
}

TEST(EnvelopePlot, NoSustainLeavesTheTailAtFortyThreePercent) {
    const EnvelopeShape shape = envelopeShape(live(0.5f, 0.f));
    EXPECT_FLOAT_EQ(shape.sustain, -0.675f);
    // 0.675 * 0.85 = 0.57375 is taken away, which leaves 0.42625. Dividing by the reference
    // removes its decay, so one number fits all four times.
    for (float t : {0.28f, 0.5f, 0.9f, 1.f})
        EXPECT_NEAR(envelopeShaped(t, shape) / envelopeReference(t), 1.f - 0.57375f, 1e-5f) << t;
}

TEST(EnvelopePlot, ReferenceShape) {
    EXPECT_EQ(envelopeReference(0.f), 0.f);
    EXPECT_EQ(envelopeReference(0.0599f), 0.f);
    // 0.10 is halfway up the rise from 0.06 to 0.14, hence half the height.
    EXPECT_NEAR(envelopeReference(0.10f), 0.5f, 1e-5f);
    EXPECT_NEAR(envelopeReference(0.14f), 1.f, 1e-6f);
    EXPECT_NEAR(envelopeReference(1.f), std::exp(-4.2f * 0.86f), 1e-6f);
}

TEST(EnvelopePlot, PointsSpanThePlot) {
    const EnvelopeCurve c = computeEnvelopeCurve(live(0.8f, 0.4f));
    EXPECT_FLOAT_EQ(c.front().x, 418.f);
    EXPECT_FLOAT_EQ(c.back().x, 712.f);
    EXPECT_FLOAT_EQ(c.front().referenceY, 516.f);
    for (const EnvelopePoint& p : c) {
        EXPECT_GE(p.shapedY, 516.f - 69.44f * 1.35f - 1e-3f);
        EXPECT_LE(p.shapedY, 516.f);
    }
}

struct MeterCase {
    float value, range;
    int first, count;
};

TEST(CvMeter, SegmentsGrowFromTheCentre) {
    // The lit count is |value| / range * 12, rounded: 7.5 / 15 * 12 = 6. Positive values start at
    // segment 12, negative ones end at 11.
    const MeterCase cases[] = {
        {7.5f, 15.f, 12, 6},     // attack +7.5 dB: 12..17
        {-30.f, 24.f, 0, 12},    // sustain -30 dB clamps: 0..11
        {0.005f, 15.f, 12, 0},   // nothing
        {0.15f, 15.f, 12, 0},    // n = 0.01 is not above 0.01
        {0.16f, 15.f, 12, 0},    // n = 0.0107 lights round(0.128) = 0
        {0.75f, 15.f, 12, 1},
        {-0.75f, 15.f, 11, 1},
        {15.f, 15.f, 12, 12},
        {100.f, 15.f, 12, 12},
    };
    for (const MeterCase& c : cases) {
        const MeterLights l = meterLights(c.value, c.range);
        EXPECT_EQ(l.count, c.count) << c.value;
        if (c.count) {
            EXPECT_EQ(l.first, c.first) << c.value;
        }
    }
    const MeterLights l = meterLights(7.5f, 15.f);
    EXPECT_FALSE(l.lit(11));
    EXPECT_TRUE(l.lit(12));
    EXPECT_TRUE(l.lit(17));
    EXPECT_FALSE(l.lit(18));
    EXPECT_EQ(meterLights(std::nanf(""), 15.f).count, 0);
}

TEST(CvMeter, ValueText) {
    EXPECT_EQ(meterValueText(0.005f), "+0.0 dB");
    // Plain rounding would print -0.1 here; values this small are shown as zero, and zero carries
    // a plus sign.
    EXPECT_EQ(meterValueText(-0.07f), "+0.0 dB");
    EXPECT_EQ(meterValueText(-0.08f), "-0.1 dB");
    EXPECT_EQ(meterValueText(7.5f), "+7.5 dB");
    EXPECT_EQ(meterValueText(-30.f), "-30.0 dB");
}

struct TextCase {
    int index;
    float value;
    const char* text;
};

TEST(ParameterText, KnobValueLines) {
    // Worked from the expected texts: index 2 is 30v - 15, index 3 is 48v - 24, index 4 is 26v -
    // 20 and index 8 is 20 * 1000^v.
    const TextCase cases[] = {
        {2, 0.5f, "+0.0 dB"},   {2, 0.f, "-15.0 dB"},   {2, 1.f, "+15.0 dB"},
        {2, 0.4999f, "+0.0 dB"}, {2, 0.8f, "+9.0 dB"},  {3, 0.4f, "-4.8 dB"},
        {3, 0.f, "-24.0 dB"},   {4, 0.7692f, "+0.0 dB"}, {4, 1.f, "+6.0 dB"},
        {4, 14.f / 26.f, "-6.0 dB"}, {5, 1.f, "100%"},   {5, 0.5f, "50%"},
        {5, 0.f, "0%"},         {8, 0.f, "20 Hz"},      {8, 0.5f, "632 Hz"},
        {8, 1.f, "20.0 kHz"},   {8, 0.3f, "159 Hz"},    {8, 0.75f, "3.6 kHz"},
        {2, 1.5f, "+15.0 dB"},  {1, 1.f, ""},           {12, 0.5f, ""},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(formatParameterText(c.index, c.value), c.text) << c.index << " " << c.value;
}

TEST(ParameterText, FrequencySwitchesToKilohertzWhereItReachesOneThousand) {
    // Find the first float where 20 * 1000^v >= 1000 and check both sides.
    float v = 0.56f;
    while (20.f * std::pow(1000.f, v) < 1000.f) v = std::nextafter(v, 1.f);
    EXPECT_EQ(formatParameterText(8, v), "1.0 kHz");
    const float below = std::nextafter(v, 0.f);
    // The unit follows the unrounded frequency, so a value just under 1000 still prints in whole
    // Hz and rounds up to 1000.
    EXPECT_EQ(formatParameterText(8, below), "1000 Hz");
}

}  // namespace
