// The editor's FEEDBACK click (UI thread): the state as it is now, then the report with
// the frame the editor composed last.
#include "editor/editor_service_hooks.h"
#include "feedback/feedback_reporter_win.h"
#include "plugin/plugin_instance.h"

void runFeedbackFromEditor(PluginInstance& instance, HWND editorWindow, HBITMAP frameDib,
                           HDC frameDc) {
    const std::string stateJson = buildStateJson(&instance);
    createFeedbackReport(editorWindow, ReportIdentity{}, frameDib, frameDc, stateJson);
}
