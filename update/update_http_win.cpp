// WinHTTP seam of the suite with a whole-request ceiling (see update_http_win.h). The caller's
// side runs on the calling thread (the editor's UI thread for the update client); the WinHTTP
// calls run on one worker thread per request.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "update/update_http_win.h"
#include "update/update_rules.h"

namespace FenrowUpdate {

namespace {

constexpr const wchar_t* kUserAgent = L"FenrowAudioSuite/1.0";
constexpr DWORD kMaxHostChars = 255;
constexpr DWORD kMaxPathChars = 1023;
constexpr size_t kPieceBytes = 65536;

using Clock = std::chrono::steady_clock;

// Shared by the caller and the worker; the last of the two to let go frees it. The piece
// buffer belongs to the worker while pieceFull is false and to the caller while it is true.
struct Exchange {
    BoundedRequest request;  // the worker's own copy
    std::mutex mutex;
    std::condition_variable changed;
    // Worker to caller.
    bool headersReady = false;
    BoundedResponse response;
    std::vector<char> piece = std::vector<char>(kPieceBytes);
    size_t pieceSize = 0;
    bool pieceFull = false;
    bool finished = false;
    bool bodyComplete = false;
    // Caller to worker.
    bool bodyWanted = false;
    bool abandoned = false;  // the caller has returned: stop at the next step
};

// Client, connection and request handles, closed in reverse order of opening (worker only).
struct HttpHandles {
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
    ~HttpHandles() {
        if (request) WinHttpCloseHandle(request);
        if (connection) WinHttpCloseHandle(connection);
        if (session) WinHttpCloseHandle(session);
    }
};

// Opens, sends and receives; true when a response (any status) arrived. Worker thread.
bool openAndSend(const BoundedRequest& r, HttpHandles& http) {
    std::wstring wideUrl;
    wideUrl.reserve(r.url.size());
    for (unsigned char c : r.url) wideUrl.push_back(wchar_t(c));

    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = DWORD(-1);
    parts.dwHostNameLength = DWORD(-1);
    parts.dwUrlPathLength = DWORD(-1);  // path and query together
    if (!WinHttpCrackUrl(wideUrl.c_str(), DWORD(wideUrl.size()), 0, &parts)) return false;
    if (!parts.lpszHostName || parts.dwHostNameLength == 0 || parts.dwHostNameLength > kMaxHostChars)
        return false;
    if (parts.dwUrlPathLength > kMaxPathChars) return false;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path = parts.lpszUrlPath ? std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) : L"";
    if (path.empty()) path = L"/";

    http.session = WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0);
    if (!http.session) return false;
    if (!WinHttpSetTimeouts(http.session, r.resolveMs, r.connectMs, r.sendMs, r.receiveMs)) return false;
    // The receive time-out alone does not cut off a server that accepts and never answers.
    DWORD responseTimeout = DWORD(r.receiveMs);
    WinHttpSetOption(http.session, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout,
                     sizeof responseTimeout);

    http.connection = WinHttpConnect(http.session, host.c_str(), parts.nPort, 0);
    if (!http.connection) return false;
    DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    if (r.refresh) flags |= WINHTTP_FLAG_REFRESH;
    http.request = WinHttpOpenRequest(http.connection, r.verb, path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (!http.request) return false;
    if (!r.followRedirects) {
        DWORD disable = WINHTTP_DISABLE_REDIRECTS;
        if (!WinHttpSetOption(http.request, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable)) return false;
    }
    const wchar_t* headers = r.headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : r.headers.c_str();
    const DWORD headerChars = r.headers.empty() ? 0 : DWORD(-1L);
    void* body = r.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(r.body.data());
    const DWORD bodySize = DWORD(r.body.size());
    if (!WinHttpSendRequest(http.request, headers, headerChars, body, bodySize, bodySize, 0)) return false;
    return WinHttpReceiveResponse(http.request, nullptr) != FALSE;
}

void readHeaders(HINTERNET request, BoundedResponse& response) {
    DWORD status = 0, size = sizeof status;
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        response.status = status;
    wchar_t text[32] = {};
    size = sizeof text;
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                            WINHTTP_NO_HEADER_INDEX)) {
        uint64_t length = 0;
        for (const wchar_t* p = text; *p >= L'0' && *p <= L'9'; ++p) {
            length = length * 10 + uint64_t(*p - L'0');
            if (length > (1ull << 62)) break;
        }
        response.lengthKnown = true;
        response.length = length;
    }
}

// The whole exchange on the worker's side. Returns before the thread lets go of the module.
void workOn(const std::shared_ptr<Exchange>& x) {
    HttpHandles http;
    const bool answered = openAndSend(x->request, http);
    std::unique_lock<std::mutex> lock(x->mutex);
    if (!answered) {
        x->finished = true;
        x->changed.notify_all();
        return;
    }
    x->response.answered = true;
    readHeaders(http.request, x->response);
    x->headersReady = true;
    x->changed.notify_all();
    x->changed.wait(lock, [&] { return x->bodyWanted || x->abandoned; });
    bool complete = false;
    while (!x->abandoned) {
        lock.unlock();
        DWORD available = 0;
        const bool queried = WinHttpQueryDataAvailable(http.request, &available) != FALSE;
        lock.lock();
        if (!queried) break;
        if (available == 0) {
            complete = true;
            break;
        }
        x->changed.wait(lock, [&] { return !x->pieceFull || x->abandoned; });
        if (x->abandoned) break;
        lock.unlock();
        const DWORD wanted = available < kPieceBytes ? available : DWORD(kPieceBytes);
        DWORD got = 0;
        // A failed read hands nothing over and the loop asks again.
        if (!WinHttpReadData(http.request, x->piece.data(), wanted, &got)) got = 0;
        lock.lock();
        if (got > 0) {
            x->pieceSize = got;
            x->pieceFull = true;
            x->changed.notify_all();
        }
    }
    x->bodyComplete = complete;
    x->finished = true;
    x->changed.notify_all();
}

DWORD WINAPI requestWorker(void* parameter) {
    HMODULE module = nullptr;
    {
        std::unique_ptr<std::shared_ptr<Exchange>> owned(static_cast<std::shared_ptr<Exchange>*>(parameter));
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&requestWorker), &module);
        workOn(*owned);
    }
    // The reference taken by the caller keeps this code mapped until here, even when the host
    // unloads the plug-in while a server keeps the worker waiting.
    FreeLibraryAndExitThread(module, 0);
    return 0;
}

}  // namespace

BoundedResponse runBoundedRequest(const BoundedRequest& request,
                                  const std::function<bool(const BoundedResponse&)>& onHeaders,
                                  const std::function<bool(const char*, size_t)>& onData) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(request.deadlineMs);
    auto x = std::make_shared<Exchange>();
    x->request = request;

    // One reference on this module for the worker; it drops it as it ends.
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&requestWorker),
                            &module))
        return {};
    auto* parameter = new std::shared_ptr<Exchange>(x);
    HANDLE thread = CreateThread(nullptr, 0, requestWorker, parameter, 0, nullptr);
    if (!thread) {
        delete parameter;
        FreeLibrary(module);
        return {};
    }
    CloseHandle(thread);

    BoundedResponse result;
    std::unique_lock<std::mutex> lock(x->mutex);
    auto abandon = [&] {
        x->abandoned = true;
        x->changed.notify_all();
    };
    const Clock::time_point answerBy =
        request.answerDeadlineMs ? std::min(deadline, Clock::now() + std::chrono::milliseconds(request.answerDeadlineMs))
                                 : deadline;
    if (!x->changed.wait_until(lock, answerBy, [&] { return x->headersReady || x->finished; })) {
        result.timedOut = true;
        abandon();
        return result;
    }
    if (!x->headersReady) return result;  // no answer: refused, unreachable, malformed URL
    result = x->response;
    lock.unlock();
    const bool wanted = onHeaders(result);
    lock.lock();
    if (!wanted) {
        abandon();
        return result;
    }
    x->bodyWanted = true;
    x->changed.notify_all();
    const auto window = std::chrono::milliseconds(request.stallWindowMs);
    Clock::time_point windowEnd = request.stallWindowMs ? Clock::now() + window : deadline;
    size_t bytesInWindow = 0;
    for (;;) {
        if (!x->changed.wait_until(lock, std::min(deadline, windowEnd), [&] { return x->pieceFull || x->finished; })) {
            if (Clock::now() < deadline && bytesInWindow >= request.stallMinimumBytes) {
                windowEnd += window;  // the body keeps coming: the next window
                bytesInWindow = 0;
                continue;
            }
            result.timedOut = true;
            abandon();
            return result;
        }
        if (x->pieceFull) {
            bytesInWindow += x->pieceSize;
            lock.unlock();
            const bool more = onData(x->piece.data(), x->pieceSize);
            lock.lock();
            x->pieceFull = false;
            x->changed.notify_all();
            if (!more) {
                abandon();
                return result;
            }
            continue;
        }
        result.complete = x->bodyComplete;
        return result;
    }
}

bool fetchTextWithin(const std::string& url, std::string& body, uint32_t deadlineMs) {
    body.clear();
    BoundedRequest request;
    request.url = url;
    request.refresh = true;
    request.resolveMs = request.connectMs = request.sendMs = request.receiveMs = kManifestPhaseTimeoutMs;
    request.deadlineMs = deadlineMs;
    bool tooLarge = false;
    const BoundedResponse response = runBoundedRequest(
        request,
        [](const BoundedResponse& r) {
            return r.status == 200 && !(r.lengthKnown && r.length > kManifestBodyLimit);
        },
        [&](const char* data, size_t size) {
            body.append(data, size);
            tooLarge = body.size() > kManifestBodyLimit;
            return !tooLarge;
        });
    const bool ok = response.complete && response.status == 200 && !tooLarge && !body.empty();
    if (!ok) body.clear();
    return ok;
}

bool fetchText(const std::string& url, std::string& body) {
    return fetchTextWithin(url, body, uint32_t(kManifestRequestDeadlineMs));
}

bool downloadFileWithin(const std::string& url, const std::wstring& path, uint64_t limitBytes,
                        uint32_t deadlineMs) {
    BoundedRequest request;
    request.url = url;
    request.resolveMs = request.connectMs = kDownloadResolveConnectTimeoutMs;
    request.sendMs = request.receiveMs = kDownloadSendReceiveTimeoutMs;
    request.deadlineMs = deadlineMs;
    request.answerDeadlineMs = kDownloadAnswerDeadlineMs;
    request.stallWindowMs = kDownloadStallWindowMs;
    request.stallMinimumBytes = kDownloadStallMinimumBytes;
    std::FILE* file = nullptr;
    uint64_t total = 0;
    bool broken = false;  // over the limit or a failed write
    const BoundedResponse response = runBoundedRequest(
        request,
        [&](const BoundedResponse& r) {
            if (r.status != 200 || (r.lengthKnown && r.length > limitBytes)) return false;
            file = _wfopen(path.c_str(), L"wb");
            return file != nullptr;
        },
        [&](const char* data, size_t size) {
            total += size;
            broken = total > limitBytes || std::fwrite(data, 1, size, file) != size;
            return !broken;
        });
    if (!file) return false;
    std::fclose(file);
    // A body cut off by the ceiling is as unusable as one over the limit.
    if (broken || response.timedOut) {
        DeleteFileW(path.c_str());
        return false;
    }
    return total > kUpdaterMinimumBytes;
}

bool downloadFileWithLimit(const std::string& url, const std::wstring& path, uint64_t limitBytes) {
    return downloadFileWithin(url, path, limitBytes, uint32_t(kDownloadRequestDeadlineMs));
}

bool downloadFile(const std::string& url, const std::wstring& path) {
    return downloadFileWithLimit(url, path, kUpdaterDownloadLimit);
}

}  // namespace FenrowUpdate
