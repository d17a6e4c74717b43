// A small DLL holding the relay worker, for the unload test: the host loads it, starts
// submissions, frees it at once and watches the module stay mapped until the last worker
// has finished its request and released it.
#include <windows.h>

#include "feedback/feedback_reporter_win.h"

extern "C" __declspec(dllexport) void fenrowProbeSubmit(const char* relayUrl, int developerMode) {
    FeedbackSubmission s;
    s.pluginName = "FenrowDesigner";
    s.version = "3.0.0";
    s.hostName = kFeedbackHostName;
    s.relayUrl = relayUrl ? relayUrl : "";
    s.machineId = "0123456789abcdef01234567";
    s.reportId = "FenrowDesigner_20260115_143022";
    s.escapedShieldTail = escapeJsonText(kShieldLogTailNoFaults);
    s.developerMode = developerMode != 0;
    s.maySend = true;
    startFeedbackSubmission(s);
}

extern "C" __declspec(dllexport) int fenrowProbeRunningWorkers() { return runningFeedbackWorkers(); }
