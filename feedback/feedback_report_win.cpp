// The FEEDBACK action: report files, clipboard summary, relay hand-off and the message box.
// One synchronous run on the editor's UI thread; the relay worker runs on its own.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <ctime>

#include "feedback/feedback_files_win.h"
#include "feedback/feedback_reporter_win.h"
#include "update/suite_settings.h"

namespace {

using FeedbackFiles::fromUtf8;
using FeedbackFiles::toUtf8;

bool copyToClipboard(HWND owner, const std::string& text) {
    if (!OpenClipboard(owner)) return false;
    EmptyClipboard();
    bool placed = false;
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1)) {
        if (void* bytes = GlobalLock(memory)) {
            std::memcpy(bytes, text.c_str(), text.size() + 1);
            GlobalUnlock(memory);
            // The clipboard owns the block only when it took it.
            placed = SetClipboardData(CF_TEXT, memory) != nullptr;
            if (!placed) GlobalFree(memory);
        } else {
            GlobalFree(memory);
        }
    }
    CloseClipboard();
    return placed;
}

// Starts the developer's dashboard script. The interpreter is looked up on PATH only, so
// a python.exe lying in the host's current or program folder is never the one started.
void startDashboardProcess() {
    wchar_t pathList[32768];
    const DWORD pathUnits = GetEnvironmentVariableW(L"PATH", pathList, 32768);
    if (pathUnits == 0 || pathUnits >= 32768) return;
    wchar_t interpreter[MAX_PATH];
    const DWORD found = SearchPathW(pathList, L"python", L".exe", MAX_PATH, interpreter, nullptr);
    if (found == 0 || found >= MAX_PATH) return;

    const std::string command = kDashboardCommandLine;
    std::wstring commandLine(command.begin(), command.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(interpreter, &commandLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                       nullptr, nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

// The relay step: validate the address, claim the cooldown, start the worker, and keep the
// cooldown used up only when a worker really went off for the relay.
RelayStatus submitToRelay(const FeedbackSubmission& fields, int64_t& remainingSeconds,
                          bool& dashboardSending) {
    FeedbackSubmission submission = fields;
    submission.maySend = false;
    RelayStatus status = RelayStatus::SavedLocally;
    CooldownClaim claim;
    if (!submission.relayUrl.empty()) {
        if (!parseRelayUrl(submission.relayUrl).valid) {
            status = RelayStatus::InvalidRelayUrl;
        } else {
            claim = claimFeedbackCooldown();
            remainingSeconds = claim.verdict.remainingSeconds;
            if (!claim.verdict.writable)
                status = RelayStatus::CooldownUnwritable;
            else if (!claim.verdict.maySend)
                status = RelayStatus::CooldownRunning;
            else
                submission.maySend = true;
            submission.cooldownStored = claim.storedBytes;
            submission.cooldownPrevious = claim.previousBytes;
        }
    }
    const bool started =
        (submission.maySend || submission.developerMode) && startFeedbackSubmission(submission);
    if (submission.maySend) status = started ? RelayStatus::BeingSent : RelayStatus::NotStarted;
    dashboardSending = submission.developerMode && started;
    settleFeedbackCooldown(claim, submission.maySend && started);
    return status;
}

}  // namespace

void createFeedbackReport(HWND editorWindow, const ReportIdentity& identity, HBITMAP frameDib,
                          HDC frameDc, const std::string& stateJson) {
    HWND owner = editorWindow;
    if (!owner) owner = GetActiveWindow();
    if (!owner) owner = GetForegroundWindow();

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_s(&local, &now);
    const ReportNames names = makeReportNames(identity, local);

    // Only the user's own settings turn developer mode on; the scratch folder alone does not.
    const bool developerMode = SuiteSettings::developerModeEnabled();
    // Without an application-data folder there is no reports folder at all: nothing is
    // written at the drive's root or anywhere else.
    const std::wstring suite = SuiteSettings::suiteFolderWide();
    const std::wstring appData =
        suite.empty() ? std::wstring() : suite.substr(0, suite.size() - std::wcslen(L"\\FenrowAudio"));
    std::wstring base;
    if (developerMode)
        base = fromUtf8(kDeveloperInboxFolder);
    else if (!suite.empty())
        base = suite + L"\\Feedback";
    if (!suite.empty()) CreateDirectoryW(suite.c_str(), nullptr);

    ReportOutcome outcome;
    const bool baseReady = FeedbackFiles::ensurePlainFolder(base);
    outcome.folderAvailable = baseReady && FeedbackFiles::ensurePlainFolder(base + L"\\reports");
    const bool screenshotsReady = baseReady && FeedbackFiles::ensurePlainFolder(base + L"\\screenshots");

    if (frameDib && frameDc && screenshotsReady)
        outcome.screenshotWritten = captureBackBufferToBmp(
            frameDib, frameDc, base + L"\\screenshots\\" + fromUtf8(names.id) + L".bmp");
    const std::string screenshotRef = screenshotReference(outcome.screenshotWritten, names.id);

    const std::string rawTail = readShieldLogTail();
    const std::string escapedTail = escapeJsonText(rawTail);

    const std::wstring reportPath = base + L"\\reports\\" + fromUtf8(names.id) + L".json";
    if (outcome.folderAvailable)
        outcome.reportWritten = FeedbackFiles::replaceFile(
            reportPath, toCrLf(buildReportJson(identity, names, screenshotRef, escapedTail, stateJson)));
    if (baseReady)
        outcome.logWritten = FeedbackFiles::appendToFile(
            base + L"\\FEEDBACK_LOG.md", toCrLf(buildFeedbackLogRow(identity, names, screenshotRef)));

    // The summary may be pasted anywhere: the path names the profile, not the account.
    const std::string reportText = outcome.reportWritten
                                       ? displayReportPath(toUtf8(reportPath), toUtf8(appData))
                                       : std::string(kReportNotSavedText);
    outcome.clipboardCopied =
        copyToClipboard(owner, buildMarkdownSummary(identity, names, reportText, rawTail, stateJson));

    FeedbackSubmission submission;
    submission.pluginName = identity.pluginName;
    submission.version = identity.version;
    submission.hostName = kFeedbackHostName;
    submission.relayUrl = SuiteSettings::readRelayUrl();
    submission.machineId = computeMachineId();
    submission.reportId = names.id;
    submission.escapedShieldTail = escapedTail;
    submission.developerMode = developerMode;
    int64_t remainingSeconds = 0;
    const RelayStatus relay = submitToRelay(submission, remainingSeconds, outcome.dashboardSending);

    const std::string status = buildStatusLine(relay, remainingSeconds);
    const std::wstring message = fromUtf8(buildMessageText(developerMode, outcome, status, names.id));
    const std::wstring title = fromUtf8(kFeedbackBoxTitle);
    const UINT buttons = outcome.folderAvailable ? MB_YESNO : MB_OK;
    const int answer = MessageBoxW(owner, message.c_str(), title.c_str(),
                                   buttons | MB_ICONINFORMATION | MB_TOPMOST);
    if (answer == IDYES) {
        ShellExecuteW(owner, L"open", (base + L"\\reports").c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        if (developerMode) {
            startDashboardProcess();
            ShellExecuteA(owner, "open", kDashboardPageUrl, nullptr, nullptr, SW_SHOWNORMAL);
        }
    }
    if (owner) {
        if (HWND top = GetAncestor(owner, GA_ROOT)) SetFocus(top);
    }
}
