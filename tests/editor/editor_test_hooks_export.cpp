// Exports of the editor's test build only: make the next paint passes fault.
#include <stdexcept>

#include "editor/editor_window.h"
#include "plugin/plugin_instance.h"

namespace {

void accessViolation() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

void escapingException() { throw std::runtime_error("paint"); }

}  // namespace

// 0: no fault, 1: access violation, 2: a C++ exception that escapes.
extern "C" __declspec(dllexport) void fenrowEditorTestSetPaintFault(int kind) {
    editorTestHooks().duringPaint = kind == 1 ? accessViolation : kind == 2 ? escapingException : nullptr;
}

// Sets the flag the processing guard sets after a fault in a block.
extern "C" __declspec(dllexport) void fenrowEditorTestTripShield(Vst2Effect* effect) {
    if (effect && effect->user) static_cast<PluginInstance*>(effect->user)->shieldTripped = true;
}
