// GDI+ drawing steps (flat interface). UI thread.
#include "update/update_drawing_win.h"

namespace FenrowUpdate {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace {

// A brush, pen, font or format for one call: the cache's (kept there, never deleted here)
// or one of the call's own, deleted when it returns.
template <class T, void (*Delete)(T*)>
struct Borrowed {
    T* p = nullptr;
    bool own = false;
    Borrowed() = default;
    // A copy would hold the same p with own set, and both destructors would delete it.
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
    ~Borrowed() {
        // A borrowed cache object has own false and outlives this call. An own object whose
        // creation failed has own true and p null, so both are tested.
        if (own && p) Delete(p);
    }
    // The cache's object in *slot (made there on first use) or, with no slot, one of the
    // call's own.
    template <class Make>
    bool lend(T** slot, Make make) {
        if (slot) {
            // A failed make leaves null in the slot, so the next call with the same key tries
            // again instead of keeping the failure.
            if (!*slot) *slot = make();
            p = *slot;
        } else {
            p = make();
            own = true;
        }
        return p != nullptr;
    }
};

// These wrappers give the GDI+ delete calls, which return a status, the void (T*) shape that
// Borrowed takes as its template argument.
void deleteBrush(GpSolidFill* b) { GdipDeleteBrush(b); }
void deletePen(GpPen* p) { GdipDeletePen(p); }
void deleteFont(GpFont* f) { GdipDeleteFont(f); }
void deleteFormat(GpStringFormat* f) { GdipDeleteStringFormat(f); }

using Brush = Borrowed<GpSolidFill, deleteBrush>;
using Pen = Borrowed<GpPen, deletePen>;
using Font = Borrowed<GpFont, deleteFont>;
using Format = Borrowed<GpStringFormat, deleteFormat>;

// The key is the whole ARGB value, so one colour at two opacities, such as 0xFF000000 and
// 0x80000000, takes two cached brushes. lend relies on a new entry reading as null.
bool solidBrush(uint32_t argb, UiDrawCache* cache, Brush& out) {
    return out.lend(cache ? &cache->brushes[argb] : nullptr, [&] {
        GpSolidFill* brush = nullptr;
        return GdipCreateSolidFill(argb, &brush) == Ok ? brush : nullptr;
    });
}

// Width is part of the key because it is fixed when the pen is made: the same colour at widths 1
// and 2 gives two pens.
bool pen(uint32_t argb, float width, UiDrawCache* cache, Pen& out) {
    return out.lend(cache ? &cache->pens[{argb, width}] : nullptr, [&] {
        GpPen* p = nullptr;
        // Logical units, like the rest.
        return GdipCreatePen1(argb, width, UnitWorld, &p) == Ok ? p : nullptr;
    });
}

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
    // A failure here doesn't return at once, because a family created by name must still be
    // deleted below.
    if (GdipCreateFont(family, style.pixels, fontStyle, UnitPixel, &font) != Ok) font = nullptr;
    if (ownFamily) GdipDeleteFontFamily(family);
    return font;
}

bool font(const TextStyle& style, UiDrawCache* cache, Font& out) {
    // A null family is filed under an empty name, so the key is not built from a null pointer.
    // Size and weight complete the key, as each combination is a separate font object.
    return out.lend(cache ? &cache->fonts[{style.family ? style.family : L"", style.pixels, style.bold}] : nullptr,
                    [&] { return createFont(style); });
}

GpStringFormat* createFormat(TextLayout layout) {
    GpStringFormat* format = nullptr;
    // Flags start at 0, which leaves wrapping on; CentreOneLine alone turns it off below.
    if (GdipCreateStringFormat(0, LANG_NEUTRAL, &format) != Ok) return nullptr;
    switch (layout) {
        case TextLayout::Left:
            GdipSetStringFormatAlign(format, StringAlignmentNear);
            // Line alignment is the vertical placement in the rectangle, while the plain alignment
            // above is the horizontal one.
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
    return format;
}

bool format(TextLayout layout, UiDrawCache* cache, Format& out) {
    // The layout alone decides the format's settings, so its enum value, 0 for Left to 3 for
    // TopWrap, is enough as a key.
    return out.lend(cache ? &cache->formats[static_cast<int>(layout)] : nullptr, [&] { return createFormat(layout); });
}

}  // namespace

void fillRect(GpGraphics* g, uint32_t argb, LogicalRect r, UiDrawCache* cache) {
    Brush brush;
    if (solidBrush(argb, cache, brush)) GdipFillRectangle(g, brush.p, r.x, r.y, r.w, r.h);
}

void strokeRect(GpGraphics* g, uint32_t argb, float width, LogicalRect r, UiDrawCache* cache) {
    Pen p;
    // The pen is centred on the outline: with width 2 and r.x at 10, the left edge covers 9 to 11,
    // half of it outside the rectangle.
    if (pen(argb, width, cache, p)) GdipDrawRectangle(g, p.p, r.x, r.y, r.w, r.h);
}

void drawLine(GpGraphics* g, uint32_t argb, float width, float x1, float y1, float x2, float y2,
              UiDrawCache* cache) {
    Pen p;
    if (pen(argb, width, cache, p)) GdipDrawLine(g, p.p, x1, y1, x2, y2);
}

void fillEllipse(GpGraphics* g, uint32_t argb, LogicalRect r, UiDrawCache* cache) {
    Brush brush;
    if (solidBrush(argb, cache, brush)) GdipFillEllipse(g, brush.p, r.x, r.y, r.w, r.h);
}

float measureTextWidth(GpGraphics* g, const std::u16string& text, const TextStyle& style, UiDrawCache* cache) {
    Font f;
    // Without a font the width is 0, which a caller can't tell from empty text.
    if (!font(style, cache, f)) return 0.f;
    // A layout rectangle of zero size sets no limit, so the text is measured without wrapping.
    const RectF layout(0, 0, 0, 0);
    RectF bounds;
    float width = 0.f;
    // WCHAR is 16 bits on Windows, so the UTF-16 text can be passed as it is. The length counts
    // code units: a character outside the basic plane counts as 2. The null format means GDI+'s
    // default one, whose result includes a little padding beside the glyphs.
    if (GdipMeasureString(g, reinterpret_cast<const WCHAR*>(text.c_str()), INT(text.size()), f.p, &layout, nullptr,
                          &bounds, nullptr, nullptr) == Ok)
        width = bounds.Width;
    return width;
}

void drawText(GpGraphics* g, const std::u16string& text, const TextStyle& style, uint32_t argb, LogicalRect r,
              TextLayout layout, UiDrawCache* cache) {
    Font f;
    if (!font(style, cache, f)) return;
    Format fmt;
    Brush brush;
    // The brush is requested only once the format exists. Objects not held by the cache are
    // deleted when the function returns, after the drawing call has used them.
    if (format(layout, cache, fmt) && solidBrush(argb, cache, brush)) {
        const RectF box(r.x, r.y, r.w, r.h);
        GdipDrawString(g, reinterpret_cast<const WCHAR*>(text.c_str()), INT(text.size()), f.p, &box, fmt.p,
                       brush.p);
    }
}

}  // namespace FenrowUpdate
