// The editor window's life: size rule, class, creation under the host's parent, the
// dark caption, the rounded region, GDI+ start-up, the 20 ms timer and the window
// procedure. Host user-interface thread.
#include "editor/editor_window.h"

#include <algorithm>

#include "editor/editor_lifecycle.h"
#include "editor/editor_service_hooks.h"
#include "editor/scale_rule.h"
#include "editor/ui_scale_win.h"
#include "plugin/plugin_instance.h"
#include "plugin/plugin_services.h"
#include "shield/host_guard.h"

namespace {

// Hosts the editor as a child window of the host's parent and routes its messages to the plugin
// instance whose pointer is kept in the window's user data. Opening computes the size first,
// because creation reads editorRect; creation then sends WM_CREATE, which starts GDI+ and the
// timer. Timer ticks drive the meter animation, the banner bands and the repaints. Buffers and
// drawing objects are shared by the instance's windows and go with the last of them, while the
// EditorWindow struct stays until releaseEditorState.
HMODULE thisModule() {
    HMODULE module = nullptr;
    // Looking the module up by an address inside it gives the plugin's own DLL, not the host's
    // executable. The reference count is left alone, so no FreeLibrary has to follow.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&thisModule), &module);
    return module;
}

// Keeps the two flags and the offset derived from them in step. applyBannerBand compares these
// flags with the current state to decide whether the window must change.
void setBands(EditorWindow& editor, bool update, bool shield) {
    editor.updateBand = update;
    editor.shieldBand = shield;
    editor.contentOffset = contentOffsetFor(update, shield);
}

// Vst2Rect is filled as top, left, bottom, right, so height comes before width. With top and left
// at 0, other code reads right and bottom directly as width and height.
void storeEditorSize(PluginInstance& instance, float scale) {
    instance.editorScale = scale;
    const EditorPixelSize size =
        editorPixelSize(scale, contentOffsetFor(updateAvailable(instance), instance.shieldTripped));
    instance.editorRect = Vst2Rect{0, 0, static_cast<int16_t>(size.height), static_cast<int16_t>(size.width)};
}

// Corners follow the window's size; the system owns the region once it is set.
void applyRoundedRegion(HWND window, const PluginInstance& instance) {
    const int width = instance.editorRect.right, height = instance.editorRect.bottom;
    const int ellipse = static_cast<int>(instance.editorScale * 12.f);
    // The region excludes its right and bottom edges, hence the added 1. The ellipse is a
    // diameter: at scale 1.5 it is 18 pixels, so the corners have a radius of 9.
    HRGN region = CreateRoundRectRgn(0, 0, width + 1, height + 1, ellipse, ellipse);
    if (region && !SetWindowRgn(window, region, TRUE)) DeleteObject(region);
}

// The window that carries the caption: walk up from the host's parent to the child of
// its root (or the last window reached).
HWND titleBarWindow(HWND parent) {
    HWND root = GetAncestor(parent, GA_ROOT);
    HWND window = parent;
    // With root > A > B > parent the walk ends at A, whose parent is the root. If parent has no
    // parent itself, it is returned unchanged. The bound of 64 steps keeps an odd window chain
    // from holding the thread.
    for (int guard = 0; guard < 64; ++guard) {
        HWND up = GetParent(window);
        if (!up || up == root) break;
        window = up;
    }
    return window;
}

// Dark caption and border on the host's frame, where the desktop window manager exists.
void applyDarkCaption(HWND parent) {
    HWND titleBar = titleBarWindow(parent);
    // Loaded at run time so that the module does not depend on the library or on this function
    // being there; without either, the caption keeps its normal look.
    HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
    if (!dwm) return;
    using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    auto set = reinterpret_cast<SetAttribute>(reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")));
    if (set) {
        struct Attribute {
            DWORD id;
            DWORD value;
        };
        // The colours are COLORREF values, stored as 0x00BBGGRR: 0x00110A07 is red 07, green 0A,
        // blue 11.
        static const Attribute kAttributes[] = {
            {20, 1},           // immersive dark mode
            {19, 1},           // the same switch under its earlier number
            {35, 0x00110A07},  // caption colour
            {34, 0x0036261C},  // border colour
            {36, 0x00BCA494},  // caption text colour
        };
        // Results are ignored on purpose of the list's design: a Windows release that does not
        // know an attribute refuses that one, and the others still apply.
        for (const Attribute& a : kAttributes) set(titleBar, a.id, &a.value, sizeof a.value);
    }
    FreeLibrary(dwm);
}

void registerEditorClass(WNDPROC procedure) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // Without CS_DBLCLKS Windows would send a second button-down in place of WM_LBUTTONDBLCLK, and
    // the double-click handler would not run.
    wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = procedure;
    wc.hInstance = thisModule();
    wc.lpszClassName = kEditorClassName;
    RegisterClassExW(&wc);  // fails harmlessly when the class already exists
}

// A handle that is not in the list leaves it unchanged.
void forgetWindow(EditorWindow& editor, HWND window) {
    auto& live = editor.liveWindows;
    live.erase(std::remove(live.begin(), live.end(), window), live.end());
}

void startGdiplus(EditorWindow& editor) {
    // One start-up serves all windows of the instance, matching the one shutdown in
    // releaseWindowResources.
    if (editor.gdiplusToken != 0) return;
    Gdiplus::GdiplusStartupInput input;
    input.GdiplusVersion = 1;
    input.DebugEventCallback = nullptr;
    input.SuppressBackgroundThread = FALSE;
    input.SuppressExternalCodecs = FALSE;
    ULONG_PTR token = 0;
    // On failure the stored token stays 0, so the next WM_CREATE tries again and no shutdown is
    // made for a start-up that did not happen.
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok) editor.gdiplusToken = token;
}

// Everything tied to an open window. GDI+ is shut down with the instance's last window,
// after its last bitmap is gone, so that open/close cycles do not pile up start-ups.
void releaseWindowResources(EditorWindow& editor) {
    clearKnobBitmapCache(editor.knobBitmaps);
    releaseDrawResources(editor.drawResources);
    releaseBackBuffer(editor.frameBuffer);
    releaseBackBuffer(editor.staticLayer);
    releaseBackBuffer(editor.controlsLayer);
    editor.controlsValid = false;
    // The GDI+ objects above must be released before this call. Clearing the token afterwards lets
    // the function run again, as it does when releaseEditorState follows a normal WM_DESTROY,
    // without a second shutdown.
    if (editor.gdiplusToken != 0) Gdiplus::GdiplusShutdown(editor.gdiplusToken);
    editor.gdiplusToken = 0;
}

// Handles the messages of one window against state that all windows of the instance share. It runs
// inside the guard set up by editorWindowEntry, which also supplies the instance.
LRESULT DesignerWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, PluginInstance& instance) {
    EditorWindow& editor = editorState(instance);
    switch (message) {
        case WM_CREATE:
            // This runs inside CreateWindowExW, before editorOpen has stored the handle in
            // editorWindow, so the window is recorded from the message's own handle.
            if (std::find(editor.liveWindows.begin(), editor.liveWindows.end(), window) == editor.liveWindows.end())
                editor.liveWindows.push_back(window);
            startGdiplus(editor);
            // Taken from the same two sources as the size in editorRect. With stale flags the
            // first timer tick would resize the new window.
            setBands(editor, updateAvailable(instance), instance.shieldTripped);
            SetTimer(window, kEditorTimerId, kEditorTimerMs, nullptr);
            return 0;
        case WM_DESTROY:
            KillTimer(window, kEditorTimerId);
            forgetWindow(editor, window);
            editor.trackingMouseLeave = false;
            // While another window remains, the knob bitmaps and the GDI+ start-up are kept for
            // it; the buffers and drawing objects go in both cases.
            if (editor.liveWindows.empty()) {
                releaseWindowResources(editor);
            } else {
                // Another window of this instance stays: it recreates its buffers lazily.
                releaseDrawResources(editor.drawResources);
                releaseBackBuffer(editor.frameBuffer);
                releaseBackBuffer(editor.staticLayer);
                releaseBackBuffer(editor.controlsLayer);
                // The controls layer has just been released, so it must not be taken for a
                // finished drawing.
                editor.controlsValid = false;
            }
            // A later editorOpen may have stored a newer window here; destroying the older one
            // must not clear that handle.
            if (instance.editorWindow == window) instance.editorWindow = nullptr;
            if (editor.dragParam >= 0) {
                // The host must not be left with a parameter held down.
                if (GetCapture() == window) ReleaseCapture();
                // The index is copied and the field cleared before endEdit, so that anything
                // reached from that call finds no drag still in progress.
                const int32_t dragged = editor.dragParam;
                editor.dragParam = -1;
                endEdit(instance, dragged);
            }
            return 0;
        case WM_NCDESTROY:
            // From here on editorWindowEntry finds no instance and gives the window default
            // processing, so no late message reaches the state.
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            return 0;
        case WM_TIMER: {
            if (wParam != kEditorTimerId) return DefWindowProcW(window, message, wParam, lParam);
            // The same clock that editorKeyDown passes in, so the age of an entry is measured on
            // one time base.
            expireTypedEntry(editor.typedEntry, GetTickCount64());
            applyBannerBand(instance, window);
            const TransientEngine& engine = instance.engine;
            const MeterReading reading{engine.attackMeter, engine.sustainMeter, engine.signalPresent,
                                       engine.clipping};
            // A parameter changed since the controls were last drawn (host automation, a
            // controller, a generic host panel): that paint redraws only those controls.
            const bool parametersChanged =
                instance.parameterVersion.load(std::memory_order_relaxed) != editor.drawnParameterVersion;
            // The version is compared for inequality only, so the size or direction of the step
            // does not matter. A drag or an open typed entry counts as busy even while the meters
            // stand still.
            const bool busy = editor.dragParam >= 0 || typedEntryActive(editor.typedEntry) || parametersChanged;
            if (editorTimerTick(editor.animation, reading, busy)) repaintEditor(window);
            return 0;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps{};
            HDC dc = BeginPaint(window, &ps);
            // The guard takes a plain function and one context pointer, so the lambda cannot
            // capture and the arguments travel in this struct.
            struct PaintCall {
                HWND window;
                PluginInstance* instance;
                HDC dc;
                RECT rect;
            } call{window, &instance, dc, ps.rcPaint};
            // Painting has a guard of its own inside the message guard. A fault that reached the
            // outer one would skip EndPaint and leave the paint DC unreleased.
            if (dc)
                runGuarded(kGuardPaint, [](void* context) {
                    auto& c = *static_cast<PaintCall*>(context);
                    PaintEditor(c.window, *c.instance, c.dc, c.rect);
                }, &call);
            EndPaint(window, &ps);  // also after a fault inside painting
            return 0;
        }
        // A nonzero answer tells Windows that the background is dealt with, so no fill shows
        // before the frame is drawn.
        case WM_ERASEBKGND: return 1;
        // The caller supplies the DC in wParam and owns it, so there is no BeginPaint or EndPaint,
        // and the whole client area is drawn.
        case WM_PRINTCLIENT:
            if (wParam) {
                RECT client{};
                GetClientRect(window, &client);
                PaintEditor(window, instance, reinterpret_cast<HDC>(wParam), client);
            }
            return 0;
        case WM_MOUSEMOVE: onMouseMove(instance, window, wParam, lParam); return 0;
        case WM_LBUTTONDOWN: onLeftButtonDown(instance, window, wParam, lParam); return 0;
        case WM_LBUTTONUP: onLeftButtonUp(instance, window); return 0;
        case WM_LBUTTONDBLCLK: onLeftButtonDoubleClick(instance, window, lParam); return 0;
        case WM_MOUSEWHEEL: onMouseWheel(instance, window, wParam, lParam); return 0;
        case WM_MOUSELEAVE: onMouseLeave(instance, window); return 0;
        case WM_KEYDOWN:
            if (onKeyDown(instance, window, wParam)) return 0;
            return DefWindowProcW(window, message, wParam, lParam);
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

// Carries one message into the guarded lambda and its result back out; result counts only when the
// guard reports completion.
struct WndProcCall {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    PluginInstance* instance;
    LRESULT result;
};

// The class's procedure: finds the instance and runs the real one inside the guard; after
// a fault the message gets default processing.
LRESULT CALLBACK editorWindowEntry(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    PluginInstance* instance = nullptr;
    // lpCreateParams is the instance pointer that editorOpen gave to CreateWindowExW. Messages
    // sent earlier in creation, such as WM_NCCREATE, find no pointer yet and take default
    // processing.
    if (message == WM_CREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        instance = create ? static_cast<PluginInstance*>(create->lpCreateParams) : nullptr;
        if (instance) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(instance));
    } else {
        instance = reinterpret_cast<PluginInstance*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    }
    if (!instance) return DefWindowProcW(window, message, wParam, lParam);
    WndProcCall call{window, message, wParam, lParam, instance, 0};
    const bool completed = runGuarded(kGuardWndProc, [](void* context) {
        auto& c = *static_cast<WndProcCall*>(context);
        c.result = DesignerWndProc(c.window, c.message, c.wParam, c.lParam, *c.instance);
    }, &call);
    return completed ? call.result : DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

// The instance owns the struct through a raw pointer. References to it hold until
// releaseEditorState deletes it, also across closing and reopening.
EditorWindow& editorState(PluginInstance& instance) {
    if (!instance.editor) instance.editor = new EditorWindow();
    return *instance.editor;
}

HWND editorHandle(const PluginInstance& instance) { return static_cast<HWND>(instance.editorWindow); }

void repaintEditor(HWND window) {
    if (window) InvalidateRect(window, nullptr, FALSE);
}

// Must run before GdiplusShutdown, since the bitmaps are GDI+ objects. The emptied map can be
// filled again.
void clearKnobBitmapCache(KnobBitmapCache& cache) {
    for (auto& entry : cache)
        if (entry.second) Gdiplus::DllExports::GdipDisposeImage(entry.second);
    cache.clear();
}

// The window selects the monitor: editorOpen passes the host's parent because the editor window
// does not exist yet, and editorGetRect passes null while the editor is closed.
void computeEditorSize(PluginInstance& instance, HWND window) {
    const float ui = computeUiScale(kEditorLogicalWidth, kEditorLogicalHeight, window);
    storeEditorSize(instance, editorScaleFromUiScale(ui, instance.compactSize));
}

namespace {

// Carries editorRect to the window and then to the host, so the caller must have stored the new
// size first. With a null window the host is still told.
void resizeEditor(PluginInstance& instance, HWND window) {
    const int width = instance.editorRect.right, height = instance.editorRect.bottom;
    if (window) {
        SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        applyRoundedRegion(window, instance);
    }
    if (instance.hostCallback && instance.effect)
        instance.hostCallback(instance.effect, kAudioMasterSizeWindow, width, height, nullptr, 0.f);
}

}  // namespace

// Reads compactSize, which must already hold the new choice. The size and the bands are settled
// before the window moves, because resizing can send messages that read them.
void applyCompactMode(PluginInstance& instance, HWND window) {
    computeEditorSize(instance, window);
    setBands(editorState(instance), updateAvailable(instance), instance.shieldTripped);
    resizeEditor(instance, window);
}

void applyBannerBand(PluginInstance& instance, HWND window) {
    EditorWindow& editor = editorState(instance);
    const bool update = updateAvailable(instance), shield = instance.shieldTripped;
    // The usual way out, as this is called on every editor timer tick.
    if (update == editor.updateBand && shield == editor.shieldBand) return;
    // Stored before the resize: if resizing or the host callback leads back here, the flags
    // already match and the call ends at the test above.
    setBands(editor, update, shield);
    editor.staticValid = false;  // drawn again with the band, also if the size stays
    editor.controlsValid = false;
    storeEditorSize(instance, instance.editorScale);  // same scale, the band added or taken away
    resizeEditor(instance, window);
    repaintEditor(window);
}

// Dispatcher opcodes (host user-interface thread).

intptr_t editorGetRect(PluginInstance& instance, void* rectPointerOut) {
    if (!rectPointerOut) return 0;
    editorState(instance);
    // The host receives a pointer to the instance's own rectangle, so the instance keeps ownership
    // and later size changes show through the same pointer.
    computeEditorSize(instance, editorHandle(instance));
    *static_cast<Vst2Rect**>(rectPointerOut) = &instance.editorRect;
    return 1;
}

intptr_t editorOpen(PluginInstance& instance, void* parentWindow) {
    if (!parentWindow) return 0;
    HWND parent = static_cast<HWND>(parentWindow);
    editorState(instance);
    // Must come before CreateWindowExW, which takes its width and height from editorRect.
    computeEditorSize(instance, parent);
    registerEditorClass(editorWindowEntry);
    HWND window = CreateWindowExW(0, kEditorClassName, L"FenrowDesigner", WS_CHILD | WS_VISIBLE, 0, 0,
                                  instance.editorRect.right, instance.editorRect.bottom, parent, nullptr,
                                  thisModule(), &instance);
    if (window) {
        applyDarkCaption(parent);
        applyRoundedRegion(window, instance);
    }
    instance.editorWindow = window;
    return 1;
}

// DestroyWindow runs WM_DESTROY before it returns, which frees the drawing resources. The IsWindow
// test covers a child that already went down with the host's parent; the handle is cleared in
// either case.
intptr_t editorClose(PluginInstance& instance) {
    HWND window = editorHandle(instance);
    if (window && IsWindow(window)) DestroyWindow(window);
    instance.editorWindow = nullptr;
    return 1;
}

intptr_t editorKeyDown(PluginInstance& instance, int32_t character, intptr_t virtualKey) {
    // Before the editor state exists there is no typed entry to feed, so the key is reported as
    // unhandled.
    if (!instance.editor) return 0;
    EditorWindow& editor = *instance.editor;
    const int code = typedEntryHostKey(editor.typedEntry, character, virtualKey, GetTickCount64());
    return finishTypedEntryKey(instance, editorHandle(instance), code) ? 1 : 0;
}

void editorRepaint(PluginInstance& instance) { repaintEditor(editorHandle(instance)); }

// Instance destruction: no window may outlive the state it points to.
void releaseEditorState(PluginInstance& instance) {
    if (!instance.editor) return;
    EditorWindow& editor = *instance.editor;
    // A copy, because each DestroyWindow leads to forgetWindow, which erases from liveWindows
    // during the loop.
    const std::vector<HWND> windows = editor.liveWindows;
    for (HWND window : windows) {
        if (IsWindow(window)) DestroyWindow(window);
        // A window of another thread cannot be destroyed here: cut it loose instead.
        if (IsWindow(window)) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    }
    editor.liveWindows.clear();
    // After a normal WM_DESTROY little is left to free; this covers windows that could not be
    // destroyed here and so never released their share.
    releaseWindowResources(editor);
    instance.editorWindow = nullptr;
    // Deleted last: a window message arriving after this with the pointer still set would make
    // editorState create a new struct.
    delete instance.editor;
    instance.editor = nullptr;
}
