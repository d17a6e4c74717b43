// The Windows front: the editor, the update client and the feedback reporter.
#include "editor/editor_lifecycle.h"
#include "plugin/plugin_instance.h"
#include "plugin/plugin_services.h"
#include "update/update_client_lifecycle.h"

void attachServices(PluginInstance& instance) {
    createUpdateClient(instance);  // constructs the client and discovers the installed build
}

void detachServices(PluginInstance& instance) {
    releaseEditorState(instance);  // knob images and drawing resources
    destroyUpdateClient(instance);  // stops it first
}

bool frontHasEditor() { return true; }
