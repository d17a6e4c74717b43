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
// bottom-up BMP file. False when either handle is missing or any step fails, and when the
// path is not a plain file (a folder, link, pipe or device).
bool captureBackBufferToBmp(HBITMAP dib, HDC dc, const std::wstring& path);
// The same with a path in the ANSI code page.
bool captureBackBufferToBmp(HBITMAP dib, HDC dc, const std::string& path);

// The last 1200 bytes of the host-shield log, "None" when the application-data folder is
// unknown, "None (Zero Faults)" when the log is missing or empty.
std::string readShieldLogTail();

// ---- Relay submission ---------------------------------------------------------------

struct FeedbackCooldown {
    bool writable = false;         // feedback_cooldown.dat could be opened for writing
    bool maySend = false;          // writable, and 12 hours have passed since the last send
    int64_t remainingSeconds = 0;  // when writable and maySend is false: 1..43200
};

// A cooldown check that keeps the file open until the caller knows whether it sent.
struct CooldownClaim {
    FeedbackCooldown verdict;
    HANDLE file = INVALID_HANDLE_VALUE;
    std::string previousBytes;  // what the file held before `now` was stored
    std::string storedBytes;    // what the claim stored, when it stored anything
};
// UI thread. Opens feedback_cooldown.dat (creating the suite folder and the file); when
// sending is allowed stores the current time in it at once. Without an application-data
// folder, or when the file cannot be opened for writing (read-only folder, a folder or
// anything but a plain file at its path), the verdict is not writable and not maySend.
CooldownClaim claimFeedbackCooldown();
// UI thread. sent=false puts the previous content back (nothing went out, so the 12 hours
// are not used up); closes the file either way.
void settleFeedbackCooldown(CooldownClaim& claim, bool sent);
// UI thread. claim + settle(sent=true): the plain check.
FeedbackCooldown checkFeedbackCooldown();

// UI thread. 24 lowercase hex digits from the salt, the MachineGuid and the C: serial.
std::string computeMachineId();

// The worker's record; it owns copies of every text.
// The relay record (what the body carries) and how to send it.
struct FeedbackSubmission : RelayRecord {
    std::string relayUrl;
    bool developerMode = false;
    bool maySend = false;
    // The cooldown claimed for this send: given back when the record never reaches the relay.
    std::string cooldownStored, cooldownPrevious;
    HMODULE module = nullptr;  // counted reference, taken at start, released as the thread ends
};

// UI thread. Starts one detached worker with a copy of `fields` (its module member is
// ignored); never blocks. False when no worker could be started (nothing is sent then).
bool startFeedbackSubmission(const FeedbackSubmission& fields);

struct RelayPostOutcome {
    enum Result { NotSent, Answered, Failed, TimedOut } result = NotSent;
    DWORD status = 0;       // HTTP status when Answered (a redirect is answered, not followed)
    DWORD error = 0;        // WinHTTP error when Failed
    bool released = true;   // the HTTP stack let go of the request within the grace time
    // The whole request went out to a verified peer, it answered, or it was still busy at the
    // deadline; false only when the record surely never got there.
    bool reachedPeer = false;
};

// Worker thread. One POST of the relay body to requestPath on baseUrl's host and port
// (baseUrl must pass parseRelayUrl). Ends within kRelayPostCeilingMs plus, after a time-out,
// kRelayReleaseGraceMs, whatever the server does; follows no redirect.
RelayPostOutcome postFeedbackJson(const FeedbackSubmission& submission, const std::string& baseUrl,
                                  const wchar_t* requestPath);

// Workers started by this module that have not yet freed their record (for tests).
int runningFeedbackWorkers();

// ---- Report files and messages (UI thread) ------------------------------------------

// The FEEDBACK action. Blocks while its message box is open. Any handle may be null.
void createFeedbackReport(HWND editorWindow, const ReportIdentity& identity, HBITMAP frameDib,
                          HDC frameDc, const std::string& stateJson);
#endif
