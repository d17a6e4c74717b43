/*
 * Plays the host for a plugin's editor window: it loads the plugin, gives it a window to live in,
 * feeds it mouse and key messages, and turns what it paints into pixels that can be probed or
 * saved as PNG. The plugin and window handles live in the caller's EditorHarness. The plugin must
 * be loaded and the host frame created before the editor is opened, and the editor should be
 * closed while that frame still exists. Input goes through SendMessageW, so the window procedure
 * has handled it on return, whereas timers and posted messages need a pump. Positions are given on
 * a 760 by 740 logical surface and scaled to the real client size.
 */
#include "tools/editor-picture/editor_harness.h"

#include <gdiplus.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr const wchar_t* kFrameClass = L"FenrowEditorHarnessFrame";
constexpr const wchar_t* kParentClass = L"FenrowEditorHarnessParent";

LRESULT CALLBACK plainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

// Registering the same class name twice in a process fails, so the flag lets each createHostFrame
// call come through here. Both classes share one structure and differ only in name.
void registerClasses() {
    static bool registered = false;
    if (registered) return;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = plainWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = kFrameClass;
    RegisterClassExW(&wc);
    wc.lpszClassName = kParentClass;
    RegisterClassExW(&wc);
    registered = true;
}

// The counter has an arbitrary starting point, so only the difference between two readings means
// anything.
double nowMs() {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The casts keep the low 16 bits, so a negative coordinate survives: -5 is packed as 0xFFFB and
// reads as -5 again when taken as a signed short.
LPARAM pointParam(POINT p) { return MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)); }

}  // namespace

bool loadEditorPlugin(EditorHarness& harness, const std::string& path, std::string& error) {
    harness.plugin = loadPlugin(nativePath(path), error);
    return harness.plugin != nullptr;
}

// On failure the handles made so far stay in the harness, so destroyHostFrame can still remove the
// frame. With childParent the editor's parent is a child window filling the client area instead of
// the top-level frame itself.
bool createHostFrame(EditorHarness& harness, int clientWidth, int clientHeight, bool childParent) {
    registerClasses();
    RECT rect{0, 0, clientWidth, clientHeight};
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    // Grows the rectangle by borders and caption so that the client area, not the outer window,
    // gets the requested size. Left and top become negative, hence the subtractions below.
    AdjustWindowRectEx(&rect, style, FALSE, 0);
    harness.frame = CreateWindowExW(0, kFrameClass, L"Editor host", style, 20, 20, rect.right - rect.left,
                                    rect.bottom - rect.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!harness.frame) return false;
    harness.parent = harness.frame;
    if (childParent) {
        harness.parent = CreateWindowExW(0, kParentClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                                         clientWidth, clientHeight, harness.frame, nullptr,
                                         GetModuleHandleW(nullptr), nullptr);
        if (!harness.parent) return false;
    }
    // Shown without activation, so the run doesn't take the focus from another window.
    ShowWindow(harness.frame, SW_SHOWNOACTIVATE);
    UpdateWindow(harness.frame);
    drainMessages();
    return true;
}

void destroyHostFrame(EditorHarness& harness) {
    // DefWindowProcW destroys the frame on WM_CLOSE, so the handle may already be stale.
    // Destroying the frame takes its child windows with it.
    if (harness.frame && IsWindow(harness.frame)) DestroyWindow(harness.frame);
    harness.frame = harness.parent = harness.editor = nullptr;
    drainMessages();
}

// Searches direct children only and returns null when there is none.
HWND findEditorWindow(HWND parent) {
    HWND found = nullptr;
    // The last one created sits at the top of the z-order.
    for (HWND child = FindWindowExW(parent, nullptr, L"FenrowDesignerEditorClass", nullptr); child;
         child = FindWindowExW(parent, child, L"FenrowDesignerEditorClass", nullptr))
        if (!found) found = child;
    return found;
}

bool openEditor(EditorHarness& harness) {
    if (!harness.plugin || !harness.parent) return false;
    dispatch(*harness.plugin, kEffEditOpen, 0, 0, harness.parent, 0.f);
    // The handle is found by window class among the parent's children, so success means a window
    // appeared, whatever the dispatch returned.
    harness.editor = findEditorWindow(harness.parent);
    drainMessages();
    return harness.editor != nullptr;
}

void closeEditor(EditorHarness& harness) {
    if (harness.plugin) dispatch(*harness.plugin, kEffEditClose);
    harness.editor = nullptr;
    drainMessages();
}

void drainMessages() {
    // Bounded: a window that repaints as fast as its timer asks never lets the queue empty.
    const double end = nowMs() + 200.0;
    MSG msg;
    while (nowMs() < end && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void pumpMessages(int ms) {
    const double end = nowMs() + ms;
    while (nowMs() < end) {
        MSG msg;
        while (nowMs() < end && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        const double left = end - nowMs();
        // Sleeps until input arrives or about 5 ms pass. The added 1 keeps the timeout from
        // truncating to zero near the end: 0.4 ms left gives a wait of 1, 100 ms left gives 6.
        if (left > 0) MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min(left, 5.0)) + 1, QS_ALLINPUT);
    }
    // This last drain has its own limit, so the call can outlast ms by up to about 200 ms.
    drainMessages();
}

// On a 1520 by 1480 client area both scales are 2, so logical (100, 50) becomes pixel (200, 100).
POINT clientPointFor(HWND editor, float x, float y) {
    RECT client{};
    GetClientRect(editor, &client);
    const double sx = client.right / 760.0, sy = client.bottom / 740.0;
    return POINT{static_cast<LONG>(std::lround(x * sx)), static_cast<LONG>(std::lround(y * sy))};
}

void sendMouseMove(HWND editor, float x, float y, WPARAM keys) {
    SendMessageW(editor, WM_MOUSEMOVE, keys, pointParam(clientPointFor(editor, x, y)));
}
void sendLeftDown(HWND editor, float x, float y) {
    SendMessageW(editor, WM_LBUTTONDOWN, MK_LBUTTON, pointParam(clientPointFor(editor, x, y)));
}
void sendLeftUp(HWND editor, float x, float y) {
    SendMessageW(editor, WM_LBUTTONUP, 0, pointParam(clientPointFor(editor, x, y)));
}
void sendClick(HWND editor, float x, float y) {
    sendLeftDown(editor, x, y);
    sendLeftUp(editor, x, y);
}
// Follows the order Windows uses: down, up, double-click in place of the second down, up.
void sendDoubleClick(HWND editor, float x, float y) {
    sendClick(editor, x, y);
    SendMessageW(editor, WM_LBUTTONDBLCLK, MK_LBUTTON, pointParam(clientPointFor(editor, x, y)));
    sendLeftUp(editor, x, y);
}
void sendWheel(HWND editor, float x, float y, int delta) {
    POINT p = clientPointFor(editor, x, y);
    // Unlike the other mouse messages, WM_MOUSEWHEEL carries screen coordinates.
    ClientToScreen(editor, &p);
    SendMessageW(editor, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(static_cast<short>(delta))), pointParam(p));
}
LRESULT sendKeyDown(HWND editor, UINT virtualKey) { return SendMessageW(editor, WM_KEYDOWN, virtualKey, 1); }

// Changes the calling thread's key table, which GetKeyState reads; GetAsyncKeyState doesn't see
// it. The state persists until it is set back with false.
void setShiftState(bool down) {
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_SHIFT] = down ? 0x80 : 0;
    keys[VK_LSHIFT] = down ? 0x80 : 0;
    SetKeyboardState(keys);
}

// Coordinates outside the picture are clamped to the nearest edge pixel. The frame must hold at
// least one pixel.
uint32_t EditorFrame::at(int x, int y) const {
    x = std::min(std::max(x, 0), width - 1);
    y = std::min(std::max(y, 0), height - 1);
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
}

uint32_t EditorFrame::atLogical(float x, float y) const {
    return at(static_cast<int>(x * width / 760.f), static_cast<int>(y * height / 740.f));
}

// Returns a frame of width and height 0 when there is nothing to capture or a GDI object can't be
// made.
EditorFrame captureEditorFrame(HWND editor) {
    EditorFrame frame;
    RECT client{};
    if (!editor || !GetClientRect(editor, &client) || client.right < 1 || client.bottom < 1) return frame;
    frame.width = client.right;
    frame.height = client.bottom;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = frame.width;
    // A negative height makes the rows run top-down, so row 0 is the top one, as EditorFrame::at
    // expects. At 32 bits a pixel the rows have no padding and can be copied in one block.
    info.bmiHeader.biHeight = -frame.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    if (!dib || !dc) {
        if (dib) DeleteObject(dib);
        if (dc) DeleteDC(dc);
        frame.width = frame.height = 0;
        return frame;
    }
    HGDIOBJ previous = SelectObject(dc, dib);
    SendMessageW(editor, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    // GDI may batch drawing calls; the flush completes them before the bits are read directly.
    GdiFlush();
    const auto* source = static_cast<const uint32_t*>(bits);
    frame.pixels.assign(source, source + static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height));
    // The bitmap must be out of the context before it can be deleted.
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(dib);
    return frame;
}

bool saveFramePng(const EditorFrame& frame, const std::wstring& path) {
    using namespace Gdiplus;
    namespace gp = Gdiplus::DllExports;
    if (frame.width < 1 || frame.height < 1) return false;
    GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (GdiplusStartup(&token, &input, nullptr) != Ok) return false;
    bool saved = false;
    {
        std::vector<uint32_t> opaque(frame.pixels);
        // GDI drawing doesn't maintain the top byte, which the ARGB format below would read as
        // transparency.
        for (uint32_t& p : opaque) p |= 0xFF000000u;
        GpBitmap* bitmap = nullptr;
        // The bitmap uses this memory without copying it, so the vector must outlive it, and the
        // bitmap must be disposed of before GdiplusShutdown.
        if (gp::GdipCreateBitmapFromScan0(frame.width, frame.height, frame.width * 4, PixelFormat32bppARGB,
                                          reinterpret_cast<BYTE*>(opaque.data()), &bitmap) == Ok) {
            UINT count = 0, bytes = 0;
            gp::GdipGetImageEncodersSize(&count, &bytes);
            // Sized in bytes, not in count entries, because the strings the entries point to are
            // stored in the same buffer.
            std::vector<BYTE> buffer(bytes);
            auto* codecs = reinterpret_cast<ImageCodecInfo*>(buffer.data());
            if (bytes && gp::GdipGetImageEncoders(count, bytes, codecs) == Ok) {
                for (UINT i = 0; i < count; ++i) {
                    if (codecs[i].MimeType && std::wstring(codecs[i].MimeType) == L"image/png") {
                        saved = gp::GdipSaveImageToFile(bitmap, path.c_str(), &codecs[i].Clsid, nullptr) == Ok;
                        break;
                    }
                }
            }
            gp::GdipDisposeImage(bitmap);
        }
    }
    GdiplusShutdown(token);
    return saved;
}

// The largest single-channel difference, not a sum: channels 3, 10 and 0 apart give 10.
int colourDistance(uint32_t a, uint32_t b) {
    return std::max({std::abs(redOf(a) - redOf(b)), std::abs(greenOf(a) - greenOf(b)),
                     std::abs(blueOf(a) - blueOf(b))});
}
