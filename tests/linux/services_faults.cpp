// Test-only front services for FenrowDesigner_faults.so: the production .so's core,
// engine, shield and entry point with a services seam that misbehaves on request, so
// that a test host can provoke faults inside a guarded entry point. The request is
// the text passed as effEditOpen's pointer (the headless front declines that opcode).
#include <cstring>
#include <stdexcept>

#include "plugin/plugin_instance.h"
#include "plugin/plugin_services.h"
#include "plugin/session_snapshot.h"

namespace {

int volatile gZero = 0;

// Uninstrumented, so that the sanitized build faults for real instead of reporting.
__attribute__((no_sanitize("address", "undefined")))
intptr_t misbehave(PluginInstance& instance, const char* request) {
    if (!request) return 0;
    if (!std::strcmp(request, "throw")) throw std::runtime_error("thrown inside the plug-in");
    if (!std::strcmp(request, "throw-int")) throw 42;
    if (!std::strcmp(request, "segv")) {
        *static_cast<int volatile*>(nullptr) = 1;
    } else if (!std::strcmp(request, "fpe")) {
        return 100 / gZero;
    } else if (!std::strcmp(request, "ill")) {
        __builtin_trap();
    } else if (!std::strcmp(request, "save")) {  // what the editor does after each change
        saveSessionSnapshot(&instance);
    } else if (!std::strcmp(request, "recover")) {  // the editor's RECOVER button
        recoverSession(&instance, nullptr);
    } else if (!std::strcmp(request, "snapshot?")) {
        return instance.snapshotAvailable ? 1 : 0;
    }
    return 1;
}

}  // namespace

void attachServices(PluginInstance&) {}
void detachServices(PluginInstance&) {}
bool frontHasEditor() { return false; }
intptr_t editorGetRect(PluginInstance&, void*) { return 0; }
intptr_t editorOpen(PluginInstance& instance, void* request) {
    return misbehave(instance, static_cast<const char*>(request));
}
intptr_t editorClose(PluginInstance& instance) {
    instance.editorWindow = nullptr;
    return 0;
}
intptr_t editorKeyDown(PluginInstance&, int32_t, intptr_t) { return 0; }
void editorRepaint(PluginInstance&) {}
