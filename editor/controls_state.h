// What the editor's controls layer is drawn from, and which parts of it a change touches:
// the layer is redrawn only where something changed (a knob being dragged redraws that
// knob and the envelope plot, not the whole editor). Platform-free.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "editor/editor_layout.h"

struct ControlsState {
    std::array<float, 12> params{};
    int32_t program = 0;
    std::string programName;
    int32_t activeSlot = 0;
    bool snapshotAvailable = false, recoverHovered = false, feedbackHovered = false;
    bool circuitBypass = false, shieldTripped = false;
    int32_t hoveredDot = -1, hoveredKnob = -1, dragParam = -1, typedTarget = -1;
    PressHit hoveredButton{PressTarget::Nothing, -1};
    std::string typedText;
    bool operator==(const ControlsState& o) const;
    bool operator!=(const ControlsState& o) const { return !(*this == o); }
};

// The logical rectangles to redraw, or everything.
struct ControlsRedraw {
    bool everything = false;
    std::vector<LogicalRect> rects;
    bool nothing() const { return !everything && rects.empty(); }
};

// The three header dots with their halos.
constexpr LogicalRect kHeaderDotsArea{686, 13, 64, 24};

// The rectangle of a control button (isControlButton), or none (width 0).
LogicalRect controlButtonRect(const PressHit& button);

// Everything a knob draws: ticks, glow, ring, label, value text and the typed-entry box.
LogicalRect knobArea(const KnobSpec& knob);

ControlsRedraw controlsRedraw(const ControlsState& before, const ControlsState& after);
