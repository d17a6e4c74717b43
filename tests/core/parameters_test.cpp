/*
 * Checks the parameter functions on plain numbers and strings, without creating a plug-in
 * instance. A table of index, normalised value and expected text covers the display; separate
 * tests cover names and labels, clamping, conversion from typed engineering values and number
 * formatting. Values run from 0 to 1 on the normalised side, and a change to a range or curve
 * shows up in both the display table and the typed values.
 */
#include <gtest/gtest.h>

#include "plugin/parameters.h"

namespace {

// One row of the display table: parameter index, normalised value and the exact text expected.
struct DisplayCase {
    int index;
    float p;
    const char* text;
};

class DisplayTexts : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayTexts, MatchTheParameterTable) {
    const DisplayCase& c = GetParam();
    EXPECT_EQ(displayText(c.index, c.p), c.text) << "index " << c.index << " p " << c.p;
}

// Rows sit near the rounding edges. Slots change at odd sixths, so 0.16 is still A and 0.17 is B.
// Attack at 0.4999 is -0.003 dB and must show "+0.0", never "-0.0", while 0.498 is -0.06 dB and
// shows "-0.1". Frequency 0.5 is 20 * sqrt(1000), about 632 Hz, and 0.75 gives 3557 Hz, shown as
// "3.6k".
INSTANTIATE_TEST_SUITE_P(Table, DisplayTexts, ::testing::Values(
    DisplayCase{0, 0.f, "Slot A"}, DisplayCase{0, 0.16f, "Slot A"}, DisplayCase{0, 0.17f, "Slot B"},
    DisplayCase{0, 0.5f, "Slot C"}, DisplayCase{0, 0.84f, "Slot D"}, DisplayCase{0, 1.f, "Slot D"},
    DisplayCase{1, 1.f, "ON"}, DisplayCase{1, 0.5f, "BYP"},
    DisplayCase{2, 0.5f, "+0.0"}, DisplayCase{2, 0.8f, "+9.0"}, DisplayCase{2, 0.f, "-15.0"},
    DisplayCase{2, 1.f, "+15.0"}, DisplayCase{2, 0.4999f, "+0.0"}, DisplayCase{2, 0.498f, "-0.1"},
    DisplayCase{3, 0.4f, "-4.8"}, DisplayCase{3, 1.f, "+24.0"},
    DisplayCase{4, 0.7692f, "+0.0"}, DisplayCase{4, 0.85f, "+2.1"}, DisplayCase{4, 0.f, "-20.0"},
    DisplayCase{5, 1.f, "100%"}, DisplayCase{5, 0.5f, "50%"}, DisplayCase{5, 0.f, "0%"},
    DisplayCase{6, 1.f, "LIMIT"}, DisplayCase{6, 0.f, "OFF"},
    DisplayCase{7, 1.f, "Stereo"}, DisplayCase{7, 0.f, "DualM"},
    DisplayCase{8, 0.5f, "632"}, DisplayCase{8, 1.f, "20.0k"}, DisplayCase{8, 0.f, "20"},
    DisplayCase{8, 0.75f, "3.6k"}, DisplayCase{8, 0.3f, "159"},
    DisplayCase{9, 1.f, "SOLO"}, DisplayCase{9, 0.f, "OFF"},
    DisplayCase{10, 1.f, "ON"}, DisplayCase{10, 0.f, "OFF"},
    DisplayCase{11, 1.f, "EXT"}, DisplayCase{11, 0.f, "INT"}));

TEST(Parameters, NamesAndLabelsFitTheHostsSevenBytes) {
    // The order is the parameter index that hosts use, so swapping two names fails here.
    const char* names[] = {"Preset", "Active", "Attack", "Sustain", "Output", "Mix",
                           "Limit", "Link", "SC Freq", "SC Solo", "SC On", "SC Ext"};
    for (int i = 0; i < kNumParameters; ++i) {
        EXPECT_EQ(parameterName(i), names[i]);
        EXPECT_LE(parameterName(i).size(), 7u);
    }
    EXPECT_EQ(parameterLabel(8), "Hz");
    EXPECT_EQ(parameterLabel(5), "%");
    EXPECT_EQ(parameterLabel(2), "dB");
    EXPECT_EQ(parameterLabel(0), "");
    // An index past the end gives an empty name.
    EXPECT_EQ(parameterName(12), "");
}

TEST(Parameters, ClampingKeepsNaNOutOfTheEngine) {
    EXPECT_EQ(clampNormalised(1.7f), 1.f);
    EXPECT_EQ(clampNormalised(-0.2f), 0.f);
    EXPECT_EQ(clampNormalised(0.25f), 0.25f);
    // NaN fails every ordered comparison, so a plain pair of range checks could let it through; it
    // has to become 0.
    EXPECT_EQ(clampNormalised(std::numeric_limits<float>::quiet_NaN()), 0.f);
    EXPECT_EQ(clampNormalised(std::numeric_limits<float>::infinity()), 1.f);
}

TEST(Parameters, TypedValuesConvertAndClampToTheirRange) {
    EXPECT_FLOAT_EQ(normalisedFromEngineering(8, 50000.f), 1.f);
    EXPECT_FLOAT_EQ(normalisedFromEngineering(8, 5.f), 0.f);
    // 632.4555 Hz is the geometric middle of 20 and 20000 Hz, so it lands on 0.5.
    EXPECT_NEAR(normalisedFromEngineering(8, 632.4555f), 0.5f, 1e-6f);
    EXPECT_FLOAT_EQ(normalisedFromEngineering(4, 10.f), 1.f);
    // Attack runs from -15 to +15 dB, which puts 0 dB at the centre.
    EXPECT_FLOAT_EQ(normalisedFromEngineering(2, 0.f), 0.5f);
    EXPECT_FLOAT_EQ(normalisedFromEngineering(3, -24.f), 0.f);
    EXPECT_FLOAT_EQ(normalisedFromEngineering(5, 25.f), 0.25f);
}

TEST(Parameters, FormattingIgnoresTheLocaleAndRoundsLikePrintf) {
    EXPECT_EQ(formatFixed(0.5, 0), "0");  // ties to even, as printf does
    EXPECT_EQ(formatFixed(1.5, 0), "2");
    // The nearest float to 0.7692 differs from it only beyond the sixth decimal, so the text comes
    // out even.
    EXPECT_EQ(formatFixed(0.7692f, 6), "0.769200");
    EXPECT_EQ(formatFixed(1.0, 6), "1.000000");
    // The third argument asks for a plus sign on values that are not negative.
    EXPECT_EQ(formatFixed(9.0, 1, true), "+9.0");
    EXPECT_EQ(formatFixed(-4.8f, 1, true), "-4.8");
}

}  // namespace
