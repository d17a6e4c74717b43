// Placeholder until the feedback reporter lands: FEEDBACK does nothing.
#include "editor/editor_service_hooks.h"

void runFeedbackFromEditor(PluginInstance&, HWND, HBITMAP, HDC) {}
