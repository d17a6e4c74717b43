// The FEEDBACK action: report files, clipboard summary, relay hand-off and the message box.
// One synchronous run on the editor's UI thread; the relay worker runs on its own.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "feedback/feedback_reporter_win.h"
#include "update/suite_settings.h"

namespace {

bool developerScratchPresent() {
    return GetFileAttributesA(kDeveloperScratchFolder) != INVALID_FILE_ATTRIBUTES;
}

// Text mode: every "\n" reaches the file as CR LF.
void writeTextFile(const std::string& path, const char* mode, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), mode);
    if (!file) return;
    std::fputs(text.c_str(), file);
    std::fclose(file);
}

void copyToClipboard(HWND owner, const std::string& text) {
    if (!OpenClipboard(owner)) return;
    EmptyClipboard();
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1)) {
        if (void* bytes = GlobalLock(memory)) {
            std::memcpy(bytes, text.c_str(), text.size() + 1);
            GlobalUnlock(memory);
            // The clipboard owns the block only when it took it.
            if (!SetClipboardData(CF_TEXT, memory)) GlobalFree(memory);
        } else {
            GlobalFree(memory);
        }
    }
    CloseClipboard();
}

std::wstring fromUtf8(const std::string& text) {
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (units <= 0) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], units);
    wide.resize(static_cast<std::size_t>(units - 1));
    return wide;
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

    const bool developerMode = developerScratchPresent();
    // Without an application-data folder the paths start at the current drive's root.
    std::string suite = SuiteSettings::suiteFolder();
    if (suite.empty()) suite = "\\FenrowAudio";
    const std::string base = developerMode ? std::string(kDeveloperInboxFolder) : suite + "\\Feedback";
    CreateDirectoryA(suite.c_str(), nullptr);
    CreateDirectoryA(base.c_str(), nullptr);
    CreateDirectoryA((base + "\\reports").c_str(), nullptr);
    CreateDirectoryA((base + "\\screenshots").c_str(), nullptr);

    bool screenshotWritten = false;
    if (frameDib && frameDc)
        screenshotWritten = captureBackBufferToBmp(
            frameDib, frameDc, base + "\\screenshots\\" + names.id + ".bmp");
    const std::string screenshotRef = screenshotReference(screenshotWritten, names.id);

    const std::string rawTail = readShieldLogTail();
    const std::string escapedTail = escapeJsonText(rawTail);

    const std::string reportPath = base + "\\reports\\" + names.id + ".json";
    writeTextFile(reportPath, "w",
                  buildReportJson(identity, names, screenshotRef, escapedTail, stateJson));
    writeTextFile(base + "\\FEEDBACK_LOG.md", "a", buildFeedbackLogRow(identity, names, screenshotRef));

    copyToClipboard(owner, buildMarkdownSummary(identity, names, reportPath, rawTail, stateJson));

    const FeedbackCooldown cooldown = checkFeedbackCooldown();
    const std::string relayUrl = SuiteSettings::readRelayUrl();
    FeedbackSubmission submission;
    submission.pluginName = identity.pluginName;
    submission.version = identity.version;
    submission.hostName = kFeedbackHostName;
    submission.relayUrl = relayUrl;
    submission.machineId = computeMachineId();
    submission.reportId = names.id;
    submission.escapedShieldTail = escapedTail;
    submission.developerMode = developerMode;
    submission.maySend = cooldown.maySend;
    startFeedbackSubmission(submission);

    const std::string status =
        buildStatusLine(cooldown.maySend, relayUrl.empty(), cooldown.remainingSeconds);
    const std::wstring message = fromUtf8(buildMessageText(developerMode, status, names.id));
    const std::wstring title = fromUtf8(kFeedbackBoxTitle);
    const int answer = MessageBoxW(owner, message.c_str(), title.c_str(),
                                   MB_YESNO | MB_ICONINFORMATION | MB_TOPMOST);
    if (answer == IDYES) {
        ShellExecuteA(owner, "open", (base + "\\reports").c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        if (developerMode) {
            startDashboardProcess();
            ShellExecuteA(owner, "open", kDashboardPageUrl, nullptr, nullptr, SW_SHOWNORMAL);
        }
    }
    if (owner) {
        if (HWND top = GetAncestor(owner, GA_ROOT)) SetFocus(top);
    }
}
