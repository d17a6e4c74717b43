// The crash vault: one session file holding the last editor-made state chunk.
#pragma once

struct PluginInstance;

// True when the session file exists and holds more than 16 bytes (constructor's probe).
bool probeSessionFile();

// Builds the chunk and replaces the session file; sets snapshotAvailable on success.
void saveSessionSnapshot(PluginInstance* instance);

// Reads the session file and applies it; repaints the editor when it was applied.
void recoverSession(PluginInstance* instance, void* editorWindow);
