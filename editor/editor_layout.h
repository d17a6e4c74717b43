// Where everything sits on the 760 x 740 logical canvas, and which element a point hits.
// Shared by painting (what is drawn where) and mouse handling (what a press means), so
// the two can never disagree. Platform-free.
#pragma once

#include <array>
#include <cstdint>

struct LogicalRect {
    float x, y, width, height;
    float right() const { return x + width; }
    float bottom() const { return y + height; }
    // Regions include both ends.
    bool contains(float px, float py) const {
        return px >= x && px <= x + width && py >= y && py <= y + height;
    }
};

struct LogicalPoint {
    int32_t x, y;
};

// Client pixels -> logical units: divided by the scale (1.0 when it is not above 0.01),
// truncated toward zero.
LogicalPoint logicalPosition(int32_t pixelX, int32_t pixelY, float editorScale);

enum class Accent { Amber, Cyan };

struct KnobSpec {
    int32_t param;
    float cx, cy, radius;
    const char* label;
    float defaultValue;
    bool centreZero;
    Accent accent;
};

constexpr int kNumKnobs = 5;
extern const std::array<KnobSpec, kNumKnobs> kKnobTable;

// The knob grabbed at a point (within radius + 14, table order, first wins), or nullptr.
const KnobSpec* knobAt(LogicalPoint p);
// The knob table row of a parameter, or nullptr.
const KnobSpec* knobForParam(int32_t param);

// Header: three dots at y 25.
constexpr float kHeaderDotY = 25.f;
constexpr float kHeaderDotRadius = 5.5f;
constexpr std::array<float, 3> kHeaderDotX = {698.f, 718.f, 738.f};
// 0, 1, 2 for the dot under the point, -1 for none.
int32_t headerDotAt(LogicalPoint p);

// Bands under the header: while an update is available the update banner gets one of its
// own, and while the host shield has tripped its banner gets the next; the canvas grows by
// them and everything below the header moves down, so a banner hides nothing. The layout
// below is written for the canvas without bands; window points are in the grown canvas.
constexpr float kUpdateBannerBand = 27.f;
constexpr float kShieldBannerBand = 46.f;
constexpr float kHeaderBottom = 50.f;
inline float contentOffsetFor(bool updateBannerShown, bool shieldBannerShown = false) {
    return (updateBannerShown ? kUpdateBannerBand : 0.f) + (shieldBannerShown ? kShieldBannerBand : 0.f);
}
// Top of the shield banner's band (right under the header, or under the update banner).
inline float shieldBandTop(bool updateBannerShown) { return updateBannerShown ? 78.f : 51.f; }
// Whether a logical rectangle of the layout lies below the header (and so moves with the bands).
inline bool belowHeader(float y) { return y >= kHeaderBottom; }

// A window point in the layout's own canvas: below the header it is taken up by the bands
// (a point inside a band lands in the header's rows, where no knob is).
LogicalPoint contentPoint(LogicalPoint p, float contentOffset);

// Fixed rectangles of the dynamic layer.
namespace layout {
constexpr LogicalRect kPreviousProgram{248, 12, 22, 26};
constexpr LogicalRect kProgramName{274, 12, 154, 26};
constexpr LogicalRect kNextProgram{432, 12, 22, 26};
constexpr LogicalRect kRecover{462, 12, 70, 26};
constexpr LogicalRect kFeedback{538, 12, 72, 26};
constexpr LogicalRect kUpdateBadge{616, 12, 68, 26};
constexpr LogicalRect kUpdateBanner{0, 51, 760, 26};
constexpr float kTopBarTop = 12, kTopBarBottom = 38;
constexpr float kBannerPressTop = 50, kBannerPressBottom = 76;
constexpr float kSigLedX = 264, kOvlLedX = 316;
constexpr LogicalRect kCircuit{48, 434, 140, 34};
constexpr LogicalRect kLink{202, 434, 140, 34};
inline LogicalRect slotRect(int i) { return {404.f + 82.f * static_cast<float>(i), 100, 76, 30}; }
constexpr LogicalRect kLimiter{404, 290, 156, 32};
constexpr LogicalRect kFocusFilter{570, 290, 156, 32};
constexpr LogicalRect kSolo{404, 330, 156, 32};
constexpr LogicalRect kExternal{570, 330, 156, 32};
constexpr LogicalRect kEnvelopeBox{404, 384, 322, 294};
// The box's upper part (title, status, plot, separator) and its two meter rows.
constexpr LogicalRect kEnvelopePlotArea{404, 384, 322, 156};
constexpr LogicalRect kEnvelopeMeterRows{404, 544, 322, 134};
// The shield banner in its band (window units), its title and RESET ENGINE.
inline LogicalRect shieldBanner(bool updateBannerShown) { return {8, shieldBandTop(updateBannerShown) + 4, 744, 38}; }
inline LogicalRect shieldTitle(bool updateBannerShown) { return {20, shieldBandTop(updateBannerShown) + 4, 560, 38}; }
inline LogicalRect resetEngine(bool updateBannerShown) { return {600, shieldBandTop(updateBannerShown) + 8, 140, 30}; }
}  // namespace layout

// What a left-button press means, first matching rule wins.
enum class PressTarget {
    ResetEngine,
    BypassDot,
    CompactDot,
    HideDot,
    PreviousProgram,
    ProgramMenu,
    NextProgram,
    Recover,
    Feedback,
    UpdateBadge,
    UpdateBanner,
    Knob,  // index = parameter
    // The rest also clear the typed-entry target.
    Circuit,
    Link,
    Slot,  // index = slot 0..3
    Limiter,
    FocusFilter,
    Solo,
    External,
    Nothing,
};

struct PressHit {
    PressTarget target;
    int32_t index;  // parameter for Knob, slot for Slot, else -1
};

// p is a window point: the bands of the update banner (updateAvailable) and of the shield
// banner (shieldTripped) lie between the header and the layout's canvas.
PressHit classifyPress(LogicalPoint p, bool shieldTripped, bool updateAvailable);

// The parameter a switch target flips, or -1 (Circuit has its own rule).
int32_t switchParameter(PressTarget target);

// Whether a press target is a button drawn by the controls layer (it has a hover look).
bool isControlButton(PressTarget target);

// Hover flags recomputed on every mouse move that is not a drag, and all cleared when the
// mouse leaves the window.
struct HoverState {
    int32_t dot = -1;
    bool badge = false, feedback = false, recover = false;
    int32_t knob = -1;  // parameter
    bool banner = false;  // the update banner (only while an update is available)
    PressHit button{PressTarget::Nothing, -1};  // the control button under the mouse
    bool operator==(const HoverState& o) const {
        return dot == o.dot && badge == o.badge && feedback == o.feedback && recover == o.recover &&
               knob == o.knob && banner == o.banner && button.target == o.button.target &&
               button.index == o.button.index;
    }
    bool operator!=(const HoverState& o) const { return !(*this == o); }
};
// The same rules as a press: what is under the mouse is what a press there would hit.
HoverState hoverAt(LogicalPoint p, bool shieldTripped = false, bool updateAvailable = false);

// Knob gestures: the full range takes 160 logical units (500 with Shift), computed from
// the start of the drag; one wheel step is 2 % (0.2 % with Shift) whatever the delta's size.
float dragValue(float startValue, int32_t startY, int32_t y, bool shift);
float wheelValue(float current, int32_t wheelDelta, bool shift);

// Circuit button: the bypass dot's state wins, then the parameter flips.
struct CircuitClick {
    bool clearBypass;
    float newActive;
};
CircuitClick circuitClick(bool circuitBypass, float active);

// The hide dot: a host frame at most 139 pixels larger than the editor both ways is the
// plug-in's own window and is hidden whole; otherwise only the editor's parent.
enum class HideTarget { Root, Parent, Editor };
HideTarget chooseHideTarget(bool rootValid, int32_t rootWidth, int32_t rootHeight,
                            int32_t editorWidth, int32_t editorHeight, bool parentValid);

// Knob drawing geometry (GDI+ angles: degrees, clockwise from +x).
struct KnobArc {
    float start, sweep;
    bool visible;  // |sweep| > 1
};
KnobArc knobValueArc(float value, bool centreZero);
float knobPointerAngle(float value);
int32_t knobBodyKey(float radius);  // nearest integer, clamped to 10..72
inline int32_t knobBodyPixels(int32_t key) { return 2 * key + 12; }
// Top of the typed-entry box: above the knob, or below it near the canvas top.
float typedEntryBoxTop(float cy, float radius);

// Program arrows wrap around.
inline int32_t previousProgram(int32_t current) { return (current + 29) % 30; }
inline int32_t nextProgram(int32_t current) { return (current + 1) % 30; }
constexpr int32_t kProgramMenuFirstId = 1000;
