/*
 * Checks editorTimerTick, which is given the current meter reading and a busy flag, moves the
 * shown meter values and answers whether to repaint. The shown values and the idle count stay in
 * EditorAnimation between ticks, so the order of calls within a test matters. Several tests first
 * let the animation come to rest, so that a later repaint can be put down to the change under
 * test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "editor/editor_animation.h"

namespace {

// The fields are attack and sustain in dB, then signal present and clipping.
constexpr MeterReading kQuiet{0.f, 0.f, false, false};

// Ticks until the timer stops repainting; answers the number of repainting ticks.
int ticksUntilRest(EditorAnimation& s, const MeterReading& r, int limit = 1000) {
    int repaints = 0;
    for (int i = 0; i < limit; ++i) {
        // The first tick that asks for no repaint ends the count and is not included in it.
        if (!editorTimerTick(s, r, false)) return repaints;
        ++repaints;
    }
    // Distinguishes an animation that did not rest within the limit from one that rested at once,
    // which gives 0.
    return -1;
}

TEST(EditorTimer, StopsRepaintingSixteenTicksAfterEverythingSettles) {
    EditorAnimation s;
    EXPECT_EQ(ticksUntilRest(s, kQuiet), 16);
    // A further tick at rest must neither repaint nor push the idle count beyond 16.
    EXPECT_FALSE(editorTimerTick(s, kQuiet, false));
    EXPECT_EQ(s.idleFrames, 16);
}

TEST(EditorTimer, SignalClippingAndBusyKeepRepainting) {
    EditorAnimation s;
    // Uses up the initial 16 repaints, so the hundred below are due to the signal.
    ticksUntilRest(s, kQuiet);
    const MeterReading signal{0.f, 0.f, true, false};
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(editorTimerTick(s, signal, false));
    EXPECT_EQ(s.idleFrames, 0);
    // The signal ends: the flag change repaints, then 16 more ticks.
    EXPECT_TRUE(editorTimerTick(s, kQuiet, false));
    EXPECT_EQ(ticksUntilRest(s, kQuiet), 16);
    const MeterReading clip{0.f, 0.f, false, true};
    EXPECT_TRUE(editorTimerTick(s, clip, false));
    EXPECT_TRUE(editorTimerTick(s, clip, false));
    ticksUntilRest(s, kQuiet);
    // Fifty ticks are well beyond the 16 idle ones, so the busy flag alone must be holding the
    // timer awake.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(editorTimerTick(s, kQuiet, true));
    EXPECT_EQ(s.idleFrames, 0);
}

TEST(EditorTimer, MetersSmoothTowardsThePublishedValue) {
    EditorAnimation s;
    const MeterReading r{10.f, -20.f, false, false};
    EXPECT_TRUE(editorTimerTick(s, r, false));
    // A tick closes 32 percent of the gap: 0.32 * 10 = 3.2, then 3.2 + 0.32 * 6.8 = 5.376.
    EXPECT_FLOAT_EQ(s.attackMeterShown, 3.2f);
    EXPECT_FLOAT_EQ(s.sustainMeterShown, -6.4f);
    EXPECT_TRUE(editorTimerTick(s, r, false));
    EXPECT_NEAR(s.attackMeterShown, 3.2f + 6.8f * 0.32f, 1e-5f);
    // It keeps repainting while the gap is above 0.06 dB, then rests.
    int ticks = ticksUntilRest(s, r);
    // The larger gap, 20 dB, shrinks by 0.68 per tick and drops below 0.06 after 16 ticks. Two are
    // already done, so about 14 moving ticks and 16 idle ones remain, roughly 30.
    EXPECT_GT(ticks, 16);
    EXPECT_LT(ticks, 60);
    EXPECT_NEAR(s.attackMeterShown, 10.f, 0.06f / 0.68f);
}

// Proportional smoothing alone would creep towards zero in ever smaller steps; the snap ends it.
TEST(EditorTimer, SmallShownValuesSnapToZero) {
    EditorAnimation s;
    s.attackMeterShown = 0.05f;
    s.sustainMeterShown = -0.05f;
    editorTimerTick(s, kQuiet, false);
    EXPECT_EQ(s.attackMeterShown, 0.f);  // 0.034 is below 0.04
    EXPECT_EQ(s.sustainMeterShown, 0.f);
    s.attackMeterShown = 0.1f;
    editorTimerTick(s, kQuiet, false);
    EXPECT_FLOAT_EQ(s.attackMeterShown, 0.068f);
}

TEST(EditorTimer, MovedIsMeasuredBeforeSmoothing) {
    EditorAnimation s;
    ticksUntilRest(s, kQuiet);
    // 0.05 dB below the published value: not "moved", so the timer stays at rest.
    s.attackMeterShown = 1.f;
    const MeterReading r{1.05f, 0.f, false, false};
    EXPECT_FALSE(editorTimerTick(s, r, false));
    // Set again in case the resting tick smoothed it: from 1.016 the gap to 1.07 would be 0.054,
    // too small to count.
    s.attackMeterShown = 1.f;
    const MeterReading r2{1.07f, 0.f, false, false};
    // The gap is 0.07 before smoothing and about 0.048 after it, so measuring afterwards would
    // miss this movement.
    EXPECT_TRUE(editorTimerTick(s, r2, false));
    EXPECT_EQ(s.idleFrames, 0);
}

// Smoothing feeds the shown value back into itself, so a single NaN or infinity taken in would
// spoil the later ticks as well.
TEST(EditorTimer, NonFiniteReadingsDoNotStick) {
    EditorAnimation s;
    const MeterReading nan{std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(), false, false};
    editorTimerTick(s, nan, false);
    EXPECT_TRUE(std::isfinite(s.attackMeterShown));
    EXPECT_TRUE(std::isfinite(s.sustainMeterShown));
    // Not -1, so the animation still comes to rest within the limit after the bad reading.
    EXPECT_EQ(ticksUntilRest(s, kQuiet) >= 0, true);
}

}  // namespace
