// The envelope response plot and the two CV meters (item 18 of the dynamic layer).
#pragma once

#include "editor/draw_primitives_win.h"

struct PluginInstance;

// What never changes: the box, the title, the grid, the separator and the meter rows'
// labels, boxes and scales. Nothing drawn before the display overlaps it, so it belongs
// to the static layer.
void drawEnvelopeBackdrop(DrawContext& ctx);
// The idealised hit (the dashed curve), which no setting changes. Nothing the controls
// layer draws before the curves overlaps it, so it is drawn last in the static layer (it
// was about 0.5 ms of every plot drawn at 2.0 under Wine).
void drawEnvelopeReference(DrawContext& ctx);
// What follows the parameters: the status text and the shaped curves, over the backdrop
// and the reference.
void drawEnvelopeDisplay(DrawContext& ctx, const PluginInstance& instance);
// The two meter rows, drawn over the box; nothing of them lies above this (layout units).
constexpr float kEnvelopeMetersTop = 546.f;
// The two meter rows, drawn over the box.
void drawEnvelopeMeters(DrawContext& ctx, const EditorAnimation& meters);
