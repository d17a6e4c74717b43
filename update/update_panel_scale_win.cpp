// The panel's scale and placement follow the editor's monitor and DPI rule.
// TODO(update): call the editor's computeUiScale / monitorWorkArea once its Windows seam lands.
#include "update/update_panel_scale_win.h"

#include <algorithm>
#include <cmath>

#include "update/update_panel_win.h"
#include "update/update_rules.h"

namespace FenrowUpdateShield {

namespace {

// Works out a display scale for the panel and the screen area it may use. The scale is the smaller
// of two figures: the largest that fits the work area, and one taken from the window's DPI. Each
// system lookup has a fallback, ending in fixed numbers (96 DPI, 1920 by 1080), so a usable answer
// comes back even without a window.
bool usableDpi(int dpi) { return dpi >= 72 && dpi <= 480; }

float clampScale(float s) { return s < 0.65f ? 0.65f : (s > 2.25f ? 2.25f : s); }

int windowDpi(HWND window) {
    HMODULE user32 = GetModuleHandleA("user32.dll");
    if (user32 && window && IsWindow(window)) {
        using ForWindow = UINT(WINAPI*)(HWND);
        // Looked up at run time because Windows versions before 10 lack this export, and importing
        // it directly would stop the module loading there.
        if (auto f = reinterpret_cast<ForWindow>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")))) {
            const int dpi = int(f(window));
            if (usableDpi(dpi)) return dpi;
        }
    }
    if (user32) {
        using ForSystem = UINT(WINAPI*)();
        if (auto f = reinterpret_cast<ForSystem>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForSystem")))) {
            const int dpi = int(f());
            if (usableDpi(dpi)) return dpi;
        }
    }
    HDC dc = GetDC(window);
    if (dc) {
        const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
        ReleaseDC(window, dc);
        if (usableDpi(dpi)) return dpi;
    }
    return 96;
}

}  // namespace

RECT updatePanelWorkArea(HWND window) {
    HMONITOR monitor = nullptr;
    if (window && IsWindow(window)) {
        monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
    } else {
        POINT cursor{};
        GetCursorPos(&cursor);
        monitor = MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY);
    }
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (monitor && GetMonitorInfoW(monitor, &info)) return info.rcWork;
    int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    return RECT{0, 0, w > 0 ? w : 1920, h > 0 ? h : 1080};
}

float updatePanelScale(HWND owner) {
    const RECT work = updatePanelWorkArea(owner);
    const float w = float(std::max<LONG>(work.right - work.left, 640));
    const float h = float(std::max<LONG>(work.bottom - work.top, 480));
    const float fit = clampScale(std::min(w * 0.94f / kPanelLogicalWidth, h * 0.9f / kPanelLogicalHeight));
    float d = float(windowDpi(owner)) / 96.f;
    // A work area at least 1600 wide raises the DPI factor to 1.15 or more. It is then snapped to
    // steps of 0.05 and kept at 1 or above: 110 DPI on a narrower screen gives 1.146, or 22.9
    // steps, so 1.15. Only the fit can take the result below 1.
    if (w >= 1600.f && d < 1.15f) d = 1.15f;
    d = std::round(d * 20.f) * 0.05f;
    if (d < 1.f) d = 1.f;
    return clampScale(std::min(fit, d));
}

}  // namespace FenrowUpdateShield
