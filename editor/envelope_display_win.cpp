/*
 * Paints the envelope panel in logical units: a fixed backdrop, a dashed reference curve, the
 * attack and sustain curves with a status caption, and two segmented meters. Curve points come
 * from computeEnvelopeCurve and become filled regions with an outline on top; meter values come
 * from EditorAnimation. Fonts, brushes and pens are obtained through the DrawContext and not
 * deleted here, and direct GDI+ calls are skipped when one is null. The fixed and moving parts of
 * a meter share their position and range constants, which keeps them aligned.
 */
#include "editor/envelope_display_win.h"

#include <string>

#include "editor/envelope_plot.h"
#include "plugin/plugin_instance.h"

using namespace Gdiplus;
namespace gp = Gdiplus::DllExports;

namespace {

// The box spans x 404 to 726. The meters sit 14 units inside it, from 418 to 712, and several
// literal coordinates below rely on those edges.
constexpr float kBoxX = 404.f, kBoxWidth = 322.f;
// The meter ranges equal the attack (+-15 dB) and sustain (+-24 dB) parameter ranges.
constexpr float kAttackMeterY = kEnvelopeMetersTop, kAttackRange = 15.f;
constexpr float kSustainMeterY = 610.f, kSustainRange = 24.f;

// Fonts, formats and text brushes of one display paint, shared by the plot and meters.
struct DisplayText {
    GpFont *small, *value, *scale;  // 8.5 bold, 9.5 bold, 8 regular (the editor's, kept)
    GpStringFormat *nearFormat, *farFormat, *centreFormat;
    GpSolidFill *label, *dim;
    explicit DisplayText(DrawContext& ctx)
        : small(makeFont(ctx, 8.5f, true)),
          value(makeFont(ctx, 9.5f, true)),
          scale(makeFont(ctx, 8.f, false)),
          nearFormat(makeFormat(ctx, Align::Near, Align::Centre)),
          farFormat(makeFormat(ctx, Align::Far, Align::Centre)),
          centreFormat(makeFormat(ctx, Align::Centre, Align::Centre)),
          label(makeSolidBrush(ctx, 0xFF8C9CB4)),
          dim(makeSolidBrush(ctx, 0xFF5C6C84)) {}
};

// Widens char by char, which is right for ASCII such as digits, signs and units but would break
// multi-byte text.
std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// One meter row in two parts: what never changes (label, bar box, scale) is drawn with
// the plot; the value, the segments and the centre line on every frame, over the box.
constexpr float kMeterLeft = kBoxX + 14.f, kMeterWidth = kBoxWidth - 28.f;

// y is the top of the row: caption from y to y + 14, bar from y + 18 to y + 34, scale texts from y
// + 36 to y + 48. For the sustain row at 610 the scale ends at 658, inside the box that ends at
// 678.
void drawCvMeterFrame(DrawContext& ctx, DisplayText& t, float y, const wchar_t* caption, float rangeDb) {
    drawText(ctx, caption, t.small, t.nearFormat, t.label, kMeterLeft, y, 160, 14);
    {
        GpSolidFill* fill(makeSolidBrush(ctx, 0xFF0B0F18));
        GpPen* outline(makePen(ctx, 0x8C222E42, 1.f));
        drawRoundedRect(ctx, kMeterLeft, y + 18, kMeterWidth, 16, 3.5f, fill, outline);
    }
    const std::wstring low = L"-" + widen(formatFixed(rangeDb, 0));
    const std::wstring high = L"+" + widen(formatFixed(rangeDb, 0));
    drawText(ctx, low.c_str(), t.scale, t.nearFormat, t.dim, kMeterLeft, y + 36, 40, 12);
    // The 48-unit text box starts at 541, so its middle is 565, the bar's centre: 418 + 294 / 2.
    // The right label's box ends at 672 + 40 = 712, the bar's right edge.
    drawText(ctx, L"0 dB", t.scale, t.centreFormat, t.dim, 541, y + 36, 48, 12);
    drawText(ctx, high.c_str(), t.scale, t.farFormat, t.dim, 672, y + 36, 40, 12);
}

// Draws the moving part of a row. It relies on drawCvMeterFrame having drawn the bar at the same
// y, and the value text uses the colour of the lit segments.
void drawCvMeter(DrawContext& ctx, GpFont* valueFont, GpStringFormat* farFormat, float y, float valueDb,
                      float rangeDb, Argb colour) {
    GpSolidFill* litBrush(makeSolidBrush(ctx, colour));
    {
        const std::wstring text = widen(meterValueText(valueDb));
        drawText(ctx, text.c_str(), valueFont, farFormat, litBrush, 584, y, 128, 14);
    }
    {
        const MeterLights lights = meterLights(valueDb, rangeDb);
        // Both arrays have room for every segment, since a reading may leave them all lit or all
        // unlit. Sorting them first lets each colour be filled with one call.
        RectF lit[kMeterSegments], unlit[kMeterSegments];
        int litCount = 0, unlitCount = 0;
        for (int i = 0; i < kMeterSegments; ++i) {
            // Segments are 10 wide at a pitch of 12, leaving gaps of 2: the first starts at 422,
            // the second at 434. Starting at y + 21 leaves 3 units above and below inside the
            // 16-unit bar.
            const RectF segment(kMeterLeft + 4 + 12.f * static_cast<float>(i), y + 21, 10, 10);
            if (lights.lit(i)) lit[litCount++] = segment;
            else unlit[unlitCount++] = segment;
        }
        GpSolidFill* unlitBrush(makeSolidBrush(ctx, 0xFF141B28));
        // GDI+ rejects a rectangle count of zero, so an empty group is skipped instead of passing
        // a failure to ctx.check.
        if (unlitBrush && unlitCount) ctx.check(gp::GdipFillRectangles(ctx.graphics, unlitBrush, unlit, unlitCount));
        if (litBrush && litCount) ctx.check(gp::GdipFillRectangles(ctx.graphics, litBrush, lit, litCount));
    }
    // Drawn after the segments so that the zero mark stays visible over them. It runs from y + 17
    // to y + 35, one unit past the bar at both ends.
    GpPen* centre(makePen(ctx, 0xBED2E0F0, 1.2f));
    const float cx = kMeterLeft + kMeterWidth / 2.f;
    if (centre) ctx.check(gp::GdipDrawLine(ctx.graphics, centre, cx, y + 17, cx, y + 35));
}

void drawPolyline(DrawContext& ctx, const PointF* points, int count, Argb colour, float width, bool dashed) {
    GpPen* pen(makePen(ctx, colour, width, dashed ? PenCaps::Dashed : PenCaps::Flat));
    if (!pen) return;
    ctx.check(gp::GdipDrawLines(ctx.graphics, pen, points, count));
}

// GDI+ closes the polygon from the last point back to the first, so callers need not repeat the
// starting point.
void fillPolygon(DrawContext& ctx, const PointF* points, int count, Argb colour) {
    GpSolidFill* brush(makeSolidBrush(ctx, colour));
    if (brush) ctx.check(gp::GdipFillPolygon(ctx.graphics, brush, points, count, FillModeAlternate));
}

// The attack and sustain regions over the reference.
void drawEnvelopeCurves(DrawContext& ctx, const EnvelopeInputs& inputs) {
    const EnvelopeCurve curve = computeEnvelopeCurve(inputs);
    // Attack region: points 0..22 closed down to the baseline.
    {
        // 23 curve points (0 to 22) plus a baseline corner at each end make 25, which is
        // kAttackRegionLast + 3.
        PointF region[kAttackRegionLast + 3];
        region[0] = PointF(curve[0].x, kPlotBaseline);
        for (int j = 0; j <= kAttackRegionLast; ++j) region[j + 1] = PointF(curve[j].x, curve[j].shapedY);
        region[kAttackRegionLast + 2] = PointF(curve[kAttackRegionLast].x, kPlotBaseline);
        fillPolygon(ctx, region, kAttackRegionLast + 3, 0x26E2BC7A);
        // Starting at region + 1 with 23 points leaves out both baseline corners, so the outline
        // follows the curve and not the sides of the fill.
        drawPolyline(ctx, region + 1, kAttackRegionLast + 1, 0xFFE2BC7A, 2.2f, false);
    }
    // Sustain region: points 22..71.
    {
        // Point 22 belongs to both regions, so the two fills and outlines meet without a gap: 72 -
        // 22 = 50 points.
        constexpr int kCount = kEnvelopePoints - kAttackRegionLast;  // 50 shaped points
        PointF region[kCount + 2];
        region[0] = PointF(curve[kAttackRegionLast].x, kPlotBaseline);
        for (int j = 0; j < kCount; ++j)
            region[j + 1] = PointF(curve[kAttackRegionLast + j].x, curve[kAttackRegionLast + j].shapedY);
        region[kCount + 1] = PointF(curve[kEnvelopePoints - 1].x, kPlotBaseline);
        // The top byte of a colour is its alpha: 0x22 is 34 of 255, about 13 percent, so the grid
        // shows through the fill, while the outline at 0xFF is opaque.
        fillPolygon(ctx, region, kCount + 2, 0x226EC4E8);
        drawPolyline(ctx, region + 1, kCount, 0xFF6EC4E8, 2.2f, false);
    }
}

}  // namespace

// Takes no instance, so nothing drawn here may depend on parameters or meter readings.
void drawEnvelopeBackdrop(DrawContext& ctx) {
    GpGraphics* g = ctx.graphics;
    {
        GpSolidFill* fill(makeSolidBrush(ctx, 0xFF06090F));
        GpPen* outline(makePen(ctx, 0xA51C2738, 1.f));
        drawRoundedRect(ctx, kBoxX, 384, kBoxWidth, 294, 7, fill, outline);
    }
    DisplayText t(ctx);
    drawText(ctx, L"D.E.T. ENVELOPE RESPONSE", t.small, t.nearFormat, t.label, 416, 392, 180, 14);
    {
        // Rows in one path and columns in another: each crossing is blended twice, as
        // with separate lines.
        GpPen* grid(makePen(ctx, 0x1C6C8AAE, 1.f));
        GdipOwned<GpPath> rows, columns;
        ctx.check(gp::GdipCreatePath(FillModeAlternate, rows.out()));
        ctx.check(gp::GdipCreatePath(FillModeAlternate, columns.out()));
        // Testing the path in the loop condition skips the loop when its creation failed. The rows
        // fall at y 440, 468 and 496, the inner quarters of the span from 412 to 524.
        for (int i = 1; rows && i <= 3; ++i) {
            const float y = 412.f + 112.f * static_cast<float>(i) / 4.f;
            // Starts a separate figure for each line; without it GDI+ would join the end of one
            // line to the start of the next with a diagonal.
            gp::GdipStartPathFigure(rows);
            gp::GdipAddPathLine(rows, 418, y, 712, y);
        }
        for (int i = 1; columns && i <= 5; ++i) {
            // Steps of 294 / 6 = 49 put the columns at 467, 516, 565, 614 and 663; the middle one
            // lines up with the meters' centre.
            const float x = 418.f + 294.f * static_cast<float>(i) / 6.f;
            gp::GdipStartPathFigure(columns);
            gp::GdipAddPathLine(columns, x, 412, x, 524);
        }
        if (grid && rows) ctx.check(gp::GdipDrawPath(g, grid, rows));
        if (grid && columns) ctx.check(gp::GdipDrawPath(g, grid, columns));
        GpPen* baseline(makePen(ctx, 0x46607692, 1.f));
        if (baseline) ctx.check(gp::GdipDrawLine(g, baseline, 418, kPlotBaseline, 712, kPlotBaseline));
    }
    {
        GpPen* separator(makePen(ctx, 0x5A2A384C, 1.f));
        if (separator) ctx.check(gp::GdipDrawLine(g, separator, 416, 536, 714, 536));
    }
    drawCvMeterFrame(ctx, t, kAttackMeterY, L"ATTACK DIFFERENTIAL CV", kAttackRange);
    drawCvMeterFrame(ctx, t, kSustainMeterY, L"SUSTAIN DIFFERENTIAL CV", kSustainRange);
}

// Reads just x and referenceY from the curve, so the fixed inputs below serve only to fill the
// structure.
void drawEnvelopeReference(DrawContext& ctx) {
    // The reference does not depend on the inputs.
    const EnvelopeCurve curve = computeEnvelopeCurve(EnvelopeInputs{0.f, 0.5f, 0.5f, 0.f, true});
    PointF reference[kEnvelopePoints];
    for (int j = 0; j < kEnvelopePoints; ++j) reference[j] = PointF(curve[j].x, curve[j].referenceY);
    drawPolyline(ctx, reference, kEnvelopePoints, 0x5F768AA6, 1.3f, true);
}

void drawEnvelopeDisplay(DrawContext& ctx, const PluginInstance& instance) {
    GpFont* small(makeFont(ctx, 8.5f, true));
    GpStringFormat* farFormat(makeFormat(ctx, Align::Far, Align::Centre));
    const ParameterSet& p = instance.params;
    const EnvelopeInputs inputs{p[kParamActive], p[kParamAttack], p[kParamSustain], p[kParamMix],
                                instance.circuitBypass};
    // Decides the caption's text and colour; the curves are drawn in either state.
    const bool live = envelopeLive(inputs);
    {
        GpSolidFill* status(makeSolidBrush(ctx, live ? 0xFF6EC4E8 : 0xFF5C6C84));
        drawText(ctx, live ? L"LIVE CIRCUIT" : L"BYPASSED", small, farFormat, status, 594, 392, 120, 14);
    }
    // The curves follow only the shape; a shape drawn before over the same pixels is
    // copied back (a slot or program compared with another, a knob moved back and forth).
    const EnvelopeShape shape = envelopeShape(inputs);
    // This key must cover everything that changes the curves' pixels. An input that affected them
    // but was not appended would let an outdated drawing be copied back.
    std::wstring look;
    appendBytes(look, shape.attack);
    appendBytes(look, shape.sustain);
    // Within the plot's width, from the highest shaped value (1.35) to the baseline, and
    // room for the 2.2-unit pens.
    const float top = kPlotBaseline - 1.35f * kPlotHeight - 2.f;
    // Half of a 2.2-unit pen is 1.1, so a margin of 2 on each side holds the stroke. The height
    // comes to 1.35 * kPlotHeight + 4.
    const LogicalRect bounds{kPlotLeft - 2.f, top, kPlotWidth + 4.f, kPlotBaseline + 2.f - top};
    // The lambda holds references to this call's arguments and locals, so it must not be kept
    // beyond the call.
    drawKeptShape(ctx, L'E', bounds, look, [&] { drawEnvelopeCurves(ctx, inputs); });
}

// Shows the values held by the animation, not the engine's readings, and draws over the rows left
// by drawEnvelopeBackdrop. Passing the same y and range constants as there keeps the segments in
// line with the printed scale.
void drawEnvelopeMeters(DrawContext& ctx, const EditorAnimation& meters) {
    GpFont* valueFont(makeFont(ctx, 9.5f, true));
    GpStringFormat* farFormat(makeFormat(ctx, Align::Far, Align::Centre));
    drawCvMeter(ctx, valueFont, farFormat, kAttackMeterY, meters.attackMeterShown, kAttackRange, 0xFFE2BC7A);
    drawCvMeter(ctx, valueFont, farFormat, kSustainMeterY, meters.sustainMeterShown, kSustainRange, 0xFF6EC4E8);
}
