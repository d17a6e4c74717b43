/*
 * Turns mouse positions into press and hover meanings, gesture distances into parameter values,
 * and values into knob drawing angles. Client pixels first become window units in logicalPosition.
 * classifyPress then tests the targets in a fixed order and takes the banner bands off the point
 * itself, while knobAt expects a point already in the layout's canvas, as contentPoint gives.
 * hoverAt builds on classifyPress, so both follow one order of priority. The functions keep no
 * state between calls and share only constant tables.
 */
#include "editor/editor_layout.h"

#include <algorithm>
#include <cmath>

#include "plugin/parameters.h"

// Centres and radii are in canvas units without bands; defaults are normalized to 0..1. With the
// grab margin the reaches are 56 and 44 units and do not overlap, so row order does not affect
// hits as long as that holds.
const std::array<KnobSpec, kNumKnobs> kKnobTable = {{
    //  param          cx   cy   r   label            default  centre-zero accent
    {kParamAttack, 195, 184, 42, "ATTACK", 0.5f, true, Accent::Amber},
    {kParamSustain, 195, 340, 42, "SUSTAIN", 0.5f, true, Accent::Cyan},
    {kParamOutput, 195, 594, 42, "OUTPUT GAIN", 0.7692f, false, Accent::Cyan},
    {kParamMix, 480, 214, 30, "PARALLEL MIX", 1.0f, false, Accent::Amber},
    {kParamScFreq, 650, 214, 30, "SC FREQUENCY", 0.5f, false, Accent::Cyan},
}};

namespace {
constexpr float kKnobGrabMargin = 14.f;
// Half-widths of the grab box around a dot. Dots are 20 units apart and the boxes 17 wide, so
// neighbours cannot both match.
constexpr float kDotGrabX = 8.5f, kDotGrabY = 10.f;

float clamp01(float v) { return std::min(std::max(v, 0.f), 1.f); }
}  // namespace

LogicalPoint logicalPosition(int32_t pixelX, int32_t pixelY, float editorScale) {
    const float s = editorScale > 0.01f ? editorScale : 1.f;
    return {static_cast<int32_t>(static_cast<float>(pixelX) / s),
            static_cast<int32_t>(static_cast<float>(pixelY) / s)};
}

const KnobSpec* knobAt(LogicalPoint p) {
    for (const KnobSpec& k : kKnobTable) {
        const double dx = p.x - k.cx, dy = p.y - k.cy;
        const double reach = k.radius + kKnobGrabMargin;
        // Compares squared distances, which needs no square root; a point exactly at the reach
        // still counts.
        if (dx * dx + dy * dy <= reach * reach) return &k;
    }
    return nullptr;
}

const KnobSpec* knobForParam(int32_t param) {
    for (const KnobSpec& k : kKnobTable)
        if (k.param == param) return &k;
    return nullptr;
}

int32_t headerDotAt(LogicalPoint p) {
    if (std::fabs(static_cast<float>(p.y) - kHeaderDotY) > kDotGrabY) return -1;
    for (int32_t i = 0; i < 3; ++i)
        if (std::fabs(static_cast<float>(p.x) - kHeaderDotX[static_cast<size_t>(i)]) <= kDotGrabX)
            return i;
    return -1;
}

PressHit classifyPress(LogicalPoint p, bool shieldTripped, bool updateAvailable) {
    using namespace layout;
    const float x = static_cast<float>(p.x);
    float y = static_cast<float>(p.y);
    // Tested in window units and before the band check below, which would otherwise return Nothing
    // for it. The button spans y 59 to 89, or 86 to 116 when the update banner is above it.
    if (shieldTripped && resetEngine(updateAvailable).contains(x, y)) return {PressTarget::ResetEngine, -1};
    switch (headerDotAt(p)) {
        case 0: return {PressTarget::BypassDot, -1};
        case 1: return {PressTarget::CompactDot, -1};
        case 2: return {PressTarget::HideDot, -1};
        default: break;
    }
    if (y >= kTopBarTop && y <= kTopBarBottom) {
        struct Span {
            LogicalRect rect;
            PressTarget target;
        };
        static const Span kTopBar[] = {
            {kPreviousProgram, PressTarget::PreviousProgram}, {kProgramName, PressTarget::ProgramMenu},
            {kNextProgram, PressTarget::NextProgram},         {kRecover, PressTarget::Recover},
            {kFeedback, PressTarget::Feedback},               {kUpdateBadge, PressTarget::UpdateBadge},
        };
        // Only x is compared, since the bar's rows 12 to 38 are also those of each rectangle. A
        // press in a gap matches nothing here and ends as Nothing.
        for (const Span& s : kTopBar)
            if (x >= s.rect.x && x <= s.rect.right()) return {s.target, -1};
    }
    if (updateAvailable && y >= kBannerPressTop && y <= kBannerPressBottom)
        return {PressTarget::UpdateBanner, -1};
    // The rest of the bands holds nothing else; below them, the layout's canvas.
    const float offset = contentOffsetFor(updateAvailable, shieldTripped);
    // Both y and p.y are moved, because the rectangles are tested with y and the knobs with p.
    // With both banners the offset is 73: window rows 50 to 122 are Nothing, and row 507 becomes
    // 434, the top of the Circuit button.
    if (offset > 0.f && y >= kHeaderBottom) {
        if (y < kHeaderBottom + offset) return {PressTarget::Nothing, -1};
        y -= offset;
        p.y -= static_cast<int32_t>(offset);
    }
    if (const KnobSpec* k = knobAt(p)) return {PressTarget::Knob, k->param};
    if (kCircuit.contains(x, y)) return {PressTarget::Circuit, -1};
    if (kLink.contains(x, y)) return {PressTarget::Link, -1};
    // The same rows as slotRect. Slots are 76 wide at a pitch of 82, so a press in the 6-unit gaps
    // falls through.
    if (y >= 100 && y <= 130)
        for (int32_t i = 0; i < 4; ++i) {
            const LogicalRect r = slotRect(i);
            if (x >= r.x && x <= r.right()) return {PressTarget::Slot, i};
        }
    if (kLimiter.contains(x, y)) return {PressTarget::Limiter, -1};
    if (kFocusFilter.contains(x, y)) return {PressTarget::FocusFilter, -1};
    if (kSolo.contains(x, y)) return {PressTarget::Solo, -1};
    if (kExternal.contains(x, y)) return {PressTarget::External, -1};
    return {PressTarget::Nothing, -1};
}

int32_t switchParameter(PressTarget target) {
    switch (target) {
        case PressTarget::Link: return kParamLink;
        case PressTarget::Limiter: return kParamLimit;
        case PressTarget::FocusFilter: return kParamScOn;
        case PressTarget::Solo: return kParamScSolo;
        case PressTarget::External: return kParamScExt;
        default: return -1;
    }
}

LogicalPoint contentPoint(LogicalPoint p, float contentOffset) {
    if (static_cast<float>(p.y) < kHeaderBottom) return p;
    return {p.x, p.y - static_cast<int32_t>(contentOffset)};
}

// The dots, badge, update banner and knobs are left out: HoverState has separate fields for them.
bool isControlButton(PressTarget target) {
    switch (target) {
        case PressTarget::ResetEngine:
        case PressTarget::PreviousProgram:
        case PressTarget::ProgramMenu:
        case PressTarget::NextProgram:
        case PressTarget::Recover:
        case PressTarget::Feedback:
        case PressTarget::Circuit:
        case PressTarget::Link:
        case PressTarget::Slot:
        case PressTarget::Limiter:
        case PressTarget::FocusFilter:
        case PressTarget::Solo:
        case PressTarget::External: return true;
        default: return false;
    }
}

HoverState hoverAt(LogicalPoint p, bool shieldTripped, bool updateAvailable) {
    using namespace layout;
    HoverState h;
    const PressHit hit = classifyPress(p, shieldTripped, updateAvailable);
    if (isControlButton(hit.target)) h.button = hit;
    h.banner = hit.target == PressTarget::UpdateBanner;
    // The header does not move with the bands, so the dots and top-bar flags use the window point
    // directly; only the knob and banner results need classifyPress.
    h.dot = headerDotAt(p);
    const float x = static_cast<float>(p.x), y = static_cast<float>(p.y);
    const bool inTopBar = y >= kTopBarTop && y <= kTopBarBottom;
    h.badge = inTopBar && x >= kUpdateBadge.x && x <= kUpdateBadge.right();
    h.feedback = inTopBar && x >= kFeedback.x && x <= kFeedback.right();
    h.recover = inTopBar && x >= kRecover.x && x <= kRecover.right();
    h.knob = hit.target == PressTarget::Knob ? hit.index : -1;
    return h;
}

// y grows downwards, so moving up raises the value. From 0.5, a move of 40 units up gives 0.75, or
// 0.58 with Shift. Shift applies to the whole distance from the start, not just to the part moved
// while it is held.
float dragValue(float startValue, int32_t startY, int32_t y, bool shift) {
    const float perUnit = shift ? 0.002f : 0.00625f;
    return clamp01(startValue + static_cast<float>(startY - y) * perUnit);
}

float wheelValue(float current, int32_t wheelDelta, bool shift) {
    float step = shift ? 0.002f : 0.02f;
    // Only the sign of the delta counts: -30 and -120 both take 0.5 to 0.48. A delta of 0 counts
    // as up.
    if (wheelDelta < 0) step = -step;
    return clamp01(current + step);
}

CircuitClick circuitClick(bool circuitBypass, float active) {
    if (circuitBypass) return {true, 1.f};
    return {false, active > 0.5f ? 0.f : 1.f};
}

HideTarget chooseHideTarget(bool rootValid, int32_t rootWidth, int32_t rootHeight,
                            int32_t editorWidth, int32_t editorHeight, bool parentValid) {
    // Both differences must be small. A 776 x 779 root around a 760 x 740 editor differs by 16 and
    // 39 and is hidden; a 1200 x 800 one differs by 440 in width, so the parent is chosen if
    // valid.
    if (rootValid && rootWidth - editorWidth < 140 && rootHeight - editorHeight < 140)
        return HideTarget::Root;
    return parentValid ? HideTarget::Parent : HideTarget::Editor;
}

// The scale runs 270 degrees clockwise from 135, at the lower left. A centre-zero arc starts at
// the top instead: 0.75 sweeps +67.5 and 0.25 sweeps -67.5, which is counter-clockwise.
KnobArc knobValueArc(float value, bool centreZero) {
    const float v = clamp01(value);
    KnobArc arc{};
    if (centreZero) {
        arc.start = 270.f;
        arc.sweep = 270.f * (v - 0.5f);
    } else {
        arc.start = 135.f;
        arc.sweep = 270.f * v;
    }
    arc.visible = std::fabs(arc.sweep) > 1.f;
    return arc;
}

// Matches the end of the value arc: 0.75 gives 337.5, the same as 270 + 67.5. At 1 the result is
// 405, a full turn past 45.
float knobPointerAngle(float value) { return 135.f + 270.f * clamp01(value); }

int32_t knobBodyKey(float radius) {
    const auto key = static_cast<int32_t>(std::lround(radius));
    // The limits keep knobBodyPixels between 32 and 156.
    return std::min(std::max(key, 10), 72);
}

float typedEntryBoxTop(float cy, float radius) {
    // For a knob at cy 184 with radius 42 the top is 112. At cy 70 it would be -2, so the box goes
    // below, at 134.
    const float above = cy - radius - 30.f;
    return above < 4.f ? cy + radius + 22.f : above;
}
