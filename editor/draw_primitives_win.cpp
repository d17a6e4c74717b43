/*
 * Draws the editor's elements through the flat GDI+ API, from text and rounded rectangles up to
 * buttons, LEDs and knobs. The make functions for brushes, pens, fonts and formats keep what they
 * create in ctx.resources, so callers borrow these objects and releaseDrawResources frees them.
 * Text, buttons and the shapes given to drawKeptShape pass through drawKept, which stores a
 * block's pixels before and after drawing and copies the result back when place, look and
 * background match again. Where the transform, the block or the clip rules that out, they are
 * drawn directly. A failed step is counted or skipped, and the pass goes on.
 */
#include "editor/draw_primitives_win.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <string>

using namespace Gdiplus;
namespace gp = Gdiplus::DllExports;

// One overload for each handle type, so that generic owning code frees a handle by its static
// type. Solid and gradient brushes derive from GpBrush and bitmaps from GpImage, so the base
// overloads take them too.
void gdipDelete(GpBrush* object) { gp::GdipDeleteBrush(object); }
void gdipDelete(GpPen* object) { gp::GdipDeletePen(object); }
void gdipDelete(GpFont* object) { gp::GdipDeleteFont(object); }
void gdipDelete(GpFontFamily* object) { gp::GdipDeleteFontFamily(object); }
void gdipDelete(GpStringFormat* object) { gp::GdipDeleteStringFormat(object); }
void gdipDelete(GpPath* object) { gp::GdipDeletePath(object); }
void gdipDelete(GpGraphics* object) { gp::GdipDeleteGraphics(object); }
void gdipDelete(GpImage* object) { gp::GdipDisposeImage(object); }

namespace {

constexpr float kPi = 3.14159265358979f;

float radians(float degrees) { return degrees * kPi / 180.f; }

void roundCaps(GpPen* pen) {
    if (!pen) return;
    gp::GdipSetPenStartCap(pen, LineCapRound);
    gp::GdipSetPenEndCap(pen, LineCapRound);
}

void ellipseOutline(DrawContext& ctx, GpPen* pen, float cx, float cy, float radius) {
    if (pen) ctx.check(gp::GdipDrawEllipse(ctx.graphics, pen, cx - radius, cy - radius, 2 * radius, 2 * radius));
}

}  // namespace

// Tries the named face first and the generic sans serif family second. The caller owns the result,
// which is null when both fail.
GpFontFamily* createEditorFontFamily() {
    GpFontFamily* family = nullptr;
    if (gp::GdipCreateFontFamilyFromName(L"Segoe UI", nullptr, &family) == Ok && family) return family;
    family = nullptr;
    if (gp::GdipGetGenericFontFamilySansSerif(&family) == Ok) return family;
    return nullptr;
}

void setEditorQuality(GpGraphics* graphics) {
    gp::GdipSetSmoothingMode(graphics, SmoothingModeAntiAlias);
    gp::GdipSetTextRenderingHint(graphics, TextRenderingHintAntiAliasGridFit);
}

// The brush belongs to ctx.resources and must not be deleted by the caller. Without resources
// there is nowhere to keep one, which counts as a failure and gives null.
GpSolidFill* makeSolidBrush(DrawContext& ctx, Argb colour) {
    if (!ctx.resources) {
        ++ctx.failures;
        return nullptr;
    }
    // The reference is the map's own slot, so creating the brush stores it at once. A failed
    // creation leaves a null entry, and the next call for this colour tries again.
    GpSolidFill*& brush = ctx.resources->brushes[colour];
    if (!brush) ctx.check(gp::GdipCreateSolidFill(colour, &brush));
    return brush;
}

// Pens are shared by colour, width and caps. A caller that changed a pen it got here would change
// it for the other users of the same key.
GpPen* makePen(DrawContext& ctx, Argb colour, float width, PenCaps caps) {
    if (!ctx.resources) {
        ++ctx.failures;
        return nullptr;
    }
    GpPen*& pen = ctx.resources->pens[{colour, width, static_cast<int>(caps)}];
    if (pen) return pen;
    // The width is in world units, so lines grow with the pass's transform.
    ctx.check(gp::GdipCreatePen1(colour, width, UnitWorld, &pen));
    if (!pen) return nullptr;
    if (caps == PenCaps::Round) roundCaps(pen);
    if (caps == PenCaps::Dashed) gp::GdipSetPenDashStyle(pen, DashStyleDash);
    return pen;
}

GpFont* makeFont(DrawContext& ctx, float size, bool bold) {
    if (!ctx.family || !ctx.resources) {
        ++ctx.failures;
        return nullptr;
    }
    // The key holds size and weight but not the family, so one DrawResources has to stay with one
    // font family.
    GpFont*& font = ctx.resources->fonts[{size, bold}];
    if (!font)
        ctx.check(gp::GdipCreateFont(ctx.family, size, bold ? FontStyleBold : FontStyleRegular, UnitPixel, &font));
    return font;
}

// Formats are shared like pens. With both flags set ellipsisNoWrap wins, as it already includes
// the no-wrap setting.
GpStringFormat* makeFormat(DrawContext& ctx, Align horizontal, Align vertical, bool ellipsisNoWrap, bool noWrap) {
    if (!ctx.resources) {
        ++ctx.failures;
        return nullptr;
    }
    // Each option has its own decimal digit. Horizontal 1, vertical 1 and the ellipsis give 10 + 1
    // + 100 = 111. The alignment values must stay below 10 to keep the keys apart.
    const int key = static_cast<int>(horizontal) * 10 + static_cast<int>(vertical) + (ellipsisNoWrap ? 100 : 0) +
                    (noWrap ? 1000 : 0);
    GpStringFormat*& format = ctx.resources->formats[key];
    if (format) return format;
    ctx.check(gp::GdipCreateStringFormat(0, LANG_NEUTRAL, &format));
    if (!format) return nullptr;
    // The cast needs Align to have the numeric values of StringAlignment: near 0, centre 1, far 2.
    gp::GdipSetStringFormatAlign(format, static_cast<StringAlignment>(horizontal));
    gp::GdipSetStringFormatLineAlign(format, static_cast<StringAlignment>(vertical));
    if (ellipsisNoWrap) {
        gp::GdipSetStringFormatTrimming(format, StringTrimmingEllipsisCharacter);
        gp::GdipSetStringFormatFlags(format, StringFormatFlagsNoWrap);
    } else if (noWrap) {
        gp::GdipSetStringFormatFlags(format, StringFormatFlagsNoWrap);
    }
    return format;
}

// Entries can be null after a failed creation, hence the tests. Fonts go before the family they
// were made from.
void releaseDrawResources(DrawResources& r) {
    for (auto& f : r.fonts)
        if (f.second) gp::GdipDeleteFont(f.second);
    for (auto& f : r.formats)
        if (f.second) gp::GdipDeleteStringFormat(f.second);
    for (auto& b : r.brushes)
        if (b.second) gp::GdipDeleteBrush(b.second);
    for (auto& pen : r.pens)
        if (pen.second) gp::GdipDeletePen(pen.second);
    if (r.family) gp::GdipDeleteFontFamily(r.family);
    releaseUiDrawCache(r.updateDrawing);
    // The reset also drops the kept blocks. Their keys contain font and format addresses, and a
    // later object could get an old address and match pixels drawn with another face.
    r = DrawResources{};
}

// familyMade is set even when creation fails, so a missing family is remembered as null and not
// looked up again on the next call. The family stays with the resources.
GpFontFamily* editorFontFamily(DrawResources& r) {
    if (!r.familyMade) {
        r.family = createEditorFontFamily();
        r.familyMade = true;
    }
    return r.family;
}

// Unlike the solid brushes, a gradient is not cached, because its end points belong to one shape.
// The caller owns it and here holds it in a GdipOwned.
GpLineGradient* makeLinearGradient(DrawContext& ctx, float x1, float y1, Argb c1, float x2, float y2,
                                   Argb c2) {
    const PointF from(x1, y1), to(x2, y2);
    GpLineGradient* brush = nullptr;
    // Mirrored past its ends rather than repeated: a pen wider than the gradient, or an
    // anti-aliased edge on its last row, gets the end colour instead of a seam in the
    // start colour. Inside the gradient nothing changes.
    ctx.check(gp::GdipCreateLineBrush(&from, &to, c1, c2, WrapModeTileFlipXY, &brush));
    return brush;
}

namespace {

// The pixel block a text can touch, and the key of its place, in device pixels.
struct TextPlace {
    RECT block{};
    std::wstring key;
    // The block was cut at the buffer's left or right side (a shape across the window, the
    // update banner): nothing can be drawn beyond it there, so that side needs no check.
    bool openLeft = false, openRight = false;
};

// The pass's world transform when it only scales and moves (false otherwise).
bool plainTransform(DrawContext& ctx, REAL (&m)[6]) {
    GpMatrix* matrix = nullptr;
    if (gp::GdipCreateMatrix(&matrix) != Ok) return false;
    const bool got =
        gp::GdipGetWorldTransform(ctx.graphics, matrix) == Ok && gp::GdipGetMatrixElements(matrix, m) == Ok;
    gp::GdipDeleteMatrix(matrix);
    // m[0] and m[3] are the scales, m[1] and m[2] the rotation and shear, m[4] and m[5] the
    // offset. With the middle pair at zero, a device x is simply m[0] * x + m[4], which
    // deviceBlock and the place keys rely on.
    return got && m[1] == 0.f && m[2] == 0.f && m[0] > 0.f && m[3] > 0.f;
}

// A block can be kept when it lies inside the buffer (away from its edge) and meets the
// clip of the drawing.
bool blockUsable(const DrawContext& ctx, const RECT& b) {
    if (b.left < 0 || b.top < 0 || b.right > ctx.pixelWidth || b.bottom > ctx.pixelHeight) return false;
    // edgeUnchanged examines two rows and two columns on each side; six pixels leave at least two
    // between them.
    if (b.right - b.left < 6 || b.bottom - b.top < 6) return false;
    if (!ctx.clip) return true;
    for (const RECT& c : *ctx.clip)
        if (b.left < c.right && c.left < b.right && b.top < c.bottom && c.top < b.bottom) return true;
    return false;
}

// What of a block the clip lets the drawing reach, as part of its look: nothing when all
// of it, else the clip's rectangles cut to the block (relative to it). A block drawn under
// one clip is copied back only under the same.
void appendClipOf(const DrawContext& ctx, const RECT& b, std::wstring& look) {
    if (!ctx.clip) return;
    for (const RECT& c : *ctx.clip)
        if (b.left >= c.left && b.top >= c.top && b.right <= c.right && b.bottom <= c.bottom) return;
    // Marks the start of the clip bytes. Two clip rectangles that cover the block only together
    // are still recorded here, since the test above wants a single one around it.
    look.push_back(L'\0');
    for (const RECT& c : *ctx.clip) {
        // For a block at x 10 to 110 and a clip at x 0 to 60, the cut runs from 0 to 50. Being
        // relative to the block, it does not depend on where the block lies.
        const RECT cut{std::max(b.left, c.left) - b.left, std::max(b.top, c.top) - b.top,
                       std::min(b.right, c.right) - b.left, std::min(b.bottom, c.bottom) - b.top};
        if (cut.right > cut.left && cut.bottom > cut.top) appendBytes(look, cut);
    }
}

// Low edges round down and high edges round up, so the block never gets smaller than the shape.
// The margin is in device pixels: at scale 1.5 without offset and margin 5, x 10 to 21 becomes 10
// to 37.
RECT deviceBlock(const REAL (&m)[6], float left, float top, float right, float bottom, float margin) {
    return RECT{static_cast<LONG>(std::floor(m[0] * left + m[4] - margin)),
                static_cast<LONG>(std::floor(m[3] * top + m[5] - margin)),
                static_cast<LONG>(std::ceil(m[0] * right + m[4] + margin)),
                static_cast<LONG>(std::ceil(m[3] * bottom + m[5] + margin))};
}

// False when the text cannot be kept: a turned transform, a block at the buffer's edge
// or outside the pass's clip.
bool textPlaceOf(DrawContext& ctx, const wchar_t* text, GpFont* font, GpStringFormat* format, float x, float y,
                 float width, float height, TextPlace& place) {
    // A null format is still drawable, but its alignment could not be read below, so such a text
    // is drawn directly.
    if (!ctx.pixels || !ctx.resources || !format) return false;
    REAL m[6] = {};
    if (!plainTransform(ctx, m)) return false;
    REAL size = 0.f;
    StringAlignment horizontal = StringAlignmentNear, vertical = StringAlignmentNear;
    if (gp::GdipGetFontSize(font, &size) != Ok || gp::GdipGetStringFormatAlign(format, &horizontal) != Ok ||
        gp::GdipGetStringFormatLineAlign(format, &vertical) != Ok)
        return false;
    // Room for glyph parts that overhang their box. Size 12 at scale 1.5 gives 4.5, rounded up to
    // 5, plus 3: 8 pixels.
    const float margin = std::ceil(0.25f * size * m[0]) + 3.f;
    // A text in a box stays in its box; a text at a point is given room for its string
    // (wider than any face draws it); the edge test catches one that needs more.
    float left = x, top = y, right = x + width, bottom = y + height;
    // A width or height of 0 means text at a point, aligned around it. Six characters of size 10
    // get a box of 0.9 * 10 * 6 + 10 = 64 by 16; centred on x 100 it spans 68 to 132.
    if (!(width > 0.f && height > 0.f)) {
        const float w = 0.9f * size * static_cast<float>(std::wcslen(text)) + size, h = 1.6f * size;
        left = horizontal == StringAlignmentNear ? x : horizontal == StringAlignmentCenter ? x - w / 2 : x - w;
        top = vertical == StringAlignmentNear ? y : vertical == StringAlignmentCenter ? y - h / 2 : y - h;
        right = left + w;
        bottom = top + h;
    }
    place.block = deviceBlock(m, left, top, right, bottom, margin);
    if (!blockUsable(ctx, place.block)) return false;
    // The first character names the kind of place and keeps texts apart from buttons and other
    // shapes in the same map. The position goes in as exact floats, because a shift by part of a
    // pixel changes the anti-aliasing.
    place.key.assign(1, L'T');
    for (float v : {m[0] * x + m[4], m[3] * y + m[5], m[0] * width, m[3] * height}) appendBytes(place.key, v);
    appendBytes(place.key, font);
    appendBytes(place.key, format);
    return true;
}

void readBlock(const DrawContext& ctx, const RECT& b, std::vector<uint32_t>& out) {
    // Rows are taken as pixelWidth pixels apart with no padding. There is no bounds test here: the
    // block must have passed blockUsable, which also ensures it is not empty.
    const size_t w = static_cast<size_t>(b.right - b.left);
    out.resize(w * static_cast<size_t>(b.bottom - b.top));
    for (LONG y = b.top; y < b.bottom; ++y)
        std::memcpy(&out[static_cast<size_t>(y - b.top) * w], ctx.pixels + static_cast<size_t>(y) * ctx.pixelWidth + b.left,
                    w * 4);
}

void writeBlock(DrawContext& ctx, const RECT& b, const std::vector<uint32_t>& in) {
    // The counterpart of readBlock, writing straight into the buffer's memory without GDI+. The
    // stored pixels must come from a block of the same width and height.
    const size_t w = static_cast<size_t>(b.right - b.left);
    for (LONG y = b.top; y < b.bottom; ++y)
        std::memcpy(ctx.pixels + static_cast<size_t>(y) * ctx.pixelWidth + b.left, &in[static_cast<size_t>(y - b.top) * w],
                    w * 4);
}

// True when drawing left the two outer rows and columns of the block as they were (but
// for the sides at the buffer's edge): the text lies inside it.
bool edgeUnchanged(const TextPlace& place, const std::vector<uint32_t>& before, const std::vector<uint32_t>& after) {
    const RECT& b = place.block;
    const LONG w = b.right - b.left, h = b.bottom - b.top;
    auto same = [&](LONG x, LONG y) {
        const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
        return before[i] == after[i];
    };
    for (LONG y = 0; y < h; ++y) {
        // The top and bottom two rows are compared in full, the others only at their ends. In a 6
        // by 6 block, rows 0, 1, 4 and 5 are read across, and rows 2 and 3 at columns 0, 1, 4 and
        // 5.
        if (y < 2 || y >= h - 2) {
            for (LONG x = 0; x < w; ++x)
                if (!same(x, y)) return false;
            continue;
        }
        if (!place.openLeft && (!same(0, y) || !same(1, y))) return false;
        if (!place.openRight && (!same(w - 2, y) || !same(w - 1, y))) return false;
    }
    return true;
}

// Several looks can share a place, such as a button plain, hovered and lit. Each one kept costs
// two copies of the block's pixels.
constexpr size_t kBlocksPerPlace = 3;

// Draws at a place by copying back what an earlier call with the same look drew on the
// same pixels, or draws and keeps it. draw() returns false when it failed (nothing is kept).
template <class Draw>
void drawKept(DrawContext& ctx, const TextPlace& place, const std::wstring& lookWithoutClip, Draw draw) {
    std::wstring look = lookWithoutClip;
    appendClipOf(ctx, place.block, look);
    // GDI+ may still hold queued drawing. The code reads and writes the pixels directly, so
    // whatever came earlier in the pass has to be in memory first.
    gp::GdipFlush(ctx.graphics, FlushIntentionSync);
    std::vector<uint32_t> before;
    readBlock(ctx, place.block, before);
    // This reference stays in use across draw(), which can add other places to the map (a button
    // draws its caption through drawText). The container must therefore keep references valid when
    // it grows.
    std::vector<DrawResources::KeptBlock>& kept = ctx.resources->keptBlocks[place.key];
    for (size_t i = 0; i < kept.size(); ++i) {
        DrawResources::KeptBlock& k = kept[i];
        // The background has to match as well as the look, since anti-aliased edges are blended
        // with what lies beneath them. The kept pixels contain that blend.
        if (k.look != look || k.before != before) continue;
        writeBlock(ctx, place.block, k.after);
        // Moves the match to the front so that the list runs from the latest used to the oldest:
        // with the third of a, b, c matched, the order becomes c, a, b.
        if (i != 0)
            std::rotate(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(i),
                        kept.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        return;
    }
    const int failuresBefore = ctx.failures;
    // After an error, whatever was drawn stays in the buffer but is not stored, so the next paint
    // draws it again.
    if (!draw() || ctx.failures != failuresBefore) return;
    gp::GdipFlush(ctx.graphics, FlushIntentionSync);
    DrawResources::KeptBlock made;
    readBlock(ctx, place.block, made.after);
    // Drawing that reached the block's edge may go on beyond it, and copying the block back would
    // then cut it off. It stays on screen, unkept.
    if (!edgeUnchanged(place, before, made.after)) return;
    made.look = look;
    made.before = std::move(before);
    // The last entry is the one unused for longest.
    if (kept.size() >= kBlocksPerPlace) kept.pop_back();
    kept.insert(kept.begin(), std::move(made));
}

}  // namespace

void drawText(DrawContext& ctx, const wchar_t* text, GpFont* font, GpStringFormat* format,
              GpBrush* brush, float x, float y, float width, float height) {
    if (!text || !*text || !font || !brush) return;
    const RectF layout(x, y, width, height);
    TextPlace place;
    ARGB colour = 0;
    BrushType type = BrushTypeSolidColor;
    // The tests run in this order for a reason: the type must be known as solid before the cast,
    // and the place is worked out only once the colour can be read. Text in a gradient brush is
    // drawn directly.
    const bool keep = gp::GdipGetBrushType(brush, &type) == Ok && type == BrushTypeSolidColor &&
                      gp::GdipGetSolidFillColor(static_cast<GpSolidFill*>(brush), &colour) == Ok &&
                      textPlaceOf(ctx, text, font, format, x, y, width, height, place);
    if (!keep) {
        ctx.check(gp::GdipDrawString(ctx.graphics, text, -1, font, &layout, format, brush));
        return;
    }
    // The string and its colour make up the look; font, format and position are already in the
    // place's key.
    std::wstring look(text);
    appendBytes(look, colour);
    drawKept(ctx, place, look, [&] {
        ctx.check(gp::GdipDrawString(ctx.graphics, text, -1, font, &layout, format, brush));
        return true;
    });
}

// Width and height 0 align the text around the point (x, y) instead of inside a box. If the font
// or the brush could not be made, drawText draws nothing.
void drawTextSimple(DrawContext& ctx, const wchar_t* text, float size, bool bold, Argb colour, float x,
                    float y, float width, float height, Align horizontal, Align vertical) {
    GpFont* font(makeFont(ctx, size, bold));
    GpStringFormat* format(makeFormat(ctx, horizontal, vertical));
    GpSolidFill* brush(makeSolidBrush(ctx, colour));
    drawText(ctx, text, font, format, brush, x, y, width, height);
}

void fillCircle(DrawContext& ctx, GpBrush* brush, float cx, float cy, float radius) {
    if (brush) ctx.check(gp::GdipFillEllipse(ctx.graphics, brush, cx - radius, cy - radius, 2 * radius, 2 * radius));
}

void fillCircleColour(DrawContext& ctx, Argb colour, float cx, float cy, float radius) {
    GpSolidFill* brush(makeSolidBrush(ctx, colour));
    fillCircle(ctx, brush, cx, cy, radius);
}

void drawRoundedRect(DrawContext& ctx, float x, float y, float width, float height, float radius,
                     GpBrush* fill, GpPen* outline) {
    // Diameter of the corner arcs, capped so that opposite corners meet but do not overlap. An 88
    // by 21 box with radius 4.5 gets 9; with radius 20 it would get 21, which makes the ends half
    // circles.
    const float d = std::fmin(std::fmin(width, 2.f * radius), height);
    GdipOwned<GpPath> path;
    ctx.check(gp::GdipCreatePath(FillModeAlternate, path.out()));
    if (!path) return;
    if (d <= 0.5f) {
        gp::GdipAddPathRectangle(path, x, y, width, height);
    } else {
        // Clockwise from the top left corner. GDI+ joins each arc to the one before it with a
        // straight line, which forms the sides, so the order matters; closing the figure adds the
        // left side.
        gp::GdipAddPathArc(path, x, y, d, d, 180.f, 90.f);
        gp::GdipAddPathArc(path, x + width - d, y, d, d, 270.f, 90.f);
        gp::GdipAddPathArc(path, x + width - d, y + height - d, d, d, 0.f, 90.f);
        gp::GdipAddPathArc(path, x, y + height - d, d, d, 90.f, 90.f);
        gp::GdipClosePathFigure(path);
    }
    if (fill) ctx.check(gp::GdipFillPath(ctx.graphics, fill, path));
    if (outline) ctx.check(gp::GdipDrawPath(ctx.graphics, outline, path));
}

namespace {

// Declared ahead because drawButtonAfresh needs it and the definition follows below.
bool shapePlaceOf(DrawContext& ctx, wchar_t kind, float left, float top, float right, float bottom,
                  TextPlace& place);

// Draws the button without looking up the whole of it; drawButton calls this when nothing kept
// matches or the place cannot be kept. The body comes first and the caption on top, where drawText
// may still reuse kept pixels.
void drawButtonAfresh(DrawContext& ctx, float x, float y, float width, float height, const wchar_t* caption,
                      bool on, Accent accent, bool hovered, float fontSize, float radius, bool newCaptions) {
    const Argb base = accentBase(accent);
    // A lit button under the mouse: a little more of its accent in the fill, a full-strength rim.
    const Argb fill = on ? withAlpha(base, hovered ? 0x3C : 0x2A) : (hovered ? 0xFF151D2B : 0xFF0E131D);
    const Argb outline = on ? (hovered ? accentBright(accent) : withAlpha(base, 0xDC))
                            : (hovered ? 0xAF567698 : 0xAF2A384E);
    {
        GpSolidFill* brush(makeSolidBrush(ctx, fill));
        GpPen* pen(makePen(ctx, outline, on ? 1.25f : 1.f));
        // A button whose captions are many (a program's name) keeps its body without the
        // caption too: a caption seen for the first time costs only its text, not the
        // rounded rectangle's path as well.
        auto body = [&] {
            drawRoundedRect(ctx, x, y, width, height, radius, brush, pen);
            return true;
        };
        TextPlace place;
        // The lower-case kind gives the bare body its own list of kept blocks, apart from the
        // complete button that drawButton keeps under the upper-case letter for the same
        // rectangle.
        if (newCaptions && shapePlaceOf(ctx, L'b', x, y, x + width, y + height, place)) {
            std::wstring look;
            // The look must cover what shapes the body. Accent and hover act through the two
            // colours, and the lit state also sets the pen's width.
            appendBytes(look, fill);
            appendBytes(look, outline);
            appendBytes(look, on);
            appendBytes(look, radius);
            drawKept(ctx, place, look, body);
        } else {
            body();
        }
    }
    if (!caption || !*caption) return;
    const Argb textColour = on ? accentBright(accent) : (hovered ? 0xFFE4ECF8 : 0xFF8C9CB4);
    GpFont* font(makeFont(ctx, fontSize, on));
    GpStringFormat* format(makeFormat(ctx, Align::Centre, Align::Centre, true));
    GpSolidFill* brush(makeSolidBrush(ctx, textColour));
    // Two units are left free on each side, so a long caption gets its ellipsis before it touches
    // the rim.
    drawText(ctx, caption, font, format, brush, x + 2, y, width - 4, height);
}

// The place of a shape drawn within a logical rectangle (and a margin for its pen and
// anti-aliasing), false when it cannot be kept.
bool shapePlaceOf(DrawContext& ctx, wchar_t kind, float left, float top, float right, float bottom,
                  TextPlace& place) {
    if (!ctx.pixels || !ctx.resources) return false;
    REAL m[6] = {};
    if (!plainTransform(ctx, m)) return false;
    // The margin grows with the scale: at 1.5 it is ceil(3) + 2 = 5 pixels.
    place.block = deviceBlock(m, left, top, right, bottom, std::ceil(2.f * m[0]) + 2.f);
    // A block is cut only at the left and right. One that crosses the top or bottom of the buffer
    // is refused by blockUsable and drawn directly.
    if (place.block.left < 0) {
        place.block.left = 0;
        place.openLeft = true;
    }
    if (place.block.right > ctx.pixelWidth) {
        place.block.right = ctx.pixelWidth;
        place.openRight = true;
    }
    if (!blockUsable(ctx, place.block)) return false;
    place.key.assign(1, kind);
    // The key takes the uncut edges, so two shapes that were cut to the same block still count as
    // different places.
    for (float v : {m[0] * left + m[4], m[3] * top + m[5], m[0] * right + m[4], m[3] * bottom + m[5]})
        appendBytes(place.key, v);
    return true;
}

}  // namespace

// On a match draw is not called at all, so look has to contain everything the drawing depends on
// besides its place. A kind should belong to one sort of shape; T, B and b are taken in this file.
void drawKeptShape(DrawContext& ctx, wchar_t kind, const LogicalRect& bounds, const std::wstring& look,
                   const std::function<void()>& draw) {
    TextPlace place;
    if (!shapePlaceOf(ctx, kind, bounds.x, bounds.y, bounds.right(), bounds.bottom(), place)) {
        draw();
        return;
    }
    drawKept(ctx, place, look, [&] {
        draw();
        return true;
    });
}

void drawButton(DrawContext& ctx, float x, float y, float width, float height, const wchar_t* caption,
                bool on, Accent accent, bool hovered, float fontSize, float radius, bool newCaptions) {
    TextPlace place;
    if (!shapePlaceOf(ctx, L'B', x, y, x + width, y + height, place)) {
        drawButtonAfresh(ctx, x, y, width, height, caption, on, accent, hovered, fontSize, radius, newCaptions);
        return;
    }
    // The zero character separates the caption from the bytes after it, and a null caption counts
    // as an empty one. newCaptions is left out because it changes how the body is kept, not how it
    // looks.
    std::wstring look(caption ? caption : L"");
    look.push_back(L'\0');
    appendBytes(look, on);
    appendBytes(look, accent);
    appendBytes(look, hovered);
    appendBytes(look, fontSize);
    appendBytes(look, radius);
    drawKept(ctx, place, look, [&] {
        drawButtonAfresh(ctx, x, y, width, height, caption, on, accent, hovered, fontSize, radius, newCaptions);
        return true;
    });
}

// The panel goes down first, then the highlight, the accent tick and the title over it. An empty
// title leaves out the tick too.
void drawSectionPanel(DrawContext& ctx, float x, float y, float width, float height, const wchar_t* title,
                      Accent accent, float radius) {
    {
        GdipOwned<GpLineGradient> fill(makeLinearGradient(ctx, x, y, 0xFF0D111A, x, y + height, 0xFF090C13));
        GpPen* pen(makePen(ctx, 0xB4222E42, 1.f));
        drawRoundedRect(ctx, x, y, width, height, radius, fill, pen);
    }
    {
        GpPen* highlight(makePen(ctx, 0x1EB4D6F6, 1.f));
        // The light line lies one unit below the top edge and stops a radius short of both sides,
        // clear of the rounded corners.
        if (highlight)
            ctx.check(gp::GdipDrawLine(ctx.graphics, highlight, x + radius, y + 1, x + width - radius, y + 1));
    }
    if (!title || !*title) return;
    {
        GpSolidFill* tick(makeSolidBrush(ctx, accent == Accent::Amber ? 0xFFE2BC7A : 0xFF6EC4E8));
        if (tick) ctx.check(gp::GdipFillRectangle(ctx.graphics, tick, x + 11, y + 10.5f, 3, 11.5f));
    }
    drawTextSimple(ctx, title, 10.f, true, 0xFFCEDAEA, x + 19, y + 9.5f, 0, 0, Align::Near, Align::Near);
}

// The halo goes first so that the dot covers its middle and only a ring three units wide shows.
void drawHeaderDot(DrawContext& ctx, float cx, Argb colour, bool dimmed, bool hovered) {
    const float r = kHeaderDotRadius, cy = kHeaderDotY;
    if (hovered) fillCircleColour(ctx, withAlpha(colour, 0x3C), cx, cy, r + 3);
    fillCircleColour(ctx, dimmed ? withAlpha(colour, 0x64) : colour, cx, cy, r);
    GpPen* rim(makePen(ctx, 0x6EFFFFFF, 0.7f));
    // The rim's centre line has radius r - 0.5. With a pen of 0.7 its outer edge reaches r - 0.15,
    // just inside the dot.
    if (rim)
        ctx.check(gp::GdipDrawEllipse(ctx.graphics, rim, cx - r + 0.5f, cy - r + 0.5f, 2 * r - 1, 2 * r - 1));
}

void drawScrew(DrawContext& ctx, float cx, float cy, float radius) {
    {
        GpSolidFill* head(makeSolidBrush(ctx, 0xFF101620));
        GpPen* rim(makePen(ctx, 0xA53A485E, 1.f));
        fillCircle(ctx, head, cx, cy, radius);
        ellipseOutline(ctx, rim, cx, cy, radius);
    }
    PointF hexagon[6];
    for (int i = 0; i < 6; ++i) {
        // Corners at 30, 90, 150 degrees and so on, which puts one at the top, one at the bottom
        // and upright sides at left and right. For radius 5 they lie 2.4 units from the centre.
        const float a = radians(30.f + 60.f * static_cast<float>(i));
        hexagon[i] = PointF(cx + 0.48f * radius * std::cos(a), cy + 0.48f * radius * std::sin(a));
    }
    GpSolidFill* socket(makeSolidBrush(ctx, 0xFF080B11));
    if (socket) ctx.check(gp::GdipFillPolygon(ctx.graphics, socket, hexagon, 6, FillModeAlternate));
}

// The vertical position is fixed, so x alone places an LED in its row. Font and format are the
// caller's, to be shared between several LEDs.
void drawLed(DrawContext& ctx, float x, const wchar_t* caption, bool lit, Argb litColour, Argb unlitColour,
             GpFont* font, GpStringFormat* format) {
    {
        GpSolidFill* box(makeSolidBrush(ctx, 0xFF0A0E16));
        GpPen* rim(makePen(ctx, lit ? withAlpha(litColour, 0xAA) : 0xA51C2738, 1.f));
        drawRoundedRect(ctx, x, 70, 46, 18, 4, box, rim);
    }
    {
        GpSolidFill* lamp(makeSolidBrush(ctx, lit ? litColour : unlitColour));
        // The lamp is centred in the box: 75.5 + 3.5 equals 70 + 9. The caption beside it ends at
        // x + 44, two units before the box does.
        if (lamp) ctx.check(gp::GdipFillEllipse(ctx.graphics, lamp, x + 6, 75.5f, 7, 7));
    }
    GpSolidFill* text(makeSolidBrush(ctx, lit ? 0xFFE4ECF8 : 0xFF5C6C84));
    drawText(ctx, caption, font, format, text, x + 16, 70, 28, 18);
}

void drawTypedEntryOverlay(DrawContext& ctx, float cx, float cy, float radius, const TypedEntry& entry) {
    if (!typedEntryActive(entry)) return;
    std::wstring text = L"KEY: ";
    // Going through unsigned char keeps a byte above 127 from being sign-extended into a wrong
    // wide character.
    for (char c : entry.text) text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    text.push_back(L'_');
    const float y = typedEntryBoxTop(cy, radius);
    {
        GpSolidFill* fill(makeSolidBrush(ctx, 0xF2080D16));
        GpPen* outline(makePen(ctx, 0xFFF6DAA2, 1.35f));
        drawRoundedRect(ctx, cx - 44, y, 88, 21, 4.5f, fill, outline);
    }
    // Ten digits in a wide face do not fit the box at 10 px: the type shrinks to one line
    // instead of wrapping out of the box.
    float size = 10.f;
    {
        GpFont* probe(makeFont(ctx, size, true));
        if (probe) {
            // An empty layout rectangle sets no limit, so the text is measured at its full width
            // on one line.
            const RectF layout(0, 0, 0, 0);
            RectF bounds;
            if (gp::GdipMeasureString(ctx.graphics, text.c_str(), -1, probe, &layout, nullptr, &bounds, nullptr,
                                      nullptr) == Ok &&
                bounds.Width > 82.f)
                size = std::fmax(7.f, size * 80.f / bounds.Width);
        }
    }
    GpFont* font(makeFont(ctx, size, true));
    GpStringFormat* format(makeFormat(ctx, Align::Centre, Align::Centre, false, true));
    GpSolidFill* brush(makeSolidBrush(ctx, 0xFFF6DAA2));
    drawText(ctx, text.c_str(), font, format, brush, cx - 44, y, 88, 21);
}

// Draws the parts that do not depend on the value: ticks, body and the empty track. drawKnob puts
// the value arc, pointer and texts over them, so it has to come second.
void drawKnobBase(DrawContext& ctx, KnobBitmapCache& cache, float cx, float cy, float r) {
    const bool large = r >= 28.f;
    // Scale ticks: long at both ends and the middle. One path, one pen: one call.
    {
        GpPen* tick(makePen(ctx, 0x5F768AA6, 1.f));
        GdipOwned<GpPath> ticks;
        ctx.check(gp::GdipCreatePath(FillModeAlternate, ticks.out()));
        for (int i = 0; tick && ticks && i <= 10; ++i) {
            // Angles run clockwise from the right, as y points down: tick 0 is at 135 degrees
            // (lower left), tick 5 at 270 (top) and tick 10 at 405, which is 45 (lower right).
            const float a = radians(135.f + 27.f * static_cast<float>(i));
            const float inner = r + 2.2f;
            const float outer = (i == 0 || i == 5 || i == 10) ? r + 5.2f : r + 3.8f;
            // Starts a new figure for each tick; otherwise the path would connect the end of one
            // to the start of the next.
            gp::GdipStartPathFigure(ticks);
            gp::GdipAddPathLine(ticks, cx + inner * std::cos(a), cy + inner * std::sin(a), cx + outer * std::cos(a),
                                cy + outer * std::sin(a));
        }
        if (tick && ticks) ctx.check(gp::GdipDrawPath(ctx.graphics, tick, ticks));
    }
    // Body from the cache; a body that cannot be rendered is skipped and retried next paint.
    const int32_t key = knobBodyKey(r);
    auto found = cache.find(key);
    GpBitmap* body = found != cache.end() ? found->second : nullptr;
    if (!body) {
        body = renderKnobBody(key, ctx.pixelScale);
        // The cache entry keeps the bitmap for later paints. A null result is not stored.
        if (body) cache[key] = body;
        else ++ctx.failures;
    }
    if (body) {
        const float size = static_cast<float>(knobBodyPixels(key));  // logical square
        // The bitmap has about pixelScale pixels per logical unit, so in a pass scaled by the same
        // factor its pixels land nearly one to one.
        ctx.check(gp::GdipDrawImageRect(ctx.graphics, body, cx - size / 2.f, cy - size / 2.f, size, size));
    }
    // drawKnob computes the same radius for the value arc. The two must stay equal for the arc to
    // lie on its track.
    const float arcR = r - 1.5f;
    {
        GpPen* track(makePen(ctx, 0xFF1E2838, large ? 3.2f : 2.5f, PenCaps::Round));
        if (track)
            ctx.check(gp::GdipDrawArc(ctx.graphics, track, cx - arcR, cy - arcR, 2 * arcR, 2 * arcR, 135.f, 270.f));
    }
}

void drawKnob(DrawContext& ctx, const KnobLook& k) {
    // fmax returns its other argument for a NaN, so a NaN value is drawn as 0.
    const float value = std::fmin(std::fmax(k.value, 0.f), 1.f);
    const float r = k.radius, cx = k.cx, cy = k.cy;
    const bool large = r >= 28.f;
    const float arcR = r - 1.5f;
    const KnobArc arc = knobValueArc(value, k.centreZero);
    if (arc.visible) {
        // The glow is a wider, mostly transparent stroke, drawn first so that the arc proper lies
        // on top of it.
        GpPen* glow(makePen(ctx, withAlpha(accentBase(k.accent), k.dragging ? 0x4C : 0x26), large ? 6.f : 4.8f,
                            PenCaps::Round));
        if (glow)
            ctx.check(gp::GdipDrawArc(ctx.graphics, glow, cx - arcR, cy - arcR, 2 * arcR, 2 * arcR, arc.start, arc.sweep));
        const Argb arcColour = (k.hovered || k.dragging) ? accentBright(k.accent) : accentBase(k.accent);
        GpPen* pen(makePen(ctx, arcColour, large ? 3.2f : 2.55f, PenCaps::Round));
        if (pen)
            ctx.check(gp::GdipDrawArc(ctx.graphics, pen, cx - arcR, cy - arcR, 2 * arcR, 2 * arcR, arc.start, arc.sweep));
    }
    if (k.typedTarget) {
        GpPen* ring(makePen(ctx, 0xA588D6F6, 1.3f));
        ellipseOutline(ctx, ring, cx, cy, r + 6.5f);
    }
    {
        const float a = radians(knobPointerAngle(value));
        // The pointer runs from 0.22 to 0.65 of the radius: 6.6 to 19.5 units for a radius of 30.
        // The accent dot sits on its outer end.
        const float x0 = cx + 0.22f * r * std::cos(a), y0 = cy + 0.22f * r * std::sin(a);
        const float x1 = cx + 0.65f * r * std::cos(a), y1 = cy + 0.65f * r * std::sin(a);
        GpPen* pointer(makePen(ctx, 0xFFEAF2FC, large ? 2.4f : 2.f, PenCaps::Round));
        if (pointer) ctx.check(gp::GdipDrawLine(ctx.graphics, pointer, x0, y0, x1, y1));
        fillCircleColour(ctx, accentBright(k.accent), x1, y1, 1.4f);
    }
    // Label and value sit outside the ring, within what knobArea reserves for partial redraws.
    // Moving them further out means enlarging that rectangle too, or remains of old text can stay
    // behind.
    if (k.label && *k.label)
        drawTextSimple(ctx, k.label, large ? 10.f : 9.f, true, k.hovered ? accentBright(k.accent) : 0xFF8898B0, cx,
                       cy - (r + 15.f), 0, 0, Align::Centre, Align::Centre);
    if (k.valueText && *k.valueText)
        drawTextSimple(ctx, k.valueText, large ? 10.5f : 9.5f, false,
                       (k.hovered || k.dragging) ? accentBright(k.accent) : 0xFFE0EAF6, cx, cy + r + 15.5f, 0, 0,
                       Align::Centre, Align::Centre);
}

// Paints the body at four times its final size and scales it down, which smooths edges more than
// anti-aliasing alone. The caller owns the bitmap; null means that GDI+ refused a step. A failed
// brush or gradient only leaves its part out.
GpBitmap* renderKnobBody(int32_t key, float pixelScale) {
    const int32_t logicalSize = knobBodyPixels(key);
    // Written as a negation so that a NaN also falls back to 1, together with zero, negative
    // scales and those above 8.
    if (!(pixelScale > 0.f) || pixelScale > 8.f) pixelScale = 1.f;
    // A logical size of 80 at scale 1.5 gives 120 final pixels and a working bitmap of 480.
    const int32_t finalSize = std::max(1, static_cast<int32_t>(std::lround(logicalSize * pixelScale)));
    const int32_t bigSize = 4 * finalSize;
    GdipOwned<GpImage> big;
    {
        GpBitmap* bitmap = nullptr;
        if (gp::GdipCreateBitmapFromScan0(bigSize, bigSize, 0, PixelFormat32bppPARGB, nullptr, &bitmap) != Ok)
            return nullptr;
        // The creating call wants a GpBitmap pointer, so the handle is handed to the GpImage owner
        // afterwards. From here on an early return frees it.
        big.p = bitmap;
    }
    {
        DrawContext ctx;
        // Brushes of this rendering only (a body is made once per size).
        struct LocalResources {
            DrawResources r;
            ~LocalResources() { releaseDrawResources(r); }
        } local;
        // Local resources keep these brushes out of the editor's own set. The graphics object is
        // declared after them and so is destroyed first, while the brushes still exist.
        ctx.resources = &local.r;
        GdipOwned<GpGraphics> graphics;
        if (gp::GdipGetImageGraphicsContext(big, graphics.out()) != Ok) return nullptr;
        ctx.graphics = graphics;
        gp::GdipSetSmoothingMode(graphics, SmoothingModeHighQuality);
        gp::GdipSetPixelOffsetMode(graphics, PixelOffsetModeHighQuality);
        // Fully transparent, so that the corners around the round body let the panel show through.
        gp::GdipGraphicsClear(graphics, 0x00000000);
        // The drawing below is in units of four times the logical size; the transform takes
        // them to the device pixels of this scale.
        const float toPixels = static_cast<float>(finalSize) / static_cast<float>(logicalSize);
        // With logical size 80 and scale 1.5 the drawing spans 320 units, and 320 * 1.5 = 480
        // fills the working bitmap exactly.
        gp::GdipScaleWorldTransform(graphics, toPixels, toPixels, MatrixOrderPrepend);
        // key is the knob's radius in logical units, so R is that radius times four, and c is the
        // middle of the square.
        const float c = 4.f * logicalSize / 2.f, R = 4.f * static_cast<float>(key), left = c - R, D = 2.f * R;
        {
            GpSolidFill* shadow(makeSolidBrush(ctx, 0x1A000000));
            // Five faint discs, largest first, overlap into a soft shadow that darkens inwards.
            // Disc n is 1.15n wider in radius and sits 4.66n lower, so the largest ends 29.05
            // units below the body, about 7.3 logical units. The square from knobBodyPixels needs
            // that room.
            for (int n = 5; shadow && n >= 1; --n) {
                const float fn = static_cast<float>(n);
                ctx.check(gp::GdipFillEllipse(graphics, shadow, left - 1.15f * fn, left + 3.51f * fn, D + 2.3f * fn,
                                              D + 2.3f * fn));
            }
        }
        {
            GpSolidFill* body(makeSolidBrush(ctx, 0xFF070A10));
            GpPen* rim(makePen(ctx, 0xD2243042, 5.4f));
            if (body) ctx.check(gp::GdipFillEllipse(graphics, body, left, left, D, D));
            if (rim) ctx.check(gp::GdipDrawEllipse(graphics, rim, left, left, D, D));
        }
        {
            const float q = 0.8f * R;
            GdipOwned<GpLineGradient> cap(makeLinearGradient(ctx, c - q, c - q, 0xFF242C3A, c + q, c + q, 0xFF0B0E15));
            if (cap) ctx.check(gp::GdipFillEllipse(graphics, cap, c - q, c - q, 2 * q, 2 * q));
            // The rim goes from light at the top to dark at the bottom. Its pen reaches 2.6 units
            // past both ends of the gradient, where the mirrored wrap of makeLinearGradient keeps
            // the end colours.
            GdipOwned<GpLineGradient> rimBrush(makeLinearGradient(ctx, c, c - q, 0xB48EB2D6, c, c + q, 0x41243040));
            GdipOwned<GpPen> rim;
            if (rimBrush) ctx.check(gp::GdipCreatePen2(rimBrush, 5.2f, UnitWorld, rim.out()));
            if (rim) ctx.check(gp::GdipDrawEllipse(graphics, rim, c - q, c - q, 2 * q, 2 * q));
        }
        {
            const float m = 0.61f * R;
            GdipOwned<GpLineGradient> centre(makeLinearGradient(ctx, c, c - m, 0xFF161C26, c, c + m, 0xFF0A0D13));
            GpPen* rim(makePen(ctx, 0x73485C74, 3.6f));
            if (centre) ctx.check(gp::GdipFillEllipse(graphics, centre, c - m, c - m, 2 * m, 2 * m));
            if (rim) ctx.check(gp::GdipDrawEllipse(graphics, rim, c - m, c - m, 2 * m, 2 * m));
        }
    }
    GpBitmap* result = nullptr;
    if (gp::GdipCreateBitmapFromScan0(finalSize, finalSize, 0, PixelFormat32bppPARGB, nullptr, &result) != Ok)
        return nullptr;
    // Takes ownership at once, so the early returns below free the bitmap.
    GdipOwned<GpImage> finalImage(result);
    {
        GdipOwned<GpGraphics> graphics;
        if (gp::GdipGetImageGraphicsContext(finalImage, graphics.out()) != Ok) return nullptr;
        gp::GdipSetInterpolationMode(graphics, InterpolationModeHighQualityBicubic);
        gp::GdipSetSmoothingMode(graphics, SmoothingModeHighQuality);
        gp::GdipSetPixelOffsetMode(graphics, PixelOffsetModeHighQuality);
        // Bicubic reduction from four to one in each direction. The drawing on the working bitmap
        // is finished by now, as its graphics object ended with the block above.
        if (gp::GdipDrawImageRectI(graphics, big, 0, 0, finalSize, finalSize) != Ok) return nullptr;
    }
    // Gives up ownership so that the destructor does not dispose of the bitmap being returned.
    finalImage.release();
    return result;
}
