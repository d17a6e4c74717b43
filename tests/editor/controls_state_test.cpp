/*
 * Checks which areas controlsRedraw asks to repaint when the state of the controls changes. The
 * tests start from the same base state, change a field or two, and probe points in logical
 * coordinates: those showing the change must be covered, while selected points elsewhere must not
 * be, so that repainting stays small. The last test checks the knob areas themselves against the
 * extents of a knob's parts.
 */
#include <gtest/gtest.h>

#include "editor/controls_state.h"
#include "plugin/parameters.h"

namespace {

// Returns equal states on each call, so a comparison sees just the fields a test has changed.
ControlsState base() {
    ControlsState s;
    s.params = {0, 1, 0.8f, 0.4f, 0.7692f, 1, 1, 1, 0.5f, 0, 0, 0};
    s.programName = "01 Snare Punch Slam";
    return s;
}

// A full redraw covers every point, so a negative check also fails when the whole view is
// repainted.
bool covers(const ControlsRedraw& r, float x, float y) {
    if (r.everything) return true;
    for (const LogicalRect& rect : r.rects)
        if (rect.contains(x, y)) return true;
    return false;
}

TEST(ControlsRedraw, NothingChangedRedrawsNothing) {
    EXPECT_TRUE(controlsRedraw(base(), base()).nothing());
}

// Checked in both directions, because the banner has to be painted when it appears and removed
// when it goes.
TEST(ControlsRedraw, TheShieldBannerRedrawsEverything) {
    ControlsState after = base();
    after.shieldTripped = true;
    EXPECT_TRUE(controlsRedraw(base(), after).everything);
    EXPECT_TRUE(controlsRedraw(after, base()).everything);
}

// One changed parameter with a point on something that shows it and a point on something that does
// not.
struct ParamCase {
    int param;
    float x, y;            // a point that must be redrawn
    float elsewhereX, elsewhereY;  // one that need not be
};

TEST(ControlsRedraw, AParameterRedrawsWhatShowsIt) {
    const ParamCase cases[] = {
        {kParamAttack, 195, 184, 195, 594},  // knob and plot
        {kParamSustain, 560, 470, 650, 214},
        {kParamMix, 480, 250, 195, 184},
        {kParamOutput, 195, 650, 560, 470},  // only its knob
        {kParamScFreq, 650, 214, 480, 214},
        {kParamActive, 118, 451, 195, 184},  // circuit button and plot
        {kParamLink, 272, 451, 118, 451},
        {kParamLimit, 482, 306, 648, 306},
        {kParamScOn, 648, 306, 482, 306},
        {kParamScSolo, 482, 346, 648, 346},
        {kParamScExt, 648, 346, 482, 346},
    };
    for (const ParamCase& c : cases) {
        ControlsState after = base();
        // Parameters that start at 1 go to 1.05 here; the test needs a difference, not a value in
        // range.
        after.params[static_cast<size_t>(c.param)] += 0.05f;
        const ControlsRedraw r = controlsRedraw(base(), after);
        // Without this check a full redraw would satisfy the positive probe below for every
        // parameter.
        EXPECT_FALSE(r.everything) << c.param;
        EXPECT_TRUE(covers(r, c.x, c.y)) << c.param;
        EXPECT_FALSE(covers(r, c.elsewhereX, c.elsewhereY)) << c.param;
    }
    ControlsState plot = base();
    plot.params[kParamAttack] = 1.f;
    EXPECT_TRUE(covers(controlsRedraw(base(), plot), 430, 420));   // the curve
    EXPECT_FALSE(covers(controlsRedraw(base(), plot), 430, 600));  // the meter rows are drawn every frame
}

// Each comparison is between two successive states, so both the knob that loses a highlight and
// the one that gains it must be repainted.
TEST(ControlsRedraw, HoverDragAndTypingRedrawTheKnobsInvolved) {
    ControlsState a = base(), b = base();
    b.hoveredKnob = kParamMix;
    EXPECT_TRUE(covers(controlsRedraw(a, b), 480, 169));  // the label lights up
    // Carrying the hover on Mix into the old state makes the next step a move from Mix to the
    // other knob.
    a = b;
    b.hoveredKnob = kParamScFreq;
    EXPECT_TRUE(covers(controlsRedraw(a, b), 480, 169));  // the old one goes dark
    EXPECT_TRUE(covers(controlsRedraw(a, b), 650, 169));
    a = base();
    b = base();
    b.dragParam = kParamOutput;
    b.typedTarget = kParamOutput;
    EXPECT_TRUE(covers(controlsRedraw(a, b), 195, 594));
    // The old state now has the drag and the typing target too, so the typed text is the sole
    // difference.
    a = b;
    b.typedText = "-6";
    const ControlsRedraw typing = controlsRedraw(a, b);
    // The two points lie 44 to either side of x = 195, the column probed above for this knob, so
    // the box has to be covered across its width.
    EXPECT_TRUE(covers(typing, 151, 522));  // the box above the knob
    EXPECT_TRUE(covers(typing, 239, 543));
    EXPECT_FALSE(covers(typing, 560, 470));
}

// Resetting to the base state between cases keeps an earlier change from covering for a later one.
TEST(ControlsRedraw, HeaderButtonsSlotsAndBypass) {
    ControlsState b = base();
    b.programName = "13 SC Kick Ducking";
    // The program index counts from zero and the name from one, so 12 goes with "13".
    b.program = 12;
    EXPECT_TRUE(covers(controlsRedraw(base(), b), 350, 25));
    b = base();
    b.snapshotAvailable = true;
    EXPECT_TRUE(covers(controlsRedraw(base(), b), 497, 25));
    b = base();
    b.feedbackHovered = true;
    EXPECT_TRUE(covers(controlsRedraw(base(), b), 574, 25));
    b = base();
    b.hoveredDot = 2;
    EXPECT_TRUE(covers(controlsRedraw(base(), b), 738, 17));  // the halo
    b = base();
    // One slot change must repaint two places in the same row, at x = 420 and x = 720.
    b.activeSlot = 3;
    EXPECT_TRUE(covers(controlsRedraw(base(), b), 420, 115));
    EXPECT_TRUE(covers(controlsRedraw(base(), b), 720, 115));
    b = base();
    // Bypass shows in three separate places, and a single missed one would contradict the others
    // on screen.
    b.circuitBypass = true;
    const ControlsRedraw bypass = controlsRedraw(base(), b);
    EXPECT_TRUE(covers(bypass, 698, 25));
    EXPECT_TRUE(covers(bypass, 118, 451));
    EXPECT_TRUE(covers(bypass, 690, 399));  // "BYPASSED"
}

// Anything drawn outside the area would be left stale when the knob is repainted, so the probes
// sit at the outer reach of each part. They are relative to centre and radius: for the ticks, 8
// beyond the radius.
TEST(ControlsRedraw, KnobAreasHoldEverythingAKnobDraws) {
    for (const KnobSpec& k : kKnobTable) {
        const LogicalRect a = knobArea(k);
        const float top = typedEntryBoxTop(k.cy, k.radius);
        EXPECT_TRUE(a.contains(k.cx - 45, top - 1)) << k.label;       // typed-entry box
        EXPECT_TRUE(a.contains(k.cx + 45, top + 22)) << k.label;
        EXPECT_TRUE(a.contains(k.cx - k.radius - 8, k.cy)) << k.label;  // ticks and ring
        EXPECT_TRUE(a.contains(k.cx + 45, k.cy + k.radius + 24)) << k.label;  // value text
        EXPECT_TRUE(a.contains(k.cx - 45, k.cy - k.radius - 23)) << k.label;  // label
    }
}

}  // namespace
