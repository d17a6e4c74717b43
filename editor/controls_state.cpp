/*
 * Turns the difference between two snapshots of the controls layer into the logical rectangles
 * that have to be drawn again. Each field that differs adds the area of what it shows, mostly
 * padded for pens and glows, and knobs go through addKnob and knobArea. A change of the shield
 * banner, or a total area above half the canvas, gives up the list and asks for a full pass. The
 * functions here keep no state of their own.
 */
#include "editor/controls_state.h"

#include "plugin/parameters.h"

// Parameters compare as exact floats, so the smallest step counts as a change. A field added to
// ControlsState needs a term here and a matching test in controlsRedraw, or its change goes
// unseen.
bool ControlsState::operator==(const ControlsState& o) const {
    return params == o.params && program == o.program && programName == o.programName &&
           activeSlot == o.activeSlot && snapshotAvailable == o.snapshotAvailable &&
           recoverHovered == o.recoverHovered && feedbackHovered == o.feedbackHovered &&
           circuitBypass == o.circuitBypass && shieldTripped == o.shieldTripped && hoveredDot == o.hoveredDot &&
           hoveredKnob == o.hoveredKnob && dragParam == o.dragParam && typedTarget == o.typedTarget &&
           typedText == o.typedText && hoveredButton.target == o.hoveredButton.target &&
           hoveredButton.index == o.hoveredButton.index;
}

namespace {

// Margins for pens, glows and anti-aliasing beyond an element's own rectangle.
LogicalRect padded(const LogicalRect& r, float m = 3.f) { return {r.x - m, r.y - m, r.width + 2 * m, r.height + 2 * m}; }

// One rectangle for the whole row, because a new active slot alters the old button as well as the
// new one.
const LogicalRect kSlotRow{400, 96, 332, 38};

// Callers pass hovered, dragged and typed parameters unchecked, -1 included; an index without a
// knob adds nothing.
void addKnob(ControlsRedraw& redraw, int32_t param) {
    if (const KnobSpec* k = knobForParam(param)) redraw.rects.push_back(knobArea(*k));
}

}  // namespace

LogicalRect controlButtonRect(const PressHit& b) {
    using namespace layout;
    switch (b.target) {
        case PressTarget::PreviousProgram: return kPreviousProgram;
        case PressTarget::ProgramMenu: return kProgramName;
        case PressTarget::NextProgram: return kNextProgram;
        case PressTarget::Recover: return kRecover;
        case PressTarget::Feedback: return kFeedback;
        case PressTarget::Circuit: return kCircuit;
        case PressTarget::Link: return kLink;
        // An index outside 0 to 3 gives the empty rectangle, which controlsRedraw skips by its
        // zero width.
        case PressTarget::Slot: return b.index >= 0 && b.index < 4 ? slotRect(b.index) : LogicalRect{0, 0, 0, 0};
        case PressTarget::Limiter: return kLimiter;
        case PressTarget::FocusFilter: return kFocusFilter;
        case PressTarget::Solo: return kSolo;
        case PressTarget::External: return kExternal;
        default: return {0, 0, 0, 0};
    }
}

LogicalRect knobArea(const KnobSpec& k) {
    // Label and typed-entry box above (up to r + 32), value text below (r + 26); the
    // widest text is about 90 units.
    const float top = typedEntryBoxTop(k.cy, k.radius);
    // The typed-entry box may lie above or below the centre, and the area stretches on that side.
    // With cy 200, radius 30 and a box top at 150, it runs from 147 to 258.
    const float upper = top < k.cy ? top - 3.f : k.cy - k.radius - 26.f;
    const float lower = top < k.cy ? k.cy + k.radius + 28.f : top + 24.f;
    return {k.cx - 60.f, upper, 120.f, lower - upper};
}

ControlsRedraw controlsRedraw(const ControlsState& a, const ControlsState& b) {
    using namespace layout;
    ControlsRedraw r;
    // The banner lies over many elements and changes rarely: all of it.
    if (a.shieldTripped != b.shieldTripped) {
        r.everything = true;
        return r;
    }
    if (a.program != b.program || a.programName != b.programName) r.rects.push_back(padded(kProgramName));
    if (a.snapshotAvailable != b.snapshotAvailable || a.recoverHovered != b.recoverHovered)
        r.rects.push_back(padded(kRecover));
    if (a.feedbackHovered != b.feedbackHovered) r.rects.push_back(padded(kFeedback));
    if (a.hoveredDot != b.hoveredDot) r.rects.push_back(kHeaderDotsArea);
    if (a.circuitBypass != b.circuitBypass) {
        r.rects.push_back(kHeaderDotsArea);
        r.rects.push_back(padded(kCircuit));
        r.rects.push_back(padded(kEnvelopePlotArea));
    }
    if (a.activeSlot != b.activeSlot) r.rects.push_back(kSlotRow);
    // Both the button the mouse left and the one it entered are redrawn, since the highlight goes
    // from one to the other.
    if (a.hoveredButton.target != b.hoveredButton.target || a.hoveredButton.index != b.hoveredButton.index)
        for (const PressHit& button : {a.hoveredButton, b.hoveredButton}) {
            // The shield banner's button sits in its band: everything is drawn again (rare).
            if (button.target == PressTarget::ResetEngine) r.everything = true;
            else if (controlButtonRect(button).width > 0) r.rects.push_back(padded(controlButtonRect(button)));
        }
    for (int i = 0; i < kNumParameters; ++i) {
        if (a.params[static_cast<size_t>(i)] == b.params[static_cast<size_t>(i)]) continue;
        switch (i) {
            case kParamActive:
                r.rects.push_back(padded(kCircuit));
                r.rects.push_back(padded(kEnvelopePlotArea));
                break;
            case kParamAttack:
            case kParamSustain:
            case kParamMix:
                addKnob(r, i);
                r.rects.push_back(padded(kEnvelopePlotArea));
                break;
            case kParamOutput:
            case kParamScFreq: addKnob(r, i); break;
            case kParamLimit: r.rects.push_back(padded(kLimiter)); break;
            case kParamLink: r.rects.push_back(padded(kLink)); break;
            case kParamScSolo: r.rects.push_back(padded(kSolo)); break;
            case kParamScOn: r.rects.push_back(padded(kFocusFilter)); break;
            case kParamScExt: r.rects.push_back(padded(kExternal)); break;
            default: break;  // the slot selector shows through activeSlot
        }
    }
    // A change in one of the three roles adds the knobs of all three, before and after. The same
    // knob can enter the list more than once.
    if (a.hoveredKnob != b.hoveredKnob || a.dragParam != b.dragParam || a.typedTarget != b.typedTarget)
        for (int32_t p : {a.hoveredKnob, b.hoveredKnob, a.dragParam, b.dragParam, a.typedTarget, b.typedTarget})
            addKnob(r, p);
    if (a.typedText != b.typedText) {
        addKnob(r, a.typedTarget);
        addKnob(r, b.typedTarget);
    }
    // Most of the canvas anyway: one full pass is cheaper than many clipped ones.
    float area = 0.f;
    // Overlapping or repeated rectangles count in full, so the sum can exceed the area really
    // covered. The limit is 0.5 * 760 * 740 = 281200 square units.
    for (const LogicalRect& rect : r.rects) area += rect.width * rect.height;
    if (area > 0.5f * 760.f * 740.f) {
        r.everything = true;
        r.rects.clear();
    }
    return r;
}
