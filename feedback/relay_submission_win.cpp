// The relay submission: cooldown file, machine id, and the detached worker with its
// WinHTTP POSTs. The worker pins this module so that the host may unload the plug-in
// while a slow relay is still being waited for.
#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <cstdio>
#include <ctime>

#include "feedback/feedback_reporter_win.h"
#include "update/suite_settings.h"

namespace {

std::atomic<int> gRunningWorkers{0};

// Widens one byte per UTF-16 unit: URLs are plain ASCII text.
std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

FeedbackCooldown checkFeedbackCooldown() {
    FeedbackCooldown result;
    const std::string suite = SuiteSettings::suiteFolder();
    if (suite.empty()) return result;
    CreateDirectoryA(suite.c_str(), nullptr);
    const std::string path = suite + "\\feedback_cooldown.dat";

    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    int64_t last = 0;
    if (FILE* file = std::fopen(path.c_str(), "r")) {
        char text[4096];
        const std::size_t n = std::fread(text, 1, sizeof text, file);
        std::fclose(file);
        last = parseCooldownFile(std::string_view(text, n));
    }
    const CooldownVerdict verdict = decideCooldown(last, now);
    if (verdict.maySend) {
        if (FILE* file = std::fopen(path.c_str(), "w")) {  // text mode: the line ends in CR LF
            std::fputs(formatCooldownFile(now).c_str(), file);
            std::fclose(file);
        }
    }
    result.maySend = verdict.maySend;
    result.remainingSeconds = verdict.remainingSeconds;
    return result;
}

std::string computeMachineId() {
    char guid[128] = {};
    bool haveGuid = false;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography", 0,
                      KEY_READ | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
        DWORD size = sizeof guid - 1;
        DWORD type = 0;
        haveGuid = RegQueryValueExA(key, "MachineGuid", nullptr, &type,
                                    reinterpret_cast<BYTE*>(guid), &size) == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    DWORD serial = 0;
    const bool haveSerial =
        GetVolumeInformationA("C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0) != 0;
    const uint32_t serial32 = serial;
    return machineIdFromInput(machineIdInput(haveGuid ? guid : nullptr, haveSerial ? &serial32 : nullptr));
}

void postFeedbackJson(const FeedbackSubmission& submission, const std::string& baseUrl,
                      const wchar_t* requestPath) {
    if (baseUrl.empty()) return;
    const std::wstring url = widen(baseUrl);

    wchar_t hostName[256] = {};
    wchar_t urlPath[1024] = {};
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = hostName;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = urlPath;
    parts.dwUrlPathLength = 1024;
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return;
    // Only scheme, host and port count: the request path is ours.

    HINTERNET session = WinHttpOpen(widen(kRelayUserAgent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) return;
    WinHttpSetTimeouts(session, 3000, 3000, 4000, 4000);
    HINTERNET connection = WinHttpConnect(session, hostName, parts.nPort, 0);
    if (!connection) {
        WinHttpCloseHandle(session);
        return;
    }
    const DWORD secure = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    HINTERNET request = WinHttpOpenRequest(connection, L"POST", requestPath, nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, secure);
    if (!request) {
        WinHttpCloseHandle(connection);
        WinHttpCloseHandle(session);
        return;
    }
    // The receive time-out alone does not bound the wait for a response that never comes.
    DWORD responseTimeout = 4000;
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout,
                     sizeof responseTimeout);

    std::string body = buildRelayBody(submission);
    const std::wstring headers = widen(std::string(kRelayHeaders));
    const DWORD bodyBytes = static_cast<DWORD>(body.size());
    if (WinHttpSendRequest(request, headers.c_str(), static_cast<DWORD>(headers.size()), &body[0],
                           bodyBytes, bodyBytes, 0))
        WinHttpReceiveResponse(request, nullptr);  // status and content are not used

    WinHttpCloseHandle(request);
    WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);
}

namespace {

// The worker. Owns its record; ends by releasing the module and the thread in one step,
// so no instruction of this module runs after the module may have been unmapped.
DWORD WINAPI feedbackWorkerMain(void* parameter) {
    auto* submission = static_cast<FeedbackSubmission*>(parameter);
    if (submission->maySend && !submission->relayUrl.empty())
        postFeedbackJson(*submission, submission->relayUrl, L"/v1/feedback");
    if (submission->developerMode)
        postFeedbackJson(*submission, kDashboardBaseUrl, L"/api/submit");
    HMODULE module = submission->module;
    delete submission;
    gRunningWorkers.fetch_sub(1);
    FreeLibraryAndExitThread(module, 0);
}

}  // namespace

void startFeedbackSubmission(const FeedbackSubmission& fields) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&feedbackWorkerMain), &module))
        return;  // without a pin the worker could outlive its code
    auto* submission = new FeedbackSubmission(fields);
    submission->module = module;
    gRunningWorkers.fetch_add(1);
    HANDLE thread = CreateThread(nullptr, 0, feedbackWorkerMain, submission, 0, nullptr);
    if (!thread) {
        gRunningWorkers.fetch_sub(1);
        delete submission;
        FreeLibrary(module);
        return;
    }
    CloseHandle(thread);  // detached: never joined
}

int runningFeedbackWorkers() { return gRunningWorkers.load(); }
