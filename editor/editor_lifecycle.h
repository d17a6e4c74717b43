// Editor state owned by the instance across editor open/close (Windows front).
#pragma once

struct PluginInstance;

// Frees the editor's state (knob images, typed entry, drawing resources) at instance destruction.
void releaseEditorState(PluginInstance& instance);
