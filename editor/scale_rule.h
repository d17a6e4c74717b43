// The editor's size rule as a pure function of the monitor's work area and dots per inch.
// The Windows seam (editor/ui_scale_win.h) gathers those inputs and calls in here.
#pragma once

#include <cstdint>

// Logical canvas of the editor: every layout coordinate is in these units.
constexpr float kEditorLogicalWidth = 760.f;
constexpr float kEditorLogicalHeight = 740.f;

// Scales below and above these are never produced by the monitor rule.
constexpr float kUiScaleMin = 0.65f;
constexpr float kUiScaleMax = 2.25f;
constexpr float kCompactFactor = 0.8f;

// First usable DPI of the three sources, in their order of preference; a value outside
// 72..480 (or 0, "not available") is skipped. 96 when none is usable.
int chooseDpi(int windowDpi, int systemDpi, int deviceCapsDpi);

// The scale for a logical size on a work area of workWidth x workHeight pixels at dpi.
float uiScaleRule(float logicalWidth, float logicalHeight, int workWidth, int workHeight, int dpi);

// The editor's scale: the ui scale, times 0.8 in compact mode (may fall below 0.65).
float editorScaleFromUiScale(float uiScale, bool compact);

struct EditorPixelSize {
    int32_t width;
    int32_t height;
};

// Window size in pixels for a scale: trunc(760 s + 0.5) x trunc((740 + extra) s + 0.5), where
// extra is the logical height added under the header (the update banner's band).
EditorPixelSize editorPixelSize(float scale, float extraLogicalHeight = 0.f);
