// The LV2 port mapping: a port value in the users' units and back gives the engine the
// very value the port shows; Turtle numbers read back as the same float.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "dsp/block_parameters.h"
#include "lv2/lv2_ports.h"
#include "lv2/lv2_turtle.h"
#include "plugin/factory_programs.h"
#include "plugin/parameters.h"

namespace {

// Sweeps 100001 evenly spaced positions from 0 to 1, both ends included, through each control port
// and back. The value read from `back` has to equal `v` bit for bit up to the sign of zero, with
// no tolerance.
TEST(Lv2Ports, EveryPortValueMapsBackToTheSameEngineValue) {
    for (const Lv2Port& port : kLv2Ports) {
        if (port.role != Lv2PortRole::Control) continue;
        SCOPED_TRACE(port.symbol);
        // Counted rather than asserted in the loop, so a broken port reports one failure with its
        // total instead of up to 100001.
        int mismatches = 0;
        for (int k = 0; k <= 100000; ++k) {
            const float p = static_cast<float>(k) / 100000.f;
            const float v = portValueFromNormalised(port.parameter, p);
            const float back = normalisedFromPortValue(port.parameter, v);
            // `back` itself may differ from `p`, since two positions can share one port value;
            // what counts is that both give the same `v`.
            if (portValueFromNormalised(port.parameter, back) != v) ++mismatches;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(Lv2Ports, FactoryValuesComeBackUnchanged) {
    // The presets carry these port values; the plug-in must see the programs' own values.
    for (const FactoryProgram& program : kFactoryPrograms) {
        for (const Lv2Port& port : kLv2Ports) {
            if (port.role != Lv2PortRole::Control) continue;
            const float p = program.values[port.parameter];
            const float v = portValueFromNormalised(port.parameter, p);
            const float back = normalisedFromPortValue(port.parameter, v);
            // Both sets are zero except for the one parameter under test, so any difference
            // between `ea` and `eb` comes from that port's round trip.
            ParameterSet a{}, b{};
            a[port.parameter] = p;
            b[port.parameter] = back;
            const BlockParameters ea = buildBlockParameters(a.data()), eb = buildBlockParameters(b.data());
            EXPECT_EQ(ea.attackDb, eb.attackDb);
            EXPECT_EQ(ea.sustainDb, eb.sustainDb);
            EXPECT_EQ(ea.outputDb, eb.outputDb);
            EXPECT_EQ(ea.focusHz, eb.focusHz);
            EXPECT_EQ(ea.active, eb.active);
            EXPECT_EQ(ea.link, eb.link);
            // None of the six fields compared above is the mix, so it is checked on the normalised
            // value, within a small tolerance.
            if (port.parameter == kParamMix) {
                EXPECT_NEAR(back, p, 1e-7) << program.name;
            }
        }
    }
}

TEST(Lv2Ports, ValuesOutsideTheRangeAreClamped) {
    struct Row {
        int parameter;
        float portValue;
        float normalised;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN needs rows of its own because every ordered comparison with it is false, so a plain
    // min/max clamp can let it through; here it must give 0. The switches differ: Active is
    // already on at 0.01, while Link is off at 0.4 and on at 0.6.
    const Row rows[] = {
        {kParamAttack, 40.f, 1.f},      {kParamAttack, -99.f, 0.f},  {kParamAttack, nan, 0.f},
        {kParamScFreq, 5.f, 0.f},       {kParamScFreq, 1e6f, 1.f},   {kParamMix, 150.f, 1.f},
        {kParamActive, 0.f, 0.f},       {kParamActive, 0.01f, 1.f},  {kParamActive, -1.f, 0.f},
        {kParamLimit, nan, 0.f},        {kParamLink, 0.4f, 0.f},     {kParamLink, 0.6f, 1.f},
    };
    for (const Row& row : rows)
        EXPECT_NEAR(normalisedFromPortValue(row.parameter, row.portValue), row.normalised, 1e-6)
            << row.parameter << " " << row.portValue;
}

TEST(Lv2Turtle, NumbersReadBackAsTheSameFloat) {
    for (float value : {9.f, -4.8f, 0.f, 632.4555f, -0.0007991791f, 1e-7f, 20000.f, 3.0e9f}) {
        const std::string text = turtleNumber(value);
        // In Turtle a bare 9 is an integer literal, so the text needs a point or an exponent to be
        // read as a decimal or double.
        EXPECT_NE(text.find_first_of(".e"), std::string::npos) << text;
        EXPECT_EQ(static_cast<float>(std::strtod(text.c_str(), nullptr)), value) << text;
    }
}

}  // namespace
