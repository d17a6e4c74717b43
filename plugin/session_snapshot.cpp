/*
 * Writes the instance's state chunk to the session file and applies it back on recovery; without
 * an instance, chunk text or file content, nothing happens.
 */
#include "plugin/session_snapshot.h"

#include <string>

#include "plugin/plugin_instance.h"
#include "plugin/plugin_services.h"
#include "plugin/product.h"
#include "plugin/state_chunk.h"
#include "shield/crash_vault.h"

void saveSessionSnapshot(PluginInstance* instance) {
    if (!instance) return;
    const std::string chunk = buildStateChunk(instance);
    if (chunk.empty()) return;
    // A failed write leaves the flag as it was, so an earlier true stays.
    if (writeSessionFile(kPluginName, chunk)) instance->snapshotAvailable = true;
}

void recoverSession(PluginInstance* instance, void* /*editorWindow: repainted through the editor seam*/) {
    if (!instance) return;
    const std::string content = readSessionFile(kPluginName);
    if (content.empty()) return;
    if (applyStateChunk(instance, content.data(), content.size())) editorRepaint(*instance);
}

bool sessionSnapshotExists() { return probeSessionFile(kPluginName); }
