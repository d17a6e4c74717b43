// The instance's state in the crash vault: what the editor saves after each edit and what
// RECOVER brings back. User-interface thread (and the constructor's probe).
#pragma once

struct PluginInstance;

// Builds the chunk and replaces the session file; sets snapshotAvailable on success.
void saveSessionSnapshot(PluginInstance* instance);

// Reads the session file and applies it; repaints the editor when it was applied.
void recoverSession(PluginInstance* instance, void* editorWindow);

// Whether this plug-in's session file holds a snapshot (constructor's probe).
bool sessionSnapshotExists();
