/*
 * Checks the editor's layout and gesture rules as plain function calls, with no window, plug-in or
 * message loop. Points are whole logical units. Knob, dot, press and hover tests probe both sides
 * of an edge, so a changed radius, band or comparison fails at the exact unit. The press table
 * also fixes the order in which overlapping rules win, and the hover tests probe the same regions
 * without a press. The remaining tests feed values straight into the drag, wheel, circuit, hide,
 * arc and program rules and compare the results with hand-worked numbers.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "editor/editor_layout.h"
#include "plugin/parameters.h"

namespace {

LogicalPoint at(int x, int y) { return {x, y}; }

TEST(LogicalPosition, DividesByTheScaleAndTruncates) {
    // 760 * 1.15 = 874 and 740 * 1.15 = 851, so these quotients are whole and truncation must not
    // drop either to the unit below.
    EXPECT_EQ(logicalPosition(874, 851, 1.15f).x, 760);
    EXPECT_EQ(logicalPosition(874, 851, 1.15f).y, 740);
    EXPECT_EQ(logicalPosition(100, 199, 2.f).x, 50);
    // 199 / 2 = 99.5 becomes 99; rounding would give 100.
    EXPECT_EQ(logicalPosition(100, 199, 2.f).y, 99);
    // A scale that is not above 0.01 counts as 1.
    EXPECT_EQ(logicalPosition(123, 45, 0.01f).x, 123);
    // Without the fallback to 1 this would divide by zero.
    EXPECT_EQ(logicalPosition(123, 45, 0.f).y, 45);
    // Negative positions (captured drags above the window) truncate toward zero.
    EXPECT_EQ(logicalPosition(-3, -1, 2.f).x, -1);
    // -1 / 2 = -0.5 becomes 0 and -3 / 2 = -1.5 becomes -1; rounding down would give -1 and -2.
    EXPECT_EQ(logicalPosition(-3, -1, 2.f).y, 0);
}

// The reach is a circle with its edge included: attack's is 42 + 14 = 56. The diagonal cases rule
// out a square test, since (36, 48) has both sides under 56 but lies 60 away.
TEST(KnobHitRule, GrabsWithinRadiusPlusFourteen) {
    // Attack at (195, 184), radius 42: 56 units away still grabs, 57 does not.
    EXPECT_EQ(knobAt(at(195 + 56, 184))->param, kParamAttack);
    EXPECT_EQ(knobAt(at(195, 184 - 56))->param, kParamAttack);
    EXPECT_EQ(knobAt(at(195 + 57, 184)), nullptr);
    // Mix at (480, 214), radius 30: reach 44.
    EXPECT_EQ(knobAt(at(480, 214 + 44))->param, kParamMix);
    EXPECT_EQ(knobAt(at(480, 214 + 45)), nullptr);
    // Diagonal: 3-4-5 triangle scaled to 60 is outside attack's 56.
    EXPECT_EQ(knobAt(at(195 + 36, 184 + 48)), nullptr);
    EXPECT_EQ(knobAt(at(195 + 33, 184 + 44))->param, kParamAttack);  // 55
    // Each knob must win at its own centre, so no other knob's reach may take that point first.
    // Attack and sustain, for instance, are 340 - 184 = 156 apart, well beyond 56.
    for (const KnobSpec& k : kKnobTable)
        EXPECT_EQ(knobAt(at(static_cast<int>(k.cx), static_cast<int>(k.cy)))->param, k.param);
}

TEST(KnobTable, MatchesTheParameters) {
    ASSERT_EQ(kKnobTable.size(), 5u);
    // This is 0 dB rounded to four digits. The window tests type -6 dB and get 14/26, so 0 dB lies
    // at 20/26 = 0.76923. The comparison is exact, so the table must hold this very literal.
    EXPECT_EQ(knobForParam(kParamOutput)->defaultValue, 0.7692f);
    EXPECT_TRUE(knobForParam(kParamAttack)->centreZero);
    EXPECT_TRUE(knobForParam(kParamSustain)->centreZero);
    EXPECT_FALSE(knobForParam(kParamMix)->centreZero);
    // The limiter is a switch, so callers looking up a knob by parameter must expect null.
    EXPECT_EQ(knobForParam(kParamLimit), nullptr);
}

// The dots sit at x = 698, 718 and 738 on row 25. With whole units, 8.5 across means 8 hits and 9
// misses, so 707 to 709 is a gap between the first two. Vertically 10 still hits: rows 15 to 35.
TEST(HeaderDotRule, TenUnitsVerticallyAndEightAndAHalfAcross) {
    struct Case {
        int x, y, dot;
    };
    const Case cases[] = {
        {698, 25, 0}, {690, 25, 0}, {689, 25, -1}, {706, 25, 0}, {707, 25, -1}, {698, 15, 0}, {698, 35, 0},
        {698, 14, -1}, {698, 36, -1}, {718, 25, 1}, {710, 25, 1}, {726, 25, 1}, {727, 25, -1}, {730, 25, 2},
        {738, 25, 2}, {746, 30, 2}, {747, 25, -1}, {600, 25, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(headerDotAt(at(c.x, c.y)), c.dot) << c.x << "," << c.y;
}

struct PressCase {
    int x, y;
    bool shieldTripped, updateAvailable;
    PressTarget target;
    // The parameter for a knob, 0 to 3 for a slot, and -1 for every other target in the table.
    int index;
};

class PressRules : public ::testing::TestWithParam<PressCase> {};

TEST_P(PressRules, FirstMatchingRuleWins) {
    const PressCase& c = GetParam();
    const PressHit hit = classifyPress(at(c.x, c.y), c.shieldTripped, c.updateAvailable);
    // Compared as ints so that a failure prints the target's number.
    EXPECT_EQ(static_cast<int>(hit.target), static_cast<int>(c.target)) << c.x << "," << c.y;
    EXPECT_EQ(hit.index, c.index) << c.x << "," << c.y;
}

using T = PressTarget;
// The shield band is 46 units high and the update band 27. A press at (230, 443) with both shown
// is therefore tested at 443 - 73 = 370, which is (35, 30) from sustain's centre, about 46 away
// and inside its reach of 56. At (440, 115) with only the update band the layout row is 88, above
// the slots that start at 100, so nothing is hit. RESET ENGINE moves too: row 101 under both bands
// is its row 74.
INSTANTIATE_TEST_SUITE_P(Regions, PressRules, ::testing::Values(
    // RESET ENGINE only while the shield has tripped, in the shield banner's band under the
    // header (under the update banner's band when there is one); the layout moves down by
    // the bands, the rest of a band holds nothing.
    PressCase{670, 74, true, false, T::ResetEngine, -1},
    PressCase{600, 59, true, false, T::ResetEngine, -1},
    PressCase{740, 89, true, false, T::ResetEngine, -1},
    PressCase{741, 89, true, false, T::Nothing, -1},
    PressCase{440, 80, true, false, T::Nothing, -1},
    PressCase{670, 101, true, true, T::ResetEngine, -1},
    PressCase{670, 74, true, true, T::UpdateBanner, -1},
    PressCase{320, 370, false, false, T::Nothing, -1},
    PressCase{230, 370, false, false, T::Knob, kParamSustain},
    PressCase{230, 416, true, false, T::Knob, kParamSustain},
    PressCase{230, 443, true, true, T::Knob, kParamSustain},
    PressCase{440, 142, false, true, T::Slot, 0},
    PressCase{440, 115, false, true, T::Nothing, -1},
    // Header dots.
    PressCase{698, 25, false, false, T::BypassDot, -1},
    PressCase{718, 25, false, false, T::CompactDot, -1},
    PressCase{738, 25, false, false, T::HideDot, -1},
    // Top bar, both ends included.
    PressCase{248, 12, false, false, T::PreviousProgram, -1},
    PressCase{270, 38, false, false, T::PreviousProgram, -1},
    PressCase{271, 20, false, false, T::Nothing, -1},
    PressCase{274, 20, false, false, T::ProgramMenu, -1},
    PressCase{428, 20, false, false, T::ProgramMenu, -1},
    PressCase{432, 20, false, false, T::NextProgram, -1},
    PressCase{454, 20, false, false, T::NextProgram, -1},
    PressCase{462, 20, false, false, T::Recover, -1},
    PressCase{532, 20, false, false, T::Recover, -1},
    PressCase{538, 20, false, false, T::Feedback, -1},
    PressCase{610, 20, false, false, T::Feedback, -1},
    PressCase{616, 20, false, false, T::UpdateBadge, -1},
    PressCase{684, 38, false, false, T::UpdateBadge, -1},
    PressCase{685, 20, false, false, T::Nothing, -1},
    PressCase{300, 11, false, false, T::Nothing, -1},
    PressCase{300, 39, false, false, T::Nothing, -1},
    // Banner rows 50..76 only while an update is available, at any x.
    PressCase{10, 50, false, true, T::UpdateBanner, -1},
    PressCase{750, 76, false, true, T::UpdateBanner, -1},
    PressCase{10, 77, false, true, T::Nothing, -1},
    PressCase{10, 60, false, false, T::Nothing, -1},
    // The top bar beats the banner; the banner beats nothing else in its rows.
    PressCase{616, 38, false, true, T::UpdateBadge, -1},
    // Knobs.
    PressCase{195, 184, false, false, T::Knob, kParamAttack},
    PressCase{195, 594, false, false, T::Knob, kParamOutput},
    PressCase{650, 214, false, false, T::Knob, kParamScFreq},
    // Buttons of rule 7.
    PressCase{48, 434, false, false, T::Circuit, -1},
    PressCase{188, 468, false, false, T::Circuit, -1},
    PressCase{189, 450, false, false, T::Nothing, -1},
    PressCase{202, 450, false, false, T::Link, -1},
    PressCase{342, 468, false, false, T::Link, -1},
    PressCase{404, 100, false, false, T::Slot, 0},
    PressCase{480, 130, false, false, T::Slot, 0},
    PressCase{481, 115, false, false, T::Nothing, -1},
    PressCase{486, 115, false, false, T::Slot, 1},
    PressCase{568, 115, false, false, T::Slot, 2},
    PressCase{726, 115, false, false, T::Slot, 3},
    PressCase{727, 115, false, false, T::Nothing, -1},
    PressCase{450, 99, false, false, T::Nothing, -1},
    PressCase{404, 290, false, false, T::Limiter, -1},
    PressCase{560, 322, false, false, T::Limiter, -1},
    PressCase{570, 300, false, false, T::FocusFilter, -1},
    PressCase{726, 322, false, false, T::FocusFilter, -1},
    PressCase{404, 362, false, false, T::Solo, -1},
    PressCase{726, 362, false, false, T::External, -1},
    PressCase{565, 326, false, false, T::Nothing, -1},
    PressCase{500, 600, false, false, T::Nothing, -1}));

TEST(SwitchParameters, EachButtonFlipsItsParameter) {
    EXPECT_EQ(switchParameter(T::Link), kParamLink);
    EXPECT_EQ(switchParameter(T::Limiter), kParamLimit);
    EXPECT_EQ(switchParameter(T::FocusFilter), kParamScOn);
    EXPECT_EQ(switchParameter(T::Solo), kParamScSolo);
    EXPECT_EQ(switchParameter(T::External), kParamScExt);
    // The circuit button is no plain flip, because its result also depends on the bypass dot;
    // circuitClick handles it.
    EXPECT_EQ(switchParameter(T::Circuit), -1);
}

TEST(Hover, BadgeFeedbackRecoverDotsAndKnobs) {
    HoverState h = hoverAt(at(650, 25));
    EXPECT_TRUE(h.badge);
    EXPECT_FALSE(h.feedback);
    h = hoverAt(at(538, 12));
    EXPECT_TRUE(h.feedback);
    h = hoverAt(at(532, 38));
    EXPECT_TRUE(h.recover);
    // Row 38 is the last of the top bar, so one row lower nothing lights.
    EXPECT_FALSE(hoverAt(at(532, 39)).recover);
    EXPECT_EQ(hoverAt(at(718, 30)).dot, 1);
    // 250 is 36 below mix's centre and within its reach of 44, so hover uses the grab distance and
    // not the drawn radius of 30.
    EXPECT_EQ(hoverAt(at(480, 250)).knob, kParamMix);
    // Comparing with a default HoverState requires every default to mean "nothing hovered".
    EXPECT_EQ(hoverAt(at(10, 700)), HoverState{});
}

// The button field covers only what has a hover look in the controls layer. Dots, knobs, the badge
// and the banner report through fields of their own, so their points must leave it at Nothing with
// index -1.
TEST(Hover, EveryButtonIsFoundWhereAPressWouldHitIt) {
    struct Case {
        int x, y;
        bool shield, update;
        T target;
        int32_t index;
    };
    const Case cases[] = {
        {259, 25, false, false, T::PreviousProgram, -1}, {350, 25, false, false, T::ProgramMenu, -1},
        {443, 25, false, false, T::NextProgram, -1},     {497, 25, false, false, T::Recover, -1},
        {574, 25, false, false, T::Feedback, -1},        {120, 450, false, false, T::Circuit, -1},
        {270, 450, false, false, T::Link, -1},           {440, 115, false, false, T::Slot, 0},
        {686, 115, false, false, T::Slot, 3},            {480, 306, false, false, T::Limiter, -1},
        {650, 306, false, false, T::FocusFilter, -1},    {480, 346, false, false, T::Solo, -1},
        {650, 346, false, false, T::External, -1},       {670, 74, true, false, T::ResetEngine, -1},
        // Not buttons of the controls layer: knobs, dots, the badge, the banner, empty space.
        {480, 214, false, false, T::Nothing, -1},        {718, 25, false, false, T::Nothing, -1},
        {650, 25, false, false, T::Nothing, -1},         {300, 60, false, true, T::Nothing, -1},
        {380, 379, false, false, T::Nothing, -1},
    };
    for (const Case& c : cases) {
        const HoverState h = hoverAt(at(c.x, c.y), c.shield, c.update);
        EXPECT_EQ(h.button.target, c.target) << c.x << "," << c.y;
        EXPECT_EQ(h.button.index, c.index) << c.x << "," << c.y;
    }
    EXPECT_TRUE(hoverAt(at(300, 60), false, true).banner);
    EXPECT_FALSE(hoverAt(at(300, 60), false, false).banner);
}

// The value is start + (startY - y) / 160, or / 500 with Shift, then clamped. Y grows downward, so
// moving up raises it. As nothing accumulates, overshoot is forgotten: 0.9 dragged 200 up shows 1,
// and coming back to 8 above the start gives 0.9 + 8/160 = 0.95.
TEST(KnobGestures, DragIsComputedFromTheStartPoint) {
    EXPECT_FLOAT_EQ(dragValue(0.5f, 300, 220, false), 1.f);      // 80 up from 0.5
    EXPECT_NEAR(dragValue(0.5f, 300, 220, true), 0.66f, 1e-6f);   // with Shift: +0.16
    EXPECT_FLOAT_EQ(dragValue(0.9f, 300, 100, false), 1.f);      // 200 up stays at 1
    EXPECT_NEAR(dragValue(0.9f, 300, 292, false), 0.95f, 1e-6f);  // back to 8 above the start
    EXPECT_FLOAT_EQ(dragValue(0.5f, 300, 460, false), 0.f);      // 160 down clamps at 0
    EXPECT_NEAR(dragValue(0.f, 300, 140, false), 1.f, 1e-6f);     // full range in 160 units
    EXPECT_NEAR(dragValue(0.f, 300, -200, true), 1.f, 1e-6f);     // 500 with Shift
}

// Only the sign of the delta counts: 120 and 1 both add 0.02, and -480 subtracts 0.02 once. Shift
// makes the step 0.002, and results are clamped to 0 and 1.
TEST(KnobGestures, WheelStepsIgnoreTheDeltaSize) {
    EXPECT_NEAR(wheelValue(0.5f, 120, false), 0.52f, 1e-6f);
    EXPECT_NEAR(wheelValue(0.5f, 1, false), 0.52f, 1e-6f);
    EXPECT_NEAR(wheelValue(0.5f, -480, false), 0.48f, 1e-6f);
    EXPECT_NEAR(wheelValue(0.5f, 120, true), 0.502f, 1e-6f);
    EXPECT_FLOAT_EQ(wheelValue(0.99f, 120, false), 1.f);
    EXPECT_FLOAT_EQ(wheelValue(0.01f, -120, false), 0.f);
}

TEST(CircuitButton, BypassDotStateWinsThenTheParameterFlips) {
    EXPECT_TRUE(circuitClick(true, 1.f).clearBypass);
    EXPECT_EQ(circuitClick(true, 1.f).newActive, 1.f);  // already on: stays on
    // With the bypass set, a click turns the circuit on whatever the parameter was, so one click
    // is enough to hear it again.
    EXPECT_EQ(circuitClick(true, 0.f).newActive, 1.f);
    EXPECT_FALSE(circuitClick(false, 1.f).clearBypass);
    EXPECT_EQ(circuitClick(false, 1.f).newActive, 0.f);
    // Exactly 0.5 counts as off, so the flip goes to 1.
    EXPECT_EQ(circuitClick(false, 0.5f).newActive, 1.f);
}

TEST(HideDot, HidesTheHostFrameOnlyWhenItIsBarelyLargerThanTheEditor) {
    // Both width and height must exceed the editor's by less than 140; a single side at 140
    // already falls back to the parent.
    EXPECT_EQ(chooseHideTarget(true, 740 + 139, 720 + 139, 740, 720, true), HideTarget::Root);
    EXPECT_EQ(chooseHideTarget(true, 740 + 140, 720 + 10, 740, 720, true), HideTarget::Parent);
    EXPECT_EQ(chooseHideTarget(true, 740 + 10, 720 + 140, 740, 720, true), HideTarget::Parent);
    // The first flag must be checked before the sizes, because 0 by 0 would pass the "less than
    // 140 larger" test.
    EXPECT_EQ(chooseHideTarget(false, 0, 0, 740, 720, true), HideTarget::Parent);
    EXPECT_EQ(chooseHideTarget(true, 1900, 1000, 740, 720, false), HideTarget::Editor);
}

// The dial spans 270 degrees from 135, with its top at 135 + 0.5 * 270 = 270. Centre-zero arcs
// start at that top and may sweep backwards: (0.49 - 0.5) * 270 = -2.7.
TEST(KnobGeometry, ValueArcs) {
    // Centre-zero at exactly 0.5: nothing drawn; at 0.49 a short counter-clockwise arc.
    EXPECT_FALSE(knobValueArc(0.5f, true).visible);
    const KnobArc a = knobValueArc(0.49f, true);
    EXPECT_TRUE(a.visible);
    EXPECT_FLOAT_EQ(a.start, 270.f);
    EXPECT_NEAR(a.sweep, -2.7f, 1e-4f);
    // Not centre-zero: 0.003 or less draws nothing.
    EXPECT_FALSE(knobValueArc(0.003f, false).visible);
    EXPECT_TRUE(knobValueArc(0.004f, false).visible);
    EXPECT_FLOAT_EQ(knobValueArc(1.f, false).sweep, 270.f);
    EXPECT_FLOAT_EQ(knobValueArc(1.f, false).start, 135.f);
    // Out-of-range values are drawn as 0 or 1.
    EXPECT_FLOAT_EQ(knobValueArc(1.7f, true).sweep, 135.f);
    EXPECT_FLOAT_EQ(knobValueArc(-2.f, false).sweep, 0.f);
    EXPECT_FLOAT_EQ(knobPointerAngle(0.f), 135.f);
    // The value clamps to 1 and the angle is not wrapped: 135 + 270 = 405, not 45.
    EXPECT_FLOAT_EQ(knobPointerAngle(2.f), 405.f);
}

// The key is the radius rounded to a whole number and held within 10 to 72. Both pixel sizes equal
// twice the key plus 12: 2 * 42 + 12 = 96.
TEST(KnobGeometry, BodyKeysAndSizes) {
    EXPECT_EQ(knobBodyKey(42.f), 42);
    EXPECT_EQ(knobBodyKey(30.f), 30);
    EXPECT_EQ(knobBodyPixels(42), 96);
    EXPECT_EQ(knobBodyPixels(30), 72);
    EXPECT_EQ(knobBodyKey(4.f), 10);
    EXPECT_EQ(knobBodyKey(100.f), 72);
    EXPECT_EQ(knobBodyKey(29.5f), 30);
}

TEST(KnobGeometry, TypedEntryBoxMovesBelowKnobsNearTheTop) {
    // Above the knob the top is centre - radius - 30: 184 - 42 - 30 = 112. The next case would get
    // 60 - 30 - 30 = 0, so it goes to 60 + 30 + 22 = 112 instead, while a top of 4 still stays
    // above.
    EXPECT_FLOAT_EQ(typedEntryBoxTop(184.f, 42.f), 112.f);
    EXPECT_FLOAT_EQ(typedEntryBoxTop(60.f, 30.f), 112.f);  // 0 would be above the canvas
    EXPECT_FLOAT_EQ(typedEntryBoxTop(64.f, 30.f), 4.f);
}

TEST(ProgramArrows, WrapAround) {
    // There are 30 programs counted from 0. A bare (0 - 1) % 30 is -1 in C++, so stepping back
    // needs its own wrap.
    EXPECT_EQ(previousProgram(0), 29);
    EXPECT_EQ(nextProgram(29), 0);
    EXPECT_EQ(previousProgram(12), 11);
    EXPECT_EQ(nextProgram(12), 13);
}

}  // namespace
