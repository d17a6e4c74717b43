// The envelope response plot and the two CV meters (item 18 of the dynamic layer).
#pragma once

#include "editor/draw_primitives_win.h"

struct PluginInstance;

// The box, the plot and everything else of the display that follows the parameters;
// the meter rows' labels, boxes and scales only with meterFrames.
void drawEnvelopeDisplay(DrawContext& ctx, const PluginInstance& instance, bool meterFrames = true);
// The two meter rows, drawn over the box.
void drawEnvelopeMeters(DrawContext& ctx, const EditorAnimation& meters);
