// The envelope response plot and the two CV meters (item 18 of the dynamic layer).
#pragma once

#include "editor/draw_primitives_win.h"

struct PluginInstance;

// What never changes: the box, the title, the grid, the separator and the meter rows'
// labels, boxes and scales. Nothing drawn before the display overlaps it, so it belongs
// to the static layer.
void drawEnvelopeBackdrop(DrawContext& ctx);
// What follows the parameters: the status text and the curves, over the backdrop.
void drawEnvelopeDisplay(DrawContext& ctx, const PluginInstance& instance);
// The two meter rows, drawn over the box.
void drawEnvelopeMeters(DrawContext& ctx, const EditorAnimation& meters);
