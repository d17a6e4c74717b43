// Placeholder until the update client lands: no badge, no banner, clicks do nothing.
#include "editor/editor_service_hooks.h"

bool updateAvailable(const PluginInstance&) { return false; }
void paintUpdateStatus(const PluginInstance&, Gdiplus::GpGraphics*, bool) {}
void runUpdateCommandFromEditor(PluginInstance&, HWND) {}
