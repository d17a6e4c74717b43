// Placeholder until the editor lands: the editor cannot be created.
#include "editor/editor_lifecycle.h"
#include "plugin/plugin_instance.h"
#include "plugin/plugin_services.h"

// Answers the editor entry points without ever making a window: opening needs a non-null parent
// and leaves editorWindow null, while the rectangle and key calls report 0.
void releaseEditorState(PluginInstance&) {}
intptr_t editorGetRect(PluginInstance&, void*) { return 0; }
intptr_t editorOpen(PluginInstance& instance, void* parent) {
    if (!parent) return 0;
    instance.editorWindow = nullptr;
    return 1;
}
intptr_t editorClose(PluginInstance& instance) {
    instance.editorWindow = nullptr;
    return 1;
}
intptr_t editorKeyDown(PluginInstance&, int32_t, intptr_t) { return 0; }
void editorRepaint(PluginInstance&) {}
