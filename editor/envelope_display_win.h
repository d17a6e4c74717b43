// The envelope response plot and the two CV meters (item 18 of the dynamic layer).
#pragma once

#include "editor/draw_primitives_win.h"

struct PluginInstance;

void drawEnvelopeDisplay(DrawContext& ctx, const PluginInstance& instance, const EditorAnimation& meters);
