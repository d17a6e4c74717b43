// The seam between the platform-free core and each front. The Windows DLL links the
// editor, update client and feedback services; the headless front (Linux .so, native
// tests) links versions that have no editor and start no service.
#pragma once

#include <cstdint>

struct PluginInstance;

// Construction: update client and installed-build discovery. Destruction: editor
// resources and the update client. Both run on the thread that creates/closes the plug-in.
void attachServices(PluginInstance& instance);
void detachServices(PluginInstance& instance);

// Whether this front can show an editor (effFlagsHasEditor).
bool frontHasEditor();

// Editor opcodes (user-interface thread).
intptr_t editorGetRect(PluginInstance& instance, void* rectPointerOut);
intptr_t editorOpen(PluginInstance& instance, void* parentWindow);
intptr_t editorClose(PluginInstance& instance);  // also used by effClose when the window still exists
intptr_t editorKeyDown(PluginInstance& instance, int32_t character, intptr_t virtualKey);
// Repaints the whole editor when it is open (program or chunk set by the host, recover).
void editorRepaint(PluginInstance& instance);
