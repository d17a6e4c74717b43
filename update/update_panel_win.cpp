// The update control panel window. Editor UI thread; its message loop dispatches the
// messages of every window of the thread, so the host and the editor stay live.
#include "update/update_panel_win.h"

#include <gdiplus.h>

#include "editor/back_buffer_win.h"
#include "editor/ui_scale_win.h"
#include "update/update_drawing_win.h"

namespace FenrowUpdate {

namespace {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

// Shows a small pop-up window, waits for the user's decision and returns it. showUpdatePanel keeps
// the panel's record in its own stack frame, hands the address to the window at creation and pumps
// the thread's messages until the record is marked done. panelProc turns clicks and keys into a
// choice, and painting reads the same record through an off-screen buffer. Because the window
// holds a pointer to that local record, it must be gone before showUpdatePanel returns.
HINSTANCE codeModule() {
    HMODULE module = nullptr;
    // The address of this function identifies the module that holds the code, which in a plug-in
    // is the DLL and not the host's executable. The reference count is left as it was, so there is
    // nothing to release.
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&codeModule), &module))
        return module;
    return GetModuleHandleW(nullptr);
}

// Null until WM_NCCREATE stores the pointer and again once WM_NCDESTROY clears it; panelProc
// passes messages in those phases to the default procedure.
UpdatePanelRecord* recordOf(HWND window) {
    return reinterpret_cast<UpdatePanelRecord*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Undoes the scale applied when painting, so hit tests use the same units as drawPanel: at scale
// 1.5 a click at pixel 300 becomes 200. A scale of zero or below counts as 1, which avoids a
// division by zero.
void logicalPoint(const UpdatePanelRecord& record, LPARAM lParam, int& x, int& y) {
    const float scale = record.scale > 0.f ? record.scale : 1.f;
    x = int(float(LOWORD(lParam)) / scale);
    y = int(float(HIWORD(lParam)) / scale);
}

// The primary button's (and Enter's) choice: the updater, or a new check after a failed one.
UpdateChoice primaryChoice(const UpdatePanelRecord& record) {
    return record.state == UpdateState::CheckFailed ? UpdateChoice::Retry : UpdateChoice::Launch;
}

// Ends the loop in showUpdatePanel through the done flag. DestroyWindow delivers WM_NCDESTROY
// before it returns, so the window has already lost its pointer by then, while the record itself
// lives on in showUpdatePanel's frame. Callers return straight afterwards because the window no
// longer exists.
void choose(HWND window, UpdatePanelRecord& record, UpdateChoice choice) {
    record.choice = choice;
    record.done = true;
    DestroyWindow(window);
}

struct ButtonLook {
    uint32_t fill, outline;
};
ButtonLook buttonLook(bool primary, bool hovered) {
    if (primary) return hovered ? ButtonLook{0xFF163E34u, 0xFF44DCA0u} : ButtonLook{0xFF102C24u, 0xFF2DB987u};
    return hovered ? ButtonLook{0xFF1C2430u, 0xFF44C6F8u} : ButtonLook{0xFF12171Fu, 0xFF2A3444u};
}

// Paints back to front in logical units on a 500 by 326 canvas; the transform set by
// paintUpdatePanel turns them into pixels. Button positions are written here as numbers while
// clicks are resolved by panelElementAt, so a change of layout has to be made in both.
void drawPanel(GpGraphics* g, const UpdatePanelRecord& record) {
    const ReleaseFacts& facts = record.info;
    const uint32_t status = panelStatusColour(record.state);
    const TextStyle title{L"Segoe UI", 12.5f, true};
    const TextStyle statusFont{L"Segoe UI", 15.f, true};
    const TextStyle label{L"Segoe UI", 9.5f, true};
    const TextStyle value{L"Consolas", 12.5f, true};
    const TextStyle notes{L"Segoe UI", 11.5f, false};
    const TextStyle button{L"Segoe UI", 11.f, true};
    const auto hovered = PanelElement(record.hovered);

    fillRect(g, 0xFF080A0Fu, {0, 0, 500, 326});
    // With a pen centred on its path, an inset of half the 1.5 stroke keeps the whole line inside
    // the canvas: 0.75 + 498.5 + 0.75 = 500.
    strokeRect(g, 0xFF2A3444u, 1.5f, {0.75f, 0.75f, 498.5f, 324.5f});

    fillRect(g, 0xFF10141Bu, {1, 1, 498, 44});
    drawLine(g, 0xFF202834u, 1.f, 1, 45, 499, 45);
    fillEllipse(g, status, {18, 17, 10, 10});
    drawText(g, u"FENROW AUDIO SUITE // UPDATE CONTROL", title, 0xFFECF0F5u, {36, 10, 410, 26}, TextLayout::Left);

    const LogicalRect closeBox{464, 11, 24, 22};
    fillRect(g, hovered == PanelElement::CloseBox ? 0xFF3C191Eu : 0xFF161B24u, closeBox);
    drawText(g, u"\u2715", button, 0xFFB0BCCAu, closeBox, TextLayout::Centre);

    drawText(g, panelStatusLine(facts.productName, record.state), statusFont, status, {20, 56, 460, 24},
             TextLayout::Left);

    for (const LogicalRect box : {LogicalRect{20, 88, 224, 48}, LogicalRect{256, 88, 224, 48}}) {
        fillRect(g, 0xFF0D1118u, box);
        strokeRect(g, 0xFF222B3Au, 1.f, box);
    }
    drawText(g, u"INSTALLED BUILD", label, 0xFF7E8A98u, {30, 94, 200, 14}, TextLayout::Left);
    drawText(g, u"LIVE MANIFEST", label, 0xFF7E8A98u, {266, 94, 200, 14}, TextLayout::Left);
    drawText(g, panelInstalledValue(facts), value, 0xFFECF0F5u, {30, 110, 204, 20}, TextLayout::Left);
    drawText(g, panelManifestValue(facts, record.state), value, status, {266, 110, 204, 20}, TextLayout::Left);

    fillRect(g, 0xFF06080Cu, {20, 148, 460, 108});
    strokeRect(g, 0xFF222B3Au, 1.f, {20, 148, 460, 108});
    drawText(g, panelNotesText(facts, record.state), notes, 0xFFB0BCCAu, {30, 156, 440, 92}, TextLayout::TopWrap);

    struct Button {
        PanelElement element;
        float x, w;
        std::u16string text;
        bool primary;
    };
    // The row fills the span from 20 to 480 with gaps of 12: 20 + 212 = 232, then 244 + 136 = 380,
    // then 392 + 88 = 480. Widening one button means moving its neighbours.
    const Button buttons[] = {
        {PanelElement::Primary, 20, 212, panelPrimaryLabel(record.state), true},
        {PanelElement::Portal, 244, 136, u"RELEASE PORTAL", false},
        {PanelElement::CloseButton, 392, 88, u"CLOSE", false},
    };
    for (const Button& b : buttons) {
        const ButtonLook look = buttonLook(b.primary, hovered == b.element);
        const LogicalRect r{b.x, 270, b.w, 36};
        fillRect(g, look.fill, r);
        strokeRect(g, look.outline, 1.2f, r);
        drawText(g, b.text, button, 0xFFECF0F5u, r, TextLayout::Centre);
    }
}

void paintWindow(HWND window, const UpdatePanelRecord& record) {
    PAINTSTRUCT ps;
    // BeginPaint also marks the window as up to date; without it the system would keep sending
    // WM_PAINT.
    HDC dc = BeginPaint(window, &ps);
    RECT client{};
    GetClientRect(window, &client);
    paintUpdatePanel(dc, client.right - client.left, client.bottom - client.top, record);
    EndPaint(window, &ps);
}

LRESULT CALLBACK panelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcW(window, message, wParam, lParam);
    }
    UpdatePanelRecord* record = recordOf(window);
    if (!record) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
        case WM_ERASEBKGND:
            // Reports the background as erased, since painting copies a full client-sized buffer
            // and a separate erase would flicker.
            return 1;
        case WM_PAINT:
            paintWindow(window, *record);
            return 0;
        case WM_MOUSEMOVE: {
            int x, y;
            logicalPoint(*record, lParam, x, y);
            const int32_t now = int32_t(panelElementAt(x, y));
            // Repaints only when the pointer crosses onto another element, not on each move.
            if (now != record->hovered) {
                record->hovered = now;
                InvalidateRect(window, nullptr, FALSE);
            }
            return 0;
        }
        case WM_LBUTTONDOWN: {
            int x, y;
            logicalPoint(*record, lParam, x, y);
            switch (panelElementAt(x, y)) {
                case PanelElement::CloseBox:
                case PanelElement::CloseButton:
                    choose(window, *record, UpdateChoice::Close);
                    return 0;
                case PanelElement::Primary:
                    choose(window, *record, primaryChoice(*record));
                    return 0;
                case PanelElement::Portal:
                    choose(window, *record, UpdateChoice::OpenPortal);
                    return 0;
                case PanelElement::None:
                    break;
            }
            // Reached only when the press hit no element, so the close box inside the strip still
            // works. The default procedure treats the forwarded message as a press on a title bar,
            // which this borderless pop-up does not have.
            if (y <= kPanelDragStripBottom) {
                // The system moves the window while the button stays down.
                ReleaseCapture();
                SendMessageW(window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
            }
            return 0;
        }
        case WM_KEYDOWN:
            if (wParam == VK_ESCAPE) {
                choose(window, *record, UpdateChoice::Close);
                return 0;
            }
            if (wParam == VK_RETURN) {
                choose(window, *record, primaryChoice(*record));
                return 0;
            }
            break;
        // Takes the same route as the close buttons, so closing by Alt+F4 also records a choice
        // and ends the loop.
        case WM_CLOSE:
            choose(window, *record, UpdateChoice::Close);
            return 0;
        case WM_NCDESTROY:
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            break;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

// Draws into an off-screen bitmap and copies it over in one step, so a half-drawn panel is not
// seen. If the buffer cannot be created, the target is left as it was.
void paintUpdatePanel(HDC target, int width, int height, const UpdatePanelRecord& record) {
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    BackBuffer buffer;
    if (!createBackBuffer(buffer, target, width, height)) return;
    GpGraphics* g = nullptr;
    if (GdipCreateFromHDC(buffer.dc, &g) == Ok) {
        GdipScaleWorldTransform(g, record.scale, record.scale, MatrixOrderPrepend);
        GdipSetSmoothingMode(g, SmoothingModeAntiAlias);
        GdipSetTextRenderingHint(g, TextRenderingHintClearTypeGridFit);
        drawPanel(g, record);
        GdipDeleteGraphics(g);
    }
    BitBlt(target, 0, 0, width, height, buffer.dc, 0, 0, SRCCOPY);
    releaseBackBuffer(buffer);
}

// Blocks until the panel is gone. Returns false, with choice untouched, when the window cannot be
// created. Otherwise it returns true, even if the loop ended without a decision; choice then
// receives the value the record started with.
bool showUpdatePanel(HWND owner, const ReleaseInfo& info, UpdateState state, UpdateChoice& choice) {
    UpdatePanelRecord record;
    record.info = info;
    record.state = state;
    record.scale = computeUiScale(float(kPanelLogicalWidth), float(kPanelLogicalHeight), owner);

    // The panel may outlive the editor window that started GDI+: hold our own start-up.
    ULONG_PTR gdiplusToken = 0;
    GdiplusStartupInput startup;
    // The token must be shut down exactly once if start-up succeeded, on the early return below as
    // well as at the end.
    const bool gdiplusStarted = GdiplusStartup(&gdiplusToken, &startup, nullptr) == Ok;

    HINSTANCE module = codeModule();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = panelProc;
    wc.hInstance = module;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = kUpdatePanelClass;
    RegisterClassExW(&wc);  // fails harmlessly when the class exists

    const int width = scaledPixels(record.scale, kPanelLogicalWidth);
    const int height = scaledPixels(record.scale, kPanelLogicalHeight);
    RECT around{};
    if (!(owner && IsWindow(owner) && GetWindowRect(owner, &around))) around = monitorWorkArea(owner);
    // Centres the panel on the owner, or on the work area without one: an owner from 100 to 1300
    // and a panel 500 wide give 100 + (1200 - 500) / 2 = 450.
    const int left = around.left + ((around.right - around.left) - width) / 2;
    const int top = around.top + ((around.bottom - around.top) - height) / 2;

    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kUpdatePanelClass, kUpdatePanelTitle,
                                  WS_POPUP | WS_VISIBLE, left, top, width, height, owner, nullptr, module,
                                  &record);
    if (!window) {
        if (gdiplusStarted) GdiplusShutdown(gdiplusToken);
        return false;
    }
    // This is the full width of the corner ellipse, so the corner radius is 6 logical units.
    const int corner = int(record.scale * 12.f);
    // The region leaves out its right and bottom edges, hence the extra 1. Once set, it belongs to
    // the system and must not be deleted here.
    SetWindowRgn(window, CreateRoundRectRgn(0, 0, width + 1, height + 1, corner, corner), TRUE);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);

    MSG msg;
    while (!record.done) {
        // The window can vanish without passing through choose, for example when its owner is
        // destroyed; done would then stay false and the loop would go on waiting.
        if (!IsWindow(window)) break;
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // Hand the quit on to the loop that owns the thread.
            PostQuitMessage(int(msg.wParam));
            break;
        }
        if (got < 0) break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Covers exits from the loop that bypass choose, such as WM_QUIT. It has to come before the
    // GDI+ shutdown, because painting uses GDI+, and before the local record goes out of scope.
    if (IsWindow(window)) DestroyWindow(window);
    choice = record.choice;
    if (gdiplusStarted) GdiplusShutdown(gdiplusToken);
    return true;
}

}  // namespace FenrowUpdate
