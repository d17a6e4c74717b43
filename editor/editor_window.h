// The editor's state and the internal seams between its Windows files. Everything here
// runs on the host's user-interface thread (the thread that called effEditOpen).
#pragma once

#include <windows.h>
#include <gdiplus.h>

#include <array>
#include <cstdint>
#include <map>
#include <tuple>
#include <string>
#include <unordered_map>
#include <vector>

#include "editor/back_buffer_win.h"
#include "editor/controls_state.h"
#include "editor/editor_animation.h"
#include "editor/typed_entry.h"
#include "editor/ui_draw_cache_win.h"

struct PluginInstance;

// Rendered knob bodies by size key, owned; deleted when the window goes away.
using KnobBitmapCache = std::unordered_map<int32_t, Gdiplus::GpBitmap*>;
void clearKnobBitmapCache(KnobBitmapCache& cache);

// Fonts, string formats, solid brushes, pens and the font family of the editor's paint passes:
// made on first use and kept for the life of the buffers at one size (freed with them and
// when the size changes), instead of being made anew for every text. All are in logical
// units, so the same objects draw the same pixels as fresh ones.
struct DrawResources {
    Gdiplus::GpFontFamily* family = nullptr;
    bool familyMade = false;
    std::map<std::pair<float, bool>, Gdiplus::GpFont*> fonts;  // size, bold
    std::map<int, Gdiplus::GpStringFormat*> formats;            // alignments and flags
    std::unordered_map<uint32_t, Gdiplus::GpSolidFill*> brushes;  // colour
    std::map<std::tuple<uint32_t, float, int>, Gdiplus::GpPen*> pens;  // colour, width, caps
    // Texts, buttons, the update badge and the envelope's curves of the controls and live
    // layers as drawn (a knob's label and value are texts; its arcs are drawn every time):
    // for each place (its device rectangle, and a text's font and format), the last few
    // pixel blocks around it before and after drawing a given look (string and colour, a
    // button's state, the curves' shape...). The same look on the same pixels gives the
    // same pixels again, so it is copied back instead of being laid out and drawn.
    struct KeptBlock {
        std::wstring look;  // what decides the pixels (string and colour, a button's state...)
        std::vector<uint32_t> before, after;
    };
    std::map<std::wstring, std::vector<KeptBlock>> keptBlocks;  // by place, newest first
    UiDrawCache updateDrawing;  // handed to the update badge and banner
};
enum class PenCaps { Flat, Round, Dashed };
void releaseDrawResources(DrawResources& resources);

// The rest of the editor's state (the instance holds editorWindow, circuitBypass,
// compactSize, editorScale and editorRect). Lives as long as the instance, so that it
// survives closing and reopening the editor.
struct EditorWindow {
    int32_t dragParam = -1;  // parameter being dragged, -1 for none
    int32_t dragStartY = 0;  // logical
    float dragStartValue = 0.f;
    ULONG_PTR gdiplusToken = 0;  // 0 while GDI+ is not started for this instance
    BackBuffer frameBuffer;  // the composed frame last painted
    BackBuffer staticLayer;  // background, panels and captions at the current size
    // The static layer with the controls drawn on it (buttons, knobs, envelope plot,
    // banners); the meters, indicators and update status go on top of it every frame.
    BackBuffer controlsLayer;
    ControlsState controlsDrawn;
    uint32_t drawnParameterVersion = 0;  // the instance's parameterVersion when controlsDrawn was taken
    bool controlsValid = false;
    // frameBuffer holds the controls layer as it is now with the live layer drawn over it,
    // which can only have changed where the last controls pass redrew and the live layer draws.
    bool frameComposed = false;
    // What each part of the live layer in frameBuffer was drawn from (liveLayerParts); empty
    // when it is not known. A part whose look holds and that no controls pass redrew is kept.
    std::vector<std::wstring> liveLooksShown;
    bool staticValid = false;  // false: a part of the static layer failed and is drawn again
    KnobBitmapCache knobBitmaps;
    DrawResources drawResources;
    TypedEntry typedEntry;
    EditorAnimation animation;  // attackMeterShown, sustainMeterShown, idleFrames, last flags
    HoverState hover;  // what is under the mouse (cleared when it leaves the window)
    bool trackingMouseLeave = false;  // TrackMouseEvent asked for WM_MOUSELEAVE
    // Logical height added under the header for the update banner's band, as the window is
    // sized now (kUpdateBannerBand or 0); the timer resizes the window when it must change.
    float contentOffset = 0.f;
    bool updateBand = false, shieldBand = false;  // which bands the window has now
    // Every editor window of this instance that still exists (a host may open twice).
    std::vector<HWND> liveWindows;
};

constexpr UINT_PTR kEditorTimerId = 1;
constexpr UINT kEditorTimerMs = 20;
constexpr const wchar_t* kEditorClassName = L"FenrowDesignerEditorClass";

// The instance's editor state, created on first use.
EditorWindow& editorState(PluginInstance& instance);
HWND editorHandle(const PluginInstance& instance);

// Invalidates the whole client area without erasing; null does nothing.
void repaintEditor(HWND window);

// Size rule for the editor (monitor of window, compact factor): stores editorScale and
// editorRect.
void computeEditorSize(PluginInstance& instance, HWND window);
// The second header dot: new size, window resized, rounded region renewed, host told.
void applyCompactMode(PluginInstance& instance, HWND window);
// The update banner or the shield banner came or went: the window grows or shrinks by its
// band at the same scale, the host is told. Nothing when the window has the bands it needs.
void applyBannerBand(PluginInstance& instance, HWND window);

// Painting (editor_paint_win.cpp). PaintEditor draws into target over paintRect.
void PaintEditor(HWND window, PluginInstance& instance, HDC target, const RECT& paintRect);

// Mouse and keys (editor_input_win.cpp); each answers the window procedure's result.
void onMouseMove(PluginInstance& instance, HWND window, WPARAM wParam, LPARAM lParam);
void onLeftButtonDown(PluginInstance& instance, HWND window, WPARAM wParam, LPARAM lParam);
void onLeftButtonUp(PluginInstance& instance, HWND window);
void onLeftButtonDoubleClick(PluginInstance& instance, HWND window, LPARAM lParam);
void onMouseWheel(PluginInstance& instance, HWND window, WPARAM wParam, LPARAM lParam);
// WM_MOUSELEAVE: every hover look goes out.
void onMouseLeave(PluginInstance& instance, HWND window);
// WM_KEYDOWN: true when the key was handled.
bool onKeyDown(PluginInstance& instance, HWND window, WPARAM virtualKey);
// The result handling after a typed-entry key (commit, repaint); true when handled.
bool finishTypedEntryKey(PluginInstance& instance, HWND window, int code);

#if defined(FENROW_EDITOR_TEST_HOOKS)
// Test builds only: lets a test make painting fault. Never compiled into the shipped DLL.
struct EditorTestHooks {
    void (*duringPaint)() = nullptr;
};
EditorTestHooks& editorTestHooks();
#endif
