// The editor's widget routines on GDI+'s flat interface. Everything is in logical units
// (760 x 740 canvas): the graphics object's world transform already scales to pixels.
// Fonts, string formats, solid brushes and pens are kept with the editor's buffers
// (DrawResources), with the pixels texts and buttons drew; gradients and paths are made
// and deleted within each call.
// User-interface thread.
#pragma once

#include <windows.h>
#include <gdiplus.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "editor/editor_layout.h"
#include "editor/editor_window.h"

using Argb = Gdiplus::ARGB;

namespace colours {
constexpr Argb kAmber = 0xFFE2BC7A, kAmberBright = 0xFFF6DAA2;
constexpr Argb kCyan = 0xFF6EC4E8, kCyanBright = 0xFFA2E0F8;
}  // namespace colours

inline Argb accentBase(Accent a) { return a == Accent::Amber ? colours::kAmber : colours::kCyan; }
inline Argb accentBright(Accent a) {
    return a == Accent::Amber ? colours::kAmberBright : colours::kCyanBright;
}
constexpr Argb withAlpha(Argb colour, uint32_t alpha) {
    return (colour & 0x00FFFFFFu) | (alpha << 24);
}

// One paint pass: the graphics object, the editor's font family and a count of GDI+
// calls that failed (they are never shown).
struct DrawContext {
    Gdiplus::GpGraphics* graphics = nullptr;
    Gdiplus::GpFontFamily* family = nullptr;
    float pixelScale = 1.f;  // device pixels per logical unit of this pass
    DrawResources* resources = nullptr;  // the editor's kept fonts, formats and brushes
    // The pass's pixels (top row first, width * 4 bytes a row) and, for a pass clipped to
    // parts of the buffer, those parts in pixels. With pixels, drawText, drawButton and
    // drawKeptShape keep and reuse what they drew (DrawResources::keptBlocks).
    uint32_t* pixels = nullptr;
    int32_t pixelWidth = 0, pixelHeight = 0;
    const std::vector<RECT>* clip = nullptr;
    int failures = 0;
    void check(Gdiplus::GpStatus status) {
        if (status != Gdiplus::Ok) ++failures;
    }
};

// "Segoe UI", or the generic sans-serif family when it cannot be created. Caller deletes.
Gdiplus::GpFontFamily* createEditorFontFamily();
// Smoothing and text rendering of the editor's paint passes.
void setEditorQuality(Gdiplus::GpGraphics* graphics);

enum class Align { Near = 0, Centre = 1, Far = 2 };

// Scoped GDI+ objects: deleted when the drawing call returns.
void gdipDelete(Gdiplus::GpBrush* object);
void gdipDelete(Gdiplus::GpPen* object);
void gdipDelete(Gdiplus::GpFont* object);
void gdipDelete(Gdiplus::GpFontFamily* object);
void gdipDelete(Gdiplus::GpStringFormat* object);
void gdipDelete(Gdiplus::GpPath* object);
void gdipDelete(Gdiplus::GpGraphics* object);
void gdipDelete(Gdiplus::GpImage* object);

template <class T>
struct GdipOwned {
    T* p = nullptr;
    GdipOwned() = default;
    explicit GdipOwned(T* object) : p(object) {}
    GdipOwned(const GdipOwned&) = delete;
    GdipOwned& operator=(const GdipOwned&) = delete;
    ~GdipOwned() { reset(); }
    void reset() {
        if (p) gdipDelete(p);
        p = nullptr;
    }
    T* release() {
        T* object = p;
        p = nullptr;
        return object;
    }
    T** out() { return &p; }
    operator T*() const { return p; }
};

// Solid brush, pen (width in logical units), font (pixels of the logical canvas) and format
// come from the context's kept resources: borrowed, never deleted by the caller (null
// without resources). Gradients and paths are made for the call and owned by the caller.
Gdiplus::GpSolidFill* makeSolidBrush(DrawContext& ctx, Argb colour);
Gdiplus::GpPen* makePen(DrawContext& ctx, Argb colour, float width, PenCaps caps = PenCaps::Flat);
Gdiplus::GpFont* makeFont(DrawContext& ctx, float size, bool bold);
Gdiplus::GpStringFormat* makeFormat(DrawContext& ctx, Align horizontal, Align vertical,
                                    bool ellipsisNoWrap = false, bool noWrap = false);
// The editor's font family, made on first use.
Gdiplus::GpFontFamily* editorFontFamily(DrawResources& resources);
Gdiplus::GpLineGradient* makeLinearGradient(DrawContext& ctx, float x1, float y1, Argb c1, float x2,
                                            float y2, Argb c2);

// Text into a layout rectangle (a zero-size rectangle draws at a point).
void drawText(DrawContext& ctx, const wchar_t* text, Gdiplus::GpFont* font,
              Gdiplus::GpStringFormat* format, Gdiplus::GpBrush* brush, float x, float y,
              float width, float height);
// Creates the font, format and brush for one text.
void drawTextSimple(DrawContext& ctx, const wchar_t* text, float size, bool bold, Argb colour,
                    float x, float y, float width, float height, Align horizontal, Align vertical);

// Appends a value's bytes to a kept block's key or look.
template <class T>
void appendBytes(std::wstring& key, const T& value) {
    wchar_t units[(sizeof(T) + 1) / 2] = {};
    std::memcpy(units, &value, sizeof(T));
    key.append(units, sizeof(units) / sizeof(units[0]));
}

// Draws through draw() what lies within bounds (a margin for pens included), or copies
// back what an earlier call of the same kind and look drew there on the same pixels.
// look: everything that decides the pixels drawn.
void drawKeptShape(DrawContext& ctx, wchar_t kind, const LogicalRect& bounds, const std::wstring& look,
                   const std::function<void()>& draw);

void fillCircle(DrawContext& ctx, Gdiplus::GpBrush* brush, float cx, float cy, float radius);
void fillCircleColour(DrawContext& ctx, Argb colour, float cx, float cy, float radius);

void drawRoundedRect(DrawContext& ctx, float x, float y, float width, float height, float radius,
                     Gdiplus::GpBrush* fill, Gdiplus::GpPen* outline);
// newCaptions: the caption is often one not drawn before (a program's name); the body
// under it is then kept by itself as well.
void drawButton(DrawContext& ctx, float x, float y, float width, float height,
                const wchar_t* caption, bool on, Accent accent, bool hovered, float fontSize,
                float radius, bool newCaptions = false);
inline void drawButton(DrawContext& ctx, const LogicalRect& r, const wchar_t* caption, bool on,
                       Accent accent, bool hovered, float fontSize, float radius,
                       bool newCaptions = false) {
    drawButton(ctx, r.x, r.y, r.width, r.height, caption, on, accent, hovered, fontSize, radius,
               newCaptions);
}
void drawSectionPanel(DrawContext& ctx, float x, float y, float width, float height,
                      const wchar_t* title, Accent accent, float radius);
void drawHeaderDot(DrawContext& ctx, float cx, Argb colour, bool dimmed, bool hovered);
void drawScrew(DrawContext& ctx, float cx, float cy, float radius);
void drawLed(DrawContext& ctx, float x, const wchar_t* caption, bool lit, Argb litColour,
             Argb unlitColour, Gdiplus::GpFont* font, Gdiplus::GpStringFormat* format);
void drawTypedEntryOverlay(DrawContext& ctx, float cx, float cy, float radius,
                           const TypedEntry& entry);

struct KnobLook {
    float cx, cy, radius, value;
    const wchar_t* label;
    const wchar_t* valueText;
    bool centreZero, hovered, typedTarget, dragging;
    Accent accent;
};
// What of a knob never changes: the scale ticks, the body (from the cache, which holds
// bodies for the pass's pixel scale; a body that cannot be rendered counts as a failure)
// and the value track.
void drawKnobBase(DrawContext& ctx, KnobBitmapCache& cache, float cx, float cy, float radius);
// The rest, over its base: value arc, typed-entry ring, pointer, label and value text.
void drawKnob(DrawContext& ctx, const KnobLook& knob);

// The knob body for a size key at pixelScale device pixels per logical unit, drawn at four
// times that size and reduced, so that it is as sharp as the rest at every scale. The
// bitmap is drawn into the body's logical square. Caller owns.
Gdiplus::GpBitmap* renderKnobBody(int32_t key, float pixelScale);
