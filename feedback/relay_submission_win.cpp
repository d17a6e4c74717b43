// The relay submission: cooldown file, machine id, and the detached worker with its
// WinHTTP POSTs. The worker pins this module so that the host may unload the plug-in
// while a slow relay is still being waited for.
#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <cstdio>
#include <ctime>

#include "feedback/feedback_files_win.h"
#include "feedback/feedback_reporter_win.h"
#include "update/suite_settings.h"

namespace {

std::atomic<int> gRunningWorkers{0};

// Widens one byte per UTF-16 unit: URLs are plain ASCII text.
std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

CooldownClaim claimFeedbackCooldown() {
    CooldownClaim claim;
    const std::wstring suite = SuiteSettings::suiteFolderWide();
    if (suite.empty()) return claim;  // no folder, no rate limit: so no send either
    CreateDirectoryW(suite.c_str(), nullptr);
    claim.file = FeedbackFiles::openPlainFile(suite + L"\\feedback_cooldown.dat", GENERIC_READ | GENERIC_WRITE,
                                              OPEN_ALWAYS);
    if (claim.file == INVALID_HANDLE_VALUE) return claim;
    claim.verdict.writable = true;

    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    claim.previousBytes = FeedbackFiles::readOpenFile(claim.file, 4096);
    const CooldownVerdict verdict = decideCooldown(parseCooldownFile(claim.previousBytes), now);
    claim.verdict.remainingSeconds = verdict.remainingSeconds;
    if (verdict.maySend) {
        // Stored before anything is sent: a file that takes no write allows no send.
        claim.storedBytes = toCrLf(formatCooldownFile(now));
        claim.verdict.maySend = FeedbackFiles::rewriteOpenFile(claim.file, claim.storedBytes);
        if (!claim.verdict.maySend) {
            claim.verdict.writable = false;
            FeedbackFiles::rewriteOpenFile(claim.file, claim.previousBytes);
        }
    }
    return claim;
}

void settleFeedbackCooldown(CooldownClaim& claim, bool sent) {
    if (claim.file == INVALID_HANDLE_VALUE) return;
    if (claim.verdict.maySend && !sent) FeedbackFiles::rewriteOpenFile(claim.file, claim.previousBytes);
    CloseHandle(claim.file);
    claim.file = INVALID_HANDLE_VALUE;
}

namespace {

// Worker thread. The relay never got the record (no connection, a peer that failed
// verification, no answer before anything was sent): the 12 hours are not used up. Only
// the time this send stored is taken back; a file changed since then is left alone. The
// click's own claim may still hold the file for a moment.
void giveBackFeedbackCooldown(const std::string& stored, const std::string& previous) {
    const std::wstring suite = SuiteSettings::suiteFolderWide();
    if (suite.empty() || stored.empty()) return;
    for (int attempt = 0; attempt < 40; ++attempt) {
        HANDLE file = FeedbackFiles::openPlainFile(suite + L"\\feedback_cooldown.dat",
                                                   GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0);
        if (file != INVALID_HANDLE_VALUE) {
            if (FeedbackFiles::readOpenFile(file, 4096) == stored) FeedbackFiles::rewriteOpenFile(file, previous);
            CloseHandle(file);
            return;
        }
        if (GetLastError() != ERROR_SHARING_VIOLATION) return;
        Sleep(25);
    }
}

}  // namespace

FeedbackCooldown checkFeedbackCooldown() {
    CooldownClaim claim = claimFeedbackCooldown();
    settleFeedbackCooldown(claim, true);
    return claim.verdict;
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

namespace {

// Shared by one request and WinHTTP's callback (which runs on WinHTTP's own threads).
// Freed by the worker only after WinHTTP reported the request handle closed.
struct PostContext {
    HANDLE answered = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // headers, or an error
    HANDLE released = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // request handle closing
    std::atomic<DWORD> status{0};
    std::atomic<DWORD> error{0};
    std::atomic<bool> requestSent{false};  // WinHTTP wrote the whole request (after TLS)
    std::atomic<int> inCallback{0};
    // WinHTTP reads these while the request is pending, possibly after a time-out.
    std::string body;
    std::wstring headers;
    ~PostContext() {
        if (answered) CloseHandle(answered);
        if (released) CloseHandle(released);
    }
};

// WinHTTP's threads. Sending done: ask for the answer; headers or an error: wake the worker.
void CALLBACK relayStatusCallback(HINTERNET request, DWORD_PTR contextValue, DWORD code, void* info,
                                  DWORD /*infoLength*/) {
    auto* context = reinterpret_cast<PostContext*>(contextValue);
    if (!context) return;
    context->inCallback.fetch_add(1);
    switch (code) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
            context->requestSent = true;
            if (!WinHttpReceiveResponse(request, nullptr)) {
                context->error = GetLastError();
                SetEvent(context->answered);
            }
            break;
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: {
            DWORD status = 0;
            DWORD size = sizeof status;
            WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
            context->status = status;
            SetEvent(context->answered);
            break;
        }
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            context->error = info ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
            SetEvent(context->answered);
            break;
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
            context->inCallback.fetch_sub(1);
            SetEvent(context->released);
            return;
        default:
            break;
    }
    context->inCallback.fetch_sub(1);
}

DWORD millisecondsLeft(ULONGLONG deadline) {
    const ULONGLONG now = GetTickCount64();
    return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

}  // namespace

RelayPostOutcome postFeedbackJson(const FeedbackSubmission& submission, const std::string& baseUrl,
                                  const wchar_t* requestPath) {
    RelayPostOutcome outcome;
    const RelayTarget target = parseRelayUrl(baseUrl);
    if (!target.valid) return outcome;
    // Only scheme, host and port count: the request path is ours.
    const ULONGLONG deadline = GetTickCount64() + kRelayPostCeilingMs;

    // Asynchronous WinHTTP: the per-phase time-outs restart with every byte, so a server
    // that trickles its headers would hold a blocking call for as long as it likes. Waiting
    // on our own deadline and then closing the request bounds the whole exchange.
    HINTERNET session = WinHttpOpen(widen(kRelayUserAgent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!session) return outcome;
    WinHttpSetTimeouts(session, 3000, 3000, 4000, 4000);
    HINTERNET connection = WinHttpConnect(session, widen(target.host).c_str(), target.port, 0);
    if (!connection) {
        WinHttpCloseHandle(session);
        return outcome;
    }
    HINTERNET request = WinHttpOpenRequest(connection, L"POST", requestPath, nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES,
                                           target.secure ? WINHTTP_FLAG_SECURE : 0);
    if (!request) {
        WinHttpCloseHandle(connection);
        WinHttpCloseHandle(session);
        return outcome;
    }
    // The record (machine id included) goes to the configured host only: a redirect is an
    // answer, never a second destination.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
    DWORD responseTimeout = 4000;
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout,
                     sizeof responseTimeout);

    auto* context = new PostContext;
    // Set before sending, so that HANDLE_CLOSING finds it even when sending fails at once.
    DWORD_PTR contextValue = reinterpret_cast<DWORD_PTR>(context);
    WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &contextValue, sizeof contextValue);
    WinHttpSetStatusCallback(request, relayStatusCallback,
                             WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES, 0);

    context->body = buildRelayBody(submission);
    context->headers = widen(std::string(kRelayHeaders));
    const DWORD bodyBytes = static_cast<DWORD>(context->body.size());
    if (WinHttpSendRequest(request, context->headers.c_str(), static_cast<DWORD>(context->headers.size()),
                           &context->body[0], bodyBytes, bodyBytes, reinterpret_cast<DWORD_PTR>(context))) {
        if (WaitForSingleObject(context->answered, millisecondsLeft(deadline)) == WAIT_OBJECT_0) {
            outcome.status = context->status;
            outcome.error = context->error;
            outcome.result = outcome.error == 0 ? RelayPostOutcome::Answered : RelayPostOutcome::Failed;
        } else {
            outcome.result = RelayPostOutcome::TimedOut;
        }
        // A peer still busy at the deadline keeps the claim too: it may well have the record.
        outcome.reachedPeer = context->requestSent.load() || context->status.load() != 0 ||
                              outcome.result == RelayPostOutcome::TimedOut;
    } else {
        outcome.result = RelayPostOutcome::Failed;
        outcome.error = GetLastError();
    }

    // Closing cancels whatever is still pending; WinHTTP confirms with HANDLE_CLOSING.
    WinHttpCloseHandle(request);
    const bool closed = WaitForSingleObject(context->released, kRelayReleaseGraceMs) == WAIT_OBJECT_0;
    WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);
    if (closed) {
        // HANDLE_CLOSING is the last call; let it leave relayStatusCallback before the
        // context (and, after the worker, the module) goes away.
        while (context->inCallback.load() != 0) Sleep(1);
        Sleep(5);
        delete context;
    } else {
        // The stack still holds the request (Wine keeps reading a trickling server): it may
        // call back later, so the context stays and the module stays pinned.
        outcome.released = false;
    }
    return outcome;
}

namespace {

// The worker. Owns its record; ends by releasing the module and the thread in one step,
// so no instruction of this module runs after the module may have been unmapped.
DWORD WINAPI feedbackWorkerMain(void* parameter) {
    auto* submission = static_cast<FeedbackSubmission*>(parameter);
    bool mayRelease = true;
    if (submission->maySend && !submission->relayUrl.empty()) {
        const RelayPostOutcome relay = postFeedbackJson(*submission, submission->relayUrl, L"/v1/feedback");
        mayRelease = relay.released && mayRelease;
        if (!relay.reachedPeer) giveBackFeedbackCooldown(submission->cooldownStored, submission->cooldownPrevious);
    }
    if (submission->developerMode)
        mayRelease = postFeedbackJson(*submission, kDashboardBaseUrl, L"/api/submit").released && mayRelease;
    HMODULE module = submission->module;
    delete submission;
    gRunningWorkers.fetch_sub(1);
    if (mayRelease) FreeLibraryAndExitThread(module, 0);
    // WinHTTP may still call into this module: keep it loaded for the process's life.
    ExitThread(0);
}

}  // namespace

bool startFeedbackSubmission(const FeedbackSubmission& fields) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&feedbackWorkerMain), &module))
        return false;  // without a pin the worker could outlive its code
    auto* submission = new FeedbackSubmission(fields);
    submission->module = module;
    gRunningWorkers.fetch_add(1);
    HANDLE thread = CreateThread(nullptr, 0, feedbackWorkerMain, submission, 0, nullptr);
    if (!thread) {
        gRunningWorkers.fetch_sub(1);
        delete submission;
        FreeLibrary(module);
        return false;
    }
    CloseHandle(thread);  // detached: never joined
    return true;
}

int runningFeedbackWorkers() { return gRunningWorkers.load(); }
