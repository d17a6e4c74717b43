// Small GDI+ (flat interface) drawing steps for the badge, the banner and the panel. Without
// a cache each call creates and deletes its own pens, brushes, fonts and formats; with one
// (the editor's, for the badge and banner it draws every frame) they are made once and kept
// there. UI thread. GDI+ errors are ignored: a failed step draws nothing.
#pragma once

#include <windows.h>
#include <gdiplus.h>

#include <cstdint>
#include <string>

#include "editor/ui_draw_cache_win.h"
#include "update/update_rules.h"

namespace FenrowUpdate {

// Text wraps at the rectangle's width (except CentreOneLine) and is clipped by the rectangle.
enum class TextLayout {
    Left,     // left-aligned, vertically centred
    Centre,   // centred both ways
    CentreOneLine,  // centred both ways, never wrapped
    TopWrap,  // left- and top-aligned
};

struct TextStyle {
    const wchar_t* family;  // falls back to the generic sans-serif family when missing
    float pixels;
    bool bold;
};

void fillRect(Gdiplus::GpGraphics* g, uint32_t argb, LogicalRect r, UiDrawCache* cache = nullptr);
void strokeRect(Gdiplus::GpGraphics* g, uint32_t argb, float width, LogicalRect r, UiDrawCache* cache = nullptr);
void drawLine(Gdiplus::GpGraphics* g, uint32_t argb, float width, float x1, float y1, float x2, float y2,
              UiDrawCache* cache = nullptr);
void fillEllipse(Gdiplus::GpGraphics* g, uint32_t argb, LogicalRect r, UiDrawCache* cache = nullptr);
// Width of one line of text in the graphics' own units (logical units under its transform,
// hinting at the current scale included).
float measureTextWidth(Gdiplus::GpGraphics* g, const std::u16string& text, const TextStyle& style,
                       UiDrawCache* cache = nullptr);
void drawText(Gdiplus::GpGraphics* g, const std::u16string& text, const TextStyle& style, uint32_t argb,
              LogicalRect r, TextLayout layout, UiDrawCache* cache = nullptr);

}  // namespace FenrowUpdate
