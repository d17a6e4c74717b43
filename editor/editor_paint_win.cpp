// PaintEditor: the static layer (once per size) and the dynamic layer (every paint)
// composed in frameBuffer and copied to the target. Host user-interface thread.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "editor/draw_primitives_win.h"
#include "editor/editor_service_hooks.h"
#include "editor/editor_window.h"
#include "editor/envelope_display_win.h"
#include "editor/parameter_text.h"
#include "editor/scale_rule.h"
#include "plugin/plugin_instance.h"

using namespace Gdiplus;
namespace gp = Gdiplus::DllExports;

#if defined(FENROW_EDITOR_TEST_HOOKS)
EditorTestHooks& editorTestHooks() {
    static EditorTestHooks hooks;
    return hooks;
}
#endif

namespace {

// Narrow text shown one byte per character.
std::wstring widen(const std::string& text) {
    std::wstring wide;
    wide.reserve(text.size());
    for (char c : text) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return wide;
}

const std::string& currentProgramName(const PluginInstance& instance) {
    const int32_t program = std::min(std::max(instance.currentProgram, 0), kNumPrograms - 1);
    return instance.programNames[static_cast<size_t>(program)];
}

float measureWidth(DrawContext& ctx, const wchar_t* text, GpFont* font) {
    if (!font) return 0.f;
    const RectF layout(0, 0, 0, 0);
    RectF bounds;
    ctx.check(gp::GdipMeasureString(ctx.graphics, text, -1, font, &layout, nullptr, &bounds, nullptr, nullptr));
    return bounds.Width;
}

void drawBrand(DrawContext& ctx) {
    {
        GpSolidFill* cyanBar(makeSolidBrush(ctx, 0xFF70C6EA));
        GpSolidFill* copperBar(makeSolidBrush(ctx, 0xFFD69860));
        if (cyanBar) ctx.check(gp::GdipFillRectangle(ctx.graphics, cyanBar, 16, 11, 3.5f, 27));
        if (copperBar) ctx.check(gp::GdipFillRectangle(ctx.graphics, copperBar, 21.5f, 11, 2.5f, 27));
    }
    GpFont* font(makeFont(ctx, 16.5f, true));
    GpStringFormat* format(makeFormat(ctx, Align::Near, Align::Near));
    {
        GdipOwned<GpLineGradient> brush(makeLinearGradient(ctx, 28, 8, 0xFFF0F8FF, 128, 31, 0xFF88D0EE));
        drawText(ctx, L"FENROW", font, format, brush, 29, 7.5f, 0, 0);
    }
    const float x1 = 29.f + measureWidth(ctx, L"FENROW", font) - 4.f;
    {
        const float designerWidth = measureWidth(ctx, L"DESIGNER", font);
        GdipOwned<GpLineGradient> brush(
            makeLinearGradient(ctx, x1, 8, 0xFFEEC484, x1 + designerWidth + 4.f, 31, 0xFFC48452));
        drawText(ctx, L"DESIGNER", font, format, brush, x1, 7.5f, 0, 0);
    }
    drawTextSimple(ctx, L"500-SERIES D.E.T. TRANSIENT RACK", 8.3f, false, 0xFF72849C, 29, 28.5f, 0, 0,
                   Align::Near, Align::Near);
}

// Everything below the header is drawn in the layout's own canvas, moved down by the
// update banner's band while it is shown.
struct BelowHeader {
    GpGraphics* graphics;
    float offset;
    BelowHeader(GpGraphics* g, float dy) : graphics(g), offset(dy) {
        if (offset != 0.f) gp::GdipTranslateWorldTransform(graphics, 0, offset, MatrixOrderPrepend);
    }
    ~BelowHeader() {
        if (offset != 0.f) gp::GdipTranslateWorldTransform(graphics, 0, -offset, MatrixOrderPrepend);
    }
};

void drawStaticLayer(DrawContext& ctx, EditorWindow& editor) {
    GpGraphics* g = ctx.graphics;
    const float height = kEditorLogicalHeight + editor.contentOffset;
    {
        GdipOwned<GpLineGradient> background(makeLinearGradient(ctx, 0, 0, 0xFF070A11, 0, height, 0xFF04060B));
        if (background) ctx.check(gp::GdipFillRectangle(g, background, 0, 0, 760, height));
    }
    {
        GdipOwned<GpPath> path;
        ctx.check(gp::GdipCreatePath(FillModeAlternate, path.out()));
        if (path) {
            gp::GdipAddPathEllipse(path, 114, -111, 532, 407);
            GpPathGradient* glow = nullptr;
            ctx.check(gp::GdipCreatePathGradientFromPath(path, &glow));
            GdipOwned<GpBrush> owned(glow);
            if (glow) {
                gp::GdipSetPathGradientCenterColor(glow, 0x1248A8DA);
                ARGB surround = 0x00000000;
                INT count = 1;
                gp::GdipSetPathGradientSurroundColorsWithCount(glow, &surround, &count);
                ctx.check(gp::GdipFillPath(g, glow, path));
            }
        }
    }
    {
        GdipOwned<GpLineGradient> header(makeLinearGradient(ctx, 0, 0, 0xFF0D121C, 0, 50, 0xFF080B12));
        if (header) ctx.check(gp::GdipFillRectangle(g, header, 0, 0, 760, 50));
        GpPen* rule(makePen(ctx, 0x962A3A52, 1.f));
        if (rule) ctx.check(gp::GdipDrawLine(g, rule, 0, 50, 760, 50));
        GpPen* border(makePen(ctx, 0x732A384C, 1.f));
        if (border) ctx.check(gp::GdipDrawRectangle(g, border, 0.5f, 0.5f, 759, height - 1.f));
    }
    drawBrand(ctx);
    const BelowHeader below(g, editor.contentOffset);
    drawSectionPanel(ctx, 16, 62, 358, 662, L"01 // D.E.T. ENVELOPE SCULPTOR", Accent::Amber, 8);
    drawSectionPanel(ctx, 386, 62, 358, 662, L"02 // MIX, SIDECHAIN & TELEMETRY", Accent::Cyan, 8);
    {
        GpPen* shadow(makePen(ctx, 0xA004060A, 1.5f));
        GpPen* light(makePen(ctx, 0x375C7290, 1.f));
        if (shadow) ctx.check(gp::GdipDrawLine(g, shadow, 380, 62, 380, 724));
        if (light) ctx.check(gp::GdipDrawLine(g, light, 381, 62, 381, 724));
    }
    drawScrew(ctx, 195, 710, 5);
    drawScrew(ctx, 565, 710, 5);
    drawTextSimple(ctx, L"THAT 2181 LOG VCA  //  THRESHOLD-INDEPENDENT D.E.T.", 8.f, true, 0xFF5C6C84, 28, 684,
                   334, 16, Align::Centre, Align::Centre);
    drawTextSimple(ctx, L"2X ADAA CONSOLE STAGE  //  CLICK ANY KNOB TO TYPE", 8.f, true, 0xFF5C6C84, 398, 684,
                   334, 16, Align::Centre, Align::Centre);
    drawEnvelopeBackdrop(ctx);
    // Knob bases: nothing the controls layer draws before a knob overlaps its base.
    for (const KnobSpec& k : kKnobTable) drawKnobBase(ctx, editor.knobBitmaps, k.cx, k.cy, k.radius);
    // Last, where the controls layer drew it before its curves.
    drawEnvelopeReference(ctx);
}

// The shield banner in its band under the header (window units).
void drawShieldBanner(DrawContext& ctx, bool updateBand, bool resetHovered) {
    using namespace layout;
    const LogicalRect box = shieldBanner(updateBand), title = shieldTitle(updateBand);
    {
        GpSolidFill* fill(makeSolidBrush(ctx, 0xEB1C0C0E));
        GpPen* outline(makePen(ctx, 0xFFF06C5C, 1.5f));
        drawRoundedRect(ctx, box.x, box.y, box.width, box.height, 8, fill, outline);
    }
    drawTextSimple(ctx, L"HOST SHIELD TRIPPED \u2014 AUDIO AUTO-BYPASSED", 12.f, true, 0xFFF6DAA2, title.x, title.y,
                   title.width, title.height, Align::Centre, Align::Centre);
    drawButton(ctx, resetEngine(updateBand), L"RESET ENGINE", true, Accent::Amber, resetHovered, 10.f, 4.5f);
}

// Which parts of the controls layer a pass draws: everything, or only the elements whose
// (generous) bounds meet the rectangles being redrawn; the pass is clipped to those.
struct ControlsArea {
    const std::vector<LogicalRect>* dirty = nullptr;
    const std::vector<RECT>* pixels = nullptr;  // the pass's clip, in the buffer's pixels
    bool shows(const LogicalRect& bounds) const {
        if (!dirty) return true;
        for (const LogicalRect& d : *dirty)
            if (bounds.x < d.right() && d.x < bounds.right() && bounds.y < d.bottom() && d.y < bounds.bottom())
                return true;
        return false;
    }
    // True when the bounds lie wholly inside one rectangle being redrawn.
    bool inside(const LogicalRect& bounds) const {
        if (!dirty) return false;
        for (const LogicalRect& d : *dirty)
            if (bounds.x >= d.x && bounds.right() <= d.right() && bounds.y >= d.y && bounds.bottom() <= d.bottom())
                return true;
        return false;
    }
};

// Wine's GDI+ turns the pass's clip into a region again for every shape it fills, which
// made a pass clipped to many rectangles two to four times dearer than a full one. Each
// element is drawn with the clip narrowed to the rectangles it can reach: none at all when
// its bounds lie inside one of them (it cannot paint outside the clip anyway). The pixels
// it draws inside the pass's clip are the same; the pass's clip is back afterwards. The
// context's clip follows, so that kept blocks know the clip they were drawn under.
struct ElementClip {
    DrawContext& ctx;
    GpGraphics* graphics = nullptr;
    GraphicsState state = 0;
    const std::vector<RECT>* passClip = nullptr;
    std::vector<RECT> reached;
    ElementClip(DrawContext& context, const ControlsArea& area, const LogicalRect& bounds)
        : ctx(context), passClip(context.clip) {
        if (!area.dirty || !area.pixels || gp::GdipSaveGraphics(ctx.graphics, &state) != Ok) return;
        graphics = ctx.graphics;
        if (area.inside(bounds)) {
            gp::GdipResetClip(graphics);
            ctx.clip = nullptr;
            return;
        }
        GpMatrix* matrix = nullptr;
        if (gp::GdipCreateMatrix(&matrix) != Ok) return;
        REAL m[6] = {};
        if (gp::GdipGetWorldTransform(graphics, matrix) == Ok && gp::GdipGetMatrixElements(matrix, m) == Ok &&
            m[1] == 0.f && m[2] == 0.f) {
            // The element's pixels, with room for rounding; the clip rectangles it meets.
            const float left = m[0] * bounds.x + m[4] - 2.f, right = m[0] * bounds.right() + m[4] + 2.f;
            const float top = m[3] * bounds.y + m[5] - 2.f, bottom = m[3] * bounds.bottom() + m[5] + 2.f;
            for (const RECT& r : *area.pixels)
                if (r.left < right && left < r.right && r.top < bottom && top < r.bottom) reached.push_back(r);
            if (!reached.empty() && reached.size() < area.pixels->size()) {
                gp::GdipResetWorldTransform(graphics);  // the rectangles are in pixels
                for (size_t i = 0; i < reached.size(); ++i) {
                    const RECT& r = reached[i];
                    gp::GdipSetClipRectI(graphics, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                         i == 0 ? CombineModeReplace : CombineModeUnion);
                }
                gp::GdipSetWorldTransform(graphics, matrix);
                if (ctx.clip) ctx.clip = &reached;
            }
        }
        gp::GdipDeleteMatrix(matrix);
    }
    ~ElementClip() {
        if (graphics) gp::GdipRestoreGraphics(graphics, state);
        ctx.clip = passClip;
    }
    ElementClip(const ElementClip&) = delete;
    ElementClip& operator=(const ElementClip&) = delete;
};

LogicalRect around(const LogicalRect& r, float margin = 3.f) {
    return {r.x - margin, r.y - margin, r.width + 2 * margin, r.height + 2 * margin};
}

// Everything of the dynamic layer that changes only with the editor's state, in the
// dynamic layer's order.
void drawControlsLayer(DrawContext& ctx, PluginInstance& instance, EditorWindow& editor, const ControlsArea& area) {
    using namespace layout;
    const ParameterSet& p = instance.params;
    auto hovered = [&](PressTarget target, int32_t index = -1) {
        return editor.hover.button.target == target && editor.hover.button.index == index;
    };
    auto button = [&](const LogicalRect& r, const wchar_t* caption, bool on, Accent accent, bool hover,
                      float fontSize, float radius) {
        if (!area.shows(around(r))) return;
        const ElementClip elementClip(ctx, area, around(r));
        drawButton(ctx, r, caption, on, accent, hover, fontSize, radius);
    };
    button(kPreviousProgram, L"<", false, Accent::Cyan, hovered(PressTarget::PreviousProgram), 9.5f, 4.5f);
    if (area.shows(around(kProgramName))) {
        const ElementClip elementClip(ctx, area, around(kProgramName));
        const std::wstring name = widen(currentProgramName(instance)) + L"  v";
        drawButton(ctx, kProgramName, name.c_str(), false, Accent::Cyan, hovered(PressTarget::ProgramMenu), 10.f,
                   4.5f, true);
    }
    button(kNextProgram, L">", false, Accent::Cyan, hovered(PressTarget::NextProgram), 9.5f, 4.5f);
    button(kRecover, L"RECOVER", instance.snapshotAvailable, Accent::Amber, editor.hover.recover, 9.f, 4.5f);
    button(kFeedback, L"FEEDBACK", false, Accent::Cyan, editor.hover.feedback, 9.f, 4.5f);
    if (area.shows(kHeaderDotsArea)) {
        const ElementClip elementClip(ctx, area, kHeaderDotsArea);
        drawHeaderDot(ctx, kHeaderDotX[0], 0xFF34D399, instance.circuitBypass, editor.hover.dot == 0);
        drawHeaderDot(ctx, kHeaderDotX[1], 0xFFF5B848, false, editor.hover.dot == 1);
        drawHeaderDot(ctx, kHeaderDotX[2], 0xFFEF6262, false, editor.hover.dot == 2);
    }
    // Partial redraws never reach into the bands: the banner is drawn with everything.
    if (editor.shieldBand && !area.dirty)
        drawShieldBanner(ctx, editor.updateBand, hovered(PressTarget::ResetEngine));
    const BelowHeader below(ctx.graphics, editor.contentOffset);
    const bool active = p[kParamActive] > 0.5f && !instance.circuitBypass;
    button(kCircuit, active ? L"CIRCUIT: ACTIVE" : L"CIRCUIT: BYPASS", active, Accent::Cyan,
           hovered(PressTarget::Circuit), 10.f, 6.f);
    const bool stereo = p[kParamLink] > 0.5f;
    button(kLink, stereo ? L"LINK: STEREO" : L"LINK: DUAL-MONO", stereo, Accent::Amber, hovered(PressTarget::Link),
           10.f, 6.f);
    static const wchar_t* const kSlotCaptions[] = {L"SLOT A", L"SLOT B", L"SLOT C", L"SLOT D"};
    for (int i = 0; i < 4; ++i)
        button(slotRect(i), kSlotCaptions[i], instance.activeSlot == i, Accent::Amber, hovered(PressTarget::Slot, i),
               10.f, 5.f);
    button(kLimiter, L"SOFT CLIP LIMITER", p[kParamLimit] > 0.5f, Accent::Amber, hovered(PressTarget::Limiter), 9.5f,
           5.5f);
    button(kFocusFilter, L"SC FOCUS FILTER", p[kParamScOn] > 0.5f, Accent::Cyan, hovered(PressTarget::FocusFilter),
           9.5f, 5.5f);
    button(kSolo, L"SC SOLO AUDITION", p[kParamScSolo] > 0.5f, Accent::Amber, hovered(PressTarget::Solo), 9.5f, 5.5f);
    button(kExternal, L"SC EXTERNAL AUX", p[kParamScExt] > 0.5f, Accent::Cyan, hovered(PressTarget::External), 9.5f,
           5.5f);
    if (area.shows(around(kEnvelopePlotArea))) {
        const ElementClip elementClip(ctx, area, around(kEnvelopePlotArea));
        drawEnvelopeDisplay(ctx, instance);
    }
    for (const KnobSpec& k : kKnobTable) {
        if (!area.shows(knobArea(k))) continue;
        const ElementClip elementClip(ctx, area, knobArea(k));
        const float value = p[static_cast<size_t>(k.param)];
        const std::wstring label = widen(k.label);
        const std::wstring text = widen(formatParameterText(k.param, value));
        const bool typedTarget = editor.typedEntry.target == k.param;
        drawKnob(ctx, KnobLook{k.cx, k.cy, k.radius, value, label.c_str(), text.c_str(), k.centreZero,
                          editor.hover.knob == k.param, typedTarget, editor.dragParam == k.param, k.accent});
        if (typedTarget) drawTypedEntryOverlay(ctx, k.cx, k.cy, k.radius, editor.typedEntry);
    }

}

// The parts of the live layer, each drawn only where its area is: the update badge, the
// update banner (while it is shown), the SIG and OVL lights, the two meter rows.
enum LivePart { kLiveBadge, kLiveBanner, kLiveLights, kLiveMeters, kLiveParts };

// The lights as the audio thread last published them, read once for a frame.
struct LiveLights {
    bool signal, clipping;
};
LiveLights liveLightsOf(const PluginInstance& instance) {
    return {instance.engine.signalPresent, instance.engine.clipping};
}

// Everything that decides the pixels of each part, in LivePart order.
std::vector<std::wstring> liveLooksOf(const PluginInstance& instance, const EditorWindow& editor,
                                      const LiveLights& lights) {
    std::vector<std::wstring> looks(kLiveParts);
    looks[kLiveBadge] = updateBadgeLook(instance, editor.hover.badge);
    looks[kLiveBanner] = updateBannerLook(instance, editor.hover.badge || editor.hover.banner);
    appendBytes(looks[kLiveLights], lights.signal);
    appendBytes(looks[kLiveLights], lights.clipping);
    appendBytes(looks[kLiveMeters], editor.animation.attackMeterShown);
    appendBytes(looks[kLiveMeters], editor.animation.sustainMeterShown);
    return looks;
}

// What may change on every timer tick. Nothing of the controls layer that is drawn after
// these in the dynamic layer's order overlaps them, so drawing them last gives the same
// picture. parts: which of the LivePart parts to draw (each draws only inside its area).
void drawLiveLayer(DrawContext& ctx, PluginInstance& instance, EditorWindow& editor, const LiveLights& lights,
                   const bool (&parts)[kLiveParts]) {
    using namespace layout;
    // The update badge and, while an update is available, the banner belong to the update
    // client; they draw with the editor's kept GDI+ objects and are reused while their looks hold.
    UiDrawCache* cache = ctx.resources ? &ctx.resources->updateDrawing : nullptr;
    if (parts[kLiveBadge]) {
        LogicalRect badge{};
        updateBadgeBox(badge.x, badge.y, badge.width, badge.height);
        drawKeptShape(ctx, L'U', badge, updateBadgeLook(instance, editor.hover.badge),
                      [&] { paintUpdateBadge(instance, ctx.graphics, editor.hover.badge, cache); });
    }
    if (parts[kLiveBanner] && updateAvailable(instance)) {
        const bool hovered = editor.hover.badge || editor.hover.banner;
        LogicalRect banner{};
        updateBannerBox(banner.x, banner.y, banner.width, banner.height);
        drawKeptShape(ctx, L'N', banner, updateBannerLook(instance, hovered),
                      [&] { paintUpdateBanner(instance, ctx.graphics, hovered, cache); });
    }
    const BelowHeader below(ctx.graphics, editor.contentOffset);
    if (parts[kLiveLights]) {
        GpFont* font(makeFont(ctx, 8.5f, true));
        GpStringFormat* format(makeFormat(ctx, Align::Near, Align::Centre));
        drawLed(ctx, kSigLedX, L"SIG", lights.signal, 0xFF38DA8E, 0xFF182E22, font, format);
        drawLed(ctx, kOvlLedX, L"OVL", lights.clipping, 0xFFF25C5C, 0xFF34181A, font, format);
    }
    if (parts[kLiveMeters]) drawEnvelopeMeters(ctx, editor.animation);
}

// Where each part of the live layer can draw (layout units, with margins for pens and
// text), in LivePart order: the update badge, the update banner (in window units: it is
// the band under the header), the SIG and OVL boxes and the two meter rows.
const std::vector<LogicalRect>& liveLayerAreas() {
    static const std::vector<LogicalRect> areas = [] {
        using namespace layout;
        LogicalRect badge{}, banner{};
        updateBadgeBox(badge.x, badge.y, badge.width, badge.height);
        updateBannerBox(banner.x, banner.y, banner.width, banner.height);
        return std::vector<LogicalRect>{around(badge, 8.f), around(banner, 2.f),
                                        {kSigLedX - 4.f, 66.f, kOvlLedX - kSigLedX + 54.f, 26.f},
                                        around(kEnvelopeMeterRows, 2.f)};
    }();
    return areas;
}

// Where each part can draw at all, in LivePart order: its area but for the meters, whose
// area reaches up to the plot's, which is drawn again with every attack, sustain or mix
// change, while the meters' pixels start a unit lower.
const std::vector<LogicalRect>& liveLayerInk() {
    static const std::vector<LogicalRect> ink = [] {
        std::vector<LogicalRect> rects = liveLayerAreas();
        LogicalRect& meters = rects[kLiveMeters];
        const float top = kEnvelopeMetersTop - 1.f;
        meters.height = meters.bottom() - top;
        meters.y = top;
        return rects;
    }();
    return ink;
}

ControlsState controlsStateOf(const PluginInstance& instance, const EditorWindow& editor) {
    ControlsState s;
    s.params = instance.params;
    s.program = instance.currentProgram;
    s.programName = currentProgramName(instance);
    s.activeSlot = instance.activeSlot;
    s.snapshotAvailable = instance.snapshotAvailable;
    s.recoverHovered = editor.hover.recover;
    s.feedbackHovered = editor.hover.feedback;
    s.circuitBypass = instance.circuitBypass;
    s.shieldTripped = instance.shieldTripped;
    s.hoveredDot = editor.hover.dot;
    s.hoveredKnob = editor.hover.knob;
    s.dragParam = editor.dragParam;
    s.typedTarget = editor.typedEntry.target;
    s.typedText = editor.typedEntry.text;
    s.hoveredButton = editor.hover.button;
    return s;
}

// A paint pass on a buffer, scaled from the logical canvas to its pixels. GDI+ draws
// straight into the DIB's memory: the same pixels as through its DC, without a
// round trip through GDI for every shape.
struct PaintPass {
    DrawContext ctx;
    GdipOwned<GpImage> surface;
    GdipOwned<GpGraphics> graphics;
    // clip: pixel rectangles to draw in (none: the whole buffer).
    // keepTexts: texts of this pass are kept and reused (DrawResources::keptBlocks).
    PaintPass(const BackBuffer& buffer, DrawResources& resources, float logicalHeight, bool keepTexts,
              const std::vector<RECT>* clip = nullptr) {
        GdiFlush();  // GDI's pending block copies reach the memory first
        GpBitmap* bitmap = nullptr;
        if (buffer.pixels &&
            gp::GdipCreateBitmapFromScan0(buffer.width, buffer.height, buffer.width * 4, PixelFormat32bppARGB,
                                          static_cast<BYTE*>(buffer.pixels), &bitmap) == Ok) {
            surface.p = bitmap;
            if (gp::GdipGetImageGraphicsContext(surface, graphics.out()) != Ok) graphics.p = nullptr;
            else if (keepTexts) {
                ctx.pixels = static_cast<uint32_t*>(buffer.pixels);
                ctx.pixelWidth = buffer.width;
                ctx.pixelHeight = buffer.height;
                ctx.clip = clip;
            }
        }
        if (!graphics && gp::GdipCreateFromHDC(buffer.dc, graphics.out()) != Ok) return;
        // Set before the scaling, so that the clip is in pixels.
        if (clip)
            for (size_t i = 0; i < clip->size(); ++i) {
                const RECT& r = (*clip)[i];
                gp::GdipSetClipRectI(graphics, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                     i == 0 ? CombineModeReplace : CombineModeUnion);
            }
        gp::GdipScaleWorldTransform(graphics, static_cast<float>(buffer.width) / kEditorLogicalWidth,
                                    static_cast<float>(buffer.height) / logicalHeight, MatrixOrderPrepend);
        setEditorQuality(graphics);
        ctx.pixelScale = static_cast<float>(buffer.width) / kEditorLogicalWidth;
        ctx.graphics = graphics;
        ctx.resources = &resources;
        ctx.family = editorFontFamily(resources);
    }
    ~PaintPass() {
        graphics.reset();  // completes the drawing before the bitmap goes
        surface.reset();
    }
    bool ready() const { return ctx.graphics != nullptr; }
};

bool ensureBuffer(BackBuffer& buffer, HDC target, int32_t width, int32_t height) {
    if (buffer.dc && buffer.width == width && buffer.height == height) return false;
    releaseBackBuffer(buffer);
    return createBackBuffer(buffer, target, width, height);
}

}  // namespace

void PaintEditor(HWND window, PluginInstance& instance, HDC target, const RECT& paintRect) {
    RECT client{};
    if (!GetClientRect(window, &client)) return;
    const int32_t width = client.right - client.left, height = client.bottom - client.top;
    if (width < 1 || height < 1 || !target) return;
    EditorWindow& editor = editorState(instance);
    if (editor.gdiplusToken == 0) return;  // GDI+ did not start: nothing can be drawn
    // The band the window was sized for; a change of band resizes the window, which
    // rebuilds every layer.
    const float canvasHeight = kEditorLogicalHeight + editor.contentOffset;
    if (ensureBuffer(editor.frameBuffer, target, width, height)) editor.frameComposed = false;
    const bool newSize = ensureBuffer(editor.staticLayer, target, width, height);
    if (newSize) {
        clearKnobBitmapCache(editor.knobBitmaps);  // bodies are made for one pixel scale
        releaseDrawResources(editor.drawResources);  // made again for the new size
    }
    if (newSize || !editor.staticValid) {
        editor.controlsValid = false;
        PaintPass pass(editor.staticLayer, editor.drawResources, canvasHeight, false);
        if (pass.ready()) drawStaticLayer(pass.ctx, editor);
        // A part that failed (a knob body that could not be rendered) is tried again next paint.
        editor.staticValid = pass.ready() && pass.ctx.failures == 0;
    }
    if (ensureBuffer(editor.controlsLayer, target, width, height)) editor.controlsValid = false;
    if (!editor.frameBuffer.dc || !editor.staticLayer.dc || !editor.controlsLayer.dc) return;
    // Read before the parameters, so that a change during this paint is drawn by the next.
    const uint32_t version = instance.parameterVersion.load(std::memory_order_relaxed);
    const ControlsState state = controlsStateOf(instance, editor);
    ControlsRedraw redraw;
    if (editor.controlsValid) redraw = controlsRedraw(editor.controlsDrawn, state);
    else redraw.everything = true;
    // A layout rectangle in the buffers' pixels, rounded out by a pixel more.
    const float sx = static_cast<float>(width) / kEditorLogicalWidth;
    const float sy = static_cast<float>(height) / canvasHeight;
    auto addPixels = [&](std::vector<RECT>& out, LogicalRect r, bool windowUnits = false) {
        if (!windowUnits && belowHeader(r.y)) r.y += editor.contentOffset;
        RECT px{static_cast<LONG>(std::floor(r.x * sx)) - 1, static_cast<LONG>(std::floor(r.y * sy)) - 1,
                static_cast<LONG>(std::ceil(r.right() * sx)) + 1, static_cast<LONG>(std::ceil(r.bottom() * sy)) + 1};
        px.left = std::max<LONG>(px.left, 0);
        px.top = std::max<LONG>(px.top, 0);
        px.right = std::min<LONG>(px.right, width);
        px.bottom = std::min<LONG>(px.bottom, height);
        if (px.right > px.left && px.bottom > px.top) out.push_back(px);
    };
    std::vector<RECT> clip;  // what the controls pass redraws (empty: nothing)
    if (!redraw.nothing()) {
        if (redraw.everything) {
            clip.push_back(RECT{0, 0, width, height});
        } else {
            for (const LogicalRect& r : redraw.rects) addPixels(clip, r);
        }
        for (const RECT& r : clip)
            BitBlt(editor.controlsLayer.dc, r.left, r.top, r.right - r.left, r.bottom - r.top, editor.staticLayer.dc,
                   r.left, r.top, SRCCOPY);
        PaintPass pass(editor.controlsLayer, editor.drawResources, canvasHeight, true,
                       redraw.everything ? nullptr : &clip);
        ControlsArea area;
        if (!redraw.everything) {
            area.dirty = &redraw.rects;
            area.pixels = &clip;
        }
        if (pass.ready()) drawControlsLayer(pass.ctx, instance, editor, area);
        editor.controlsDrawn = state;
        // A part that failed (a knob body that could not be rendered) is tried again next paint.
        editor.controlsValid = pass.ready() && pass.ctx.failures == 0;
    }
    editor.drawnParameterVersion = version;
    // The frame keeps what was composed last: only what the controls pass redrew and the
    // live layer's parts whose looks changed come from the controls layer again (a whole
    // copy of the frame was about 1 ms of every frame at 2.0 under Wine), and only those
    // parts, and the ones the controls pass drew over, are drawn again (the two lights
    // and the meters were about 1.2 ms). When the last frame was not finished, or the
    // update banner came or went and the window does not have its band yet (it is then
    // drawn over the content), the whole frame is copied and drawn.
    const LiveLights lights = liveLightsOf(instance);
    const std::vector<std::wstring> looks = liveLooksOf(instance, editor, lights);
    bool drawPart[kLiveParts] = {true, true, true, true};
    if (!editor.frameComposed || redraw.everything || editor.updateBand != updateAvailable(instance) ||
        editor.liveLooksShown.size() != looks.size()) {
        BitBlt(editor.frameBuffer.dc, 0, 0, width, height, editor.controlsLayer.dc, 0, 0, SRCCOPY);
    } else {
        std::vector<RECT> copy = clip;
        for (int part = 0; part < kLiveParts; ++part) {
            // Without its band the banner is not drawn, and its area is the content's.
            if (part == kLiveBanner && !editor.updateBand) {
                drawPart[part] = false;
                continue;
            }
            std::vector<RECT> area, ink;
            addPixels(area, liveLayerAreas()[static_cast<size_t>(part)], part == kLiveBanner);
            addPixels(ink, liveLayerInk()[static_cast<size_t>(part)], part == kLiveBanner);
            // What the controls pass redrew was copied over the part only where it meets its pixels.
            bool drawnOver = false;
            for (const RECT& a : ink)
                for (const RECT& r : clip)
                    if (r.left < a.right && a.left < r.right && r.top < a.bottom && a.top < r.bottom) drawnOver = true;
            const size_t i = static_cast<size_t>(part);
            drawPart[part] = drawnOver || looks[i] != editor.liveLooksShown[i];
            if (drawPart[part]) copy.insert(copy.end(), area.begin(), area.end());
        }
        for (const RECT& r : copy)
            BitBlt(editor.frameBuffer.dc, r.left, r.top, r.right - r.left, r.bottom - r.top, editor.controlsLayer.dc,
                   r.left, r.top, SRCCOPY);
    }
    editor.frameComposed = false;  // until the live layer is drawn
    editor.liveLooksShown.clear();
#if defined(FENROW_EDITOR_TEST_HOOKS)
    if (editorTestHooks().duringPaint) editorTestHooks().duringPaint();
#endif
    if (std::any_of(std::begin(drawPart), std::end(drawPart), [](bool draw) { return draw; })) {
        PaintPass pass(editor.frameBuffer, editor.drawResources, canvasHeight, true);
        if (pass.ready()) drawLiveLayer(pass.ctx, instance, editor, lights, drawPart);
        editor.frameComposed = pass.ready();
        // A part that failed is drawn again next paint, and so is all of it when the update
        // client's verdict changed while the badge was drawn.
        if (pass.ready() && pass.ctx.failures == 0 && liveLooksOf(instance, editor, lights) == looks)
            editor.liveLooksShown = looks;
    } else {
        editor.frameComposed = true;
        editor.liveLooksShown = looks;
    }
    // Only the invalid part reaches the screen; a rectangle outside the client copies it all.
    int x = std::max<int>(paintRect.left, 0), y = std::max<int>(paintRect.top, 0);
    int w = std::min<int>(paintRect.right, width) - x, h = std::min<int>(paintRect.bottom, height) - y;
    if (w <= 0 || h <= 0) {
        x = 0;
        y = 0;
        w = width;
        h = height;
    }
    BitBlt(target, x, y, w, h, editor.frameBuffer.dc, x, y, SRCCOPY);
}
