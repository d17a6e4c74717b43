/*
 * Gathers the work area and the DPI from Windows and hands them to uiScaleRule, which does the
 * arithmetic. Both lookups accept a null or dead window and fall back to wider sources. Nothing is
 * cached, so each call sees the current monitor setup.
 */
#include "editor/ui_scale_win.h"

#include "editor/scale_rule.h"

RECT monitorWorkArea(HWND window) {
    HMONITOR monitor = nullptr;
    if (window && IsWindow(window)) {
        monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
    } else {
        POINT cursor{0, 0};
        // If this fails, cursor stays at 0,0, which lies on the primary monitor.
        GetCursorPos(&cursor);
        monitor = MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY);
    }
    MONITORINFO info{};
    // GetMonitorInfoW fails unless the size is filled in first.
    info.cbSize = sizeof info;
    if (monitor && GetMonitorInfoW(monitor, &info)) return info.rcWork;
    int width = GetSystemMetrics(SM_CXSCREEN);
    int height = GetSystemMetrics(SM_CYSCREEN);
    if (width <= 0) width = 1920;
    if (height <= 0) height = 1080;
    return RECT{0, 0, width, height};
}

int windowDpi(HWND window) {
    const bool validWindow = window && IsWindow(window);
    int forWindow = 0, forSystem = 0, fromCaps = 0;
    // Looked up at run time: older systems have neither.
    if (HMODULE user32 = GetModuleHandleA("user32.dll")) {
        using DpiForWindow = UINT(WINAPI*)(HWND);
        using DpiForSystem = UINT(WINAPI*)();
        auto getForWindow =
            reinterpret_cast<DpiForWindow>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
        auto getForSystem =
            reinterpret_cast<DpiForSystem>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForSystem")));
        if (validWindow && getForWindow) forWindow = static_cast<int>(getForWindow(window));
        if (getForSystem) forSystem = static_cast<int>(getForSystem());
    }
    // The same range as in chooseDpi; the two must agree, or the device caps could be left unread
    // when chooseDpi needs them.
    const auto usable = [](int dpi) { return dpi >= 72 && dpi <= 480; };
    if (!usable(forWindow) && !usable(forSystem)) {
        // A null window gives the DC of the whole screen. ReleaseDC below must get the same handle
        // as GetDC.
        HWND dcWindow = validWindow ? window : nullptr;
        if (HDC dc = GetDC(dcWindow)) {
            fromCaps = GetDeviceCaps(dc, LOGPIXELSX);
            ReleaseDC(dcWindow, dc);
        }
    }
    return chooseDpi(forWindow, forSystem, fromCaps);
}

float computeUiScale(float logicalWidth, float logicalHeight, HWND window) {
    // Saves the monitor queries when uiScaleRule would return 1 anyway.
    if (logicalHeight < 1.f) return 1.f;
    const RECT work = monitorWorkArea(window);
    return uiScaleRule(logicalWidth, logicalHeight, work.right - work.left, work.bottom - work.top,
                       windowDpi(window));
}
