// The FEEDBACK action on Windows: screenshot, shield-log tail, report files, clipboard,
// message box, and the detached relay worker. Texts come from feedback_rules.h.
#pragma once

#if defined(_WIN32)
#include <windows.h>

#include <cstdint>
#include <string>

#include "feedback/feedback_rules.h"

// ---- Diagnostic snapshot (UI thread) ------------------------------------------------

// Copies the frame in dc (the editor's frame buffer, dib selected into it) into a 24-bit
// bottom-up BMP file. False when either handle is missing or any step fails.
bool captureBackBufferToBmp(HBITMAP dib, HDC dc, const std::string& path);

// The last 1200 bytes of the host-shield log, "None" when the application-data folder is
// unknown, "None (Zero Faults)" when the log is missing or empty.
std::string readShieldLogTail();

// ---- Relay submission ---------------------------------------------------------------

struct FeedbackCooldown {
    bool maySend = true;
    int64_t remainingSeconds = 0;  // when maySend is false: 1..43200
};
// UI thread. Reads, and when sending is allowed rewrites, feedback_cooldown.dat.
FeedbackCooldown checkFeedbackCooldown();

// UI thread. 24 lowercase hex digits from the salt, the MachineGuid and the C: serial.
std::string computeMachineId();

// The worker's record; it owns copies of every text.
// The relay record (what the body carries) and how to send it.
struct FeedbackSubmission : RelayRecord {
    std::string relayUrl;
    bool developerMode = false;
    bool maySend = false;
    HMODULE module = nullptr;  // counted reference, taken at start, released as the thread ends
};

// UI thread. Starts one detached worker with a copy of `fields` (its module member is
// ignored); never blocks.
void startFeedbackSubmission(const FeedbackSubmission& fields);

// Worker thread. One POST of the relay body to requestPath on baseUrl's host and port;
// the outcome is not reported.
void postFeedbackJson(const FeedbackSubmission& submission, const std::string& baseUrl,
                      const wchar_t* requestPath);

// Workers started by this module that have not yet freed their record (for tests).
int runningFeedbackWorkers();

// ---- Report files and messages (UI thread) ------------------------------------------

// The FEEDBACK action. Blocks while its message box is open. Any handle may be null.
void createFeedbackReport(HWND editorWindow, const ReportIdentity& identity, HBITMAP frameDib,
                          HDC frameDc, const std::string& stateJson);
#endif
