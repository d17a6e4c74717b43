// The headless front (Linux hosts, native tests): no editor, no update client.
// The host shows its own generic controls.
#include "plugin/plugin_instance.h"
#include "plugin/plugin_services.h"

void attachServices(PluginInstance&) {}
void detachServices(PluginInstance&) {}
bool frontHasEditor() { return false; }
intptr_t editorGetRect(PluginInstance&, void*) { return 0; }
intptr_t editorOpen(PluginInstance&, void*) { return 0; }
intptr_t editorClose(PluginInstance& instance) {
    instance.editorWindow = nullptr;
    return 0;
}
intptr_t editorKeyDown(PluginInstance&, int32_t, intptr_t) { return 0; }
void editorRepaint(PluginInstance&) {}
