// GDI+ drawing steps (flat interface). UI thread.
#include "update/update_drawing_win.h"

namespace FenrowUpdate {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

void fillRect(GpGraphics* g, uint32_t argb, LogicalRect r) {
    GpSolidFill* brush = nullptr;
    if (GdipCreateSolidFill(argb, &brush) != Ok) return;
    GdipFillRectangle(g, brush, r.x, r.y, r.w, r.h);
    GdipDeleteBrush(brush);
}

void strokeRect(GpGraphics* g, uint32_t argb, float width, LogicalRect r) {
    GpPen* pen = nullptr;
    if (GdipCreatePen1(argb, width, UnitWorld, &pen) != Ok) return;  // logical units, like the rest
    GdipDrawRectangle(g, pen, r.x, r.y, r.w, r.h);
    GdipDeletePen(pen);
}

void drawLine(GpGraphics* g, uint32_t argb, float width, float x1, float y1, float x2, float y2) {
    GpPen* pen = nullptr;
    if (GdipCreatePen1(argb, width, UnitWorld, &pen) != Ok) return;
    GdipDrawLine(g, pen, x1, y1, x2, y2);
    GdipDeletePen(pen);
}

void fillEllipse(GpGraphics* g, uint32_t argb, LogicalRect r) {
    GpSolidFill* brush = nullptr;
    if (GdipCreateSolidFill(argb, &brush) != Ok) return;
    GdipFillEllipse(g, brush, r.x, r.y, r.w, r.h);
    GdipDeleteBrush(brush);
}

namespace {

// The style's font, or the generic sans-serif family's; null when neither exists.
GpFont* createFont(const TextStyle& style) {
    GpFontFamily* family = nullptr;
    bool ownFamily = true;  // the generic families belong to GDI+
    if (GdipCreateFontFamilyFromName(style.family, nullptr, &family) != Ok) {
        family = nullptr;
        ownFamily = false;
        if (GdipGetGenericFontFamilySansSerif(&family) != Ok) return nullptr;
    }
    GpFont* font = nullptr;
    const INT fontStyle = style.bold ? FontStyleBold : FontStyleRegular;
    if (GdipCreateFont(family, style.pixels, fontStyle, UnitPixel, &font) != Ok) font = nullptr;
    if (ownFamily) GdipDeleteFontFamily(family);
    return font;
}

}  // namespace

float measureTextWidth(GpGraphics* g, const std::u16string& text, const TextStyle& style) {
    GpFont* font = createFont(style);
    if (!font) return 0.f;
    const RectF layout(0, 0, 0, 0);
    RectF bounds;
    float width = 0.f;
    if (GdipMeasureString(g, reinterpret_cast<const WCHAR*>(text.c_str()), INT(text.size()), font, &layout, nullptr,
                          &bounds, nullptr, nullptr) == Ok)
        width = bounds.Width;
    GdipDeleteFont(font);
    return width;
}

void drawText(GpGraphics* g, const std::u16string& text, const TextStyle& style, uint32_t argb,
              LogicalRect r, TextLayout layout) {
    GpFont* font = createFont(style);
    if (!font) return;
    GpStringFormat* format = nullptr;
    GpSolidFill* brush = nullptr;
    if (GdipCreateStringFormat(0, LANG_NEUTRAL, &format) == Ok && GdipCreateSolidFill(argb, &brush) == Ok) {
        switch (layout) {
            case TextLayout::Left:
                GdipSetStringFormatAlign(format, StringAlignmentNear);
                GdipSetStringFormatLineAlign(format, StringAlignmentCenter);
                break;
            case TextLayout::Centre:
                GdipSetStringFormatAlign(format, StringAlignmentCenter);
                GdipSetStringFormatLineAlign(format, StringAlignmentCenter);
                break;
            case TextLayout::CentreOneLine:
                GdipSetStringFormatAlign(format, StringAlignmentCenter);
                GdipSetStringFormatLineAlign(format, StringAlignmentCenter);
                GdipSetStringFormatFlags(format, StringFormatFlagsNoWrap);
                break;
            case TextLayout::TopWrap:
                GdipSetStringFormatAlign(format, StringAlignmentNear);
                GdipSetStringFormatLineAlign(format, StringAlignmentNear);
                break;
        }
        const RectF box(r.x, r.y, r.w, r.h);
        GdipDrawString(g, reinterpret_cast<const WCHAR*>(text.c_str()), INT(text.size()), font, &box, format,
                       brush);
    }
    if (brush) GdipDeleteBrush(brush);
    if (format) GdipDeleteStringFormat(format);
    GdipDeleteFont(font);
}

}  // namespace FenrowUpdate
