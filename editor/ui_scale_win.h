// The monitor and DPI seam of the scale rule (editor/scale_rule.h). The update panel
// uses it too. User-interface thread.
#pragma once

#include <windows.h>

// Work area of the monitor nearest to window (a valid window), else of the monitor under
// the cursor; the screen size (1920 x 1080 when unknown) when no monitor answers.
RECT monitorWorkArea(HWND window);

// Dots per inch for window: per-window, then system DPI (both looked up at run time), then
// the device caps of the window's DC; 96 when none lies in 72..480.
int windowDpi(HWND window);

// The scale for a logical size shown near window (which may be null).
float computeUiScale(float logicalWidth, float logicalHeight, HWND window);
