// WinHTTP seam of the update client. UI thread.
#include <windows.h>
#include <winhttp.h>

#include <cstdio>
#include <vector>

#include "update/update_http_win.h"
#include "update/update_rules.h"

namespace FenrowUpdateShield {

namespace {

constexpr const wchar_t* kUserAgent = L"FenrowAudioSuite/1.0";
constexpr DWORD kMaxHostChars = 255;
constexpr DWORD kMaxPathChars = 1023;

struct Timeouts {
    int resolve, connect, send, receive;
};

// Client, connection and request handles, closed in reverse order of opening.
struct HttpRequest {
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
    ~HttpRequest() {
        if (request) WinHttpCloseHandle(request);
        if (connection) WinHttpCloseHandle(connection);
        if (session) WinHttpCloseHandle(session);
    }
};

// Opens, sends and receives a GET; true when the response status is 200.
bool openGet(const std::string& url, const Timeouts& timeouts, bool refresh, HttpRequest& http) {
    std::wstring wideUrl;
    wideUrl.reserve(url.size());
    for (unsigned char c : url) wideUrl.push_back(wchar_t(c));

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
    if (!WinHttpSetTimeouts(http.session, timeouts.resolve, timeouts.connect, timeouts.send,
                            timeouts.receive))
        return false;
    // The receive time-out alone does not cut off a server that accepts and never answers.
    DWORD responseTimeout = DWORD(timeouts.receive);
    WinHttpSetOption(http.session, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout,
                     sizeof responseTimeout);

    http.connection = WinHttpConnect(http.session, host.c_str(), parts.nPort, 0);
    if (!http.connection) return false;
    DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    if (refresh) flags |= WINHTTP_FLAG_REFRESH;
    http.request = WinHttpOpenRequest(http.connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (!http.request) return false;
    if (!WinHttpSendRequest(http.request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
        return false;
    if (!WinHttpReceiveResponse(http.request, nullptr)) return false;
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(http.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return false;
    return status == 200;
}

// The announced body length, when the server sent one.
bool contentLength(HINTERNET request, uint64_t& length) {
    wchar_t text[32] = {};
    DWORD size = sizeof text;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text,
                             &size, WINHTTP_NO_HEADER_INDEX))
        return false;
    length = 0;
    for (const wchar_t* p = text; *p >= L'0' && *p <= L'9'; ++p) {
        length = length * 10 + uint64_t(*p - L'0');
        if (length > (1ull << 62)) break;
    }
    return true;
}

}  // namespace

bool fetchText(const std::string& url, std::string& body) {
    body.clear();
    const uint64_t started = GetTickCount64();
    HttpRequest http;
    const Timeouts t{kManifestPhaseTimeoutMs, kManifestPhaseTimeoutMs, kManifestPhaseTimeoutMs,
                     kManifestPhaseTimeoutMs};
    if (!openGet(url, t, true, http)) return false;
    uint64_t announced = 0;
    if (contentLength(http.request, announced) && announced > kManifestBodyLimit) return false;

    char chunk[kManifestReadChunk];
    for (;;) {
        if (GetTickCount64() - started > kManifestRequestDeadlineMs) {
            body.clear();
            return false;
        }
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(http.request, &available) || available == 0) break;
        DWORD wanted = available < sizeof chunk ? available : DWORD(sizeof chunk);
        DWORD got = 0;
        if (WinHttpReadData(http.request, chunk, wanted, &got) && got > 0) body.append(chunk, got);
        if (body.size() > kManifestBodyLimit) {
            body.clear();
            return false;
        }
    }
    return !body.empty();
}

bool downloadFileWithLimit(const std::string& url, const std::string& path, uint64_t limitBytes) {
    const uint64_t started = GetTickCount64();
    HttpRequest http;
    const Timeouts t{kDownloadResolveConnectTimeoutMs, kDownloadResolveConnectTimeoutMs,
                     kDownloadSendReceiveTimeoutMs, kDownloadSendReceiveTimeoutMs};
    if (!openGet(url, t, false, http)) return false;
    uint64_t announced = 0;
    if (contentLength(http.request, announced) && announced > limitBytes) return false;

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    std::vector<char> buffer(kDownloadReadChunk);
    uint64_t total = 0;
    bool broken = false;  // over the limit, past the deadline or a failed write
    for (;;) {
        if (GetTickCount64() - started > kDownloadRequestDeadlineMs) {
            broken = true;
            break;
        }
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(http.request, &available) || available == 0) break;
        DWORD wanted = available < buffer.size() ? available : DWORD(buffer.size());
        DWORD got = 0;
        if (!WinHttpReadData(http.request, buffer.data(), wanted, &got) || got == 0) continue;
        total += got;
        if (total > limitBytes || std::fwrite(buffer.data(), 1, got, file) != got) {
            broken = true;
            break;
        }
    }
    std::fclose(file);
    if (broken) {
        DeleteFileA(path.c_str());
        return false;
    }
    return total > kUpdaterMinimumBytes;
}

bool downloadFile(const std::string& url, const std::string& path) {
    return downloadFileWithLimit(url, path, kUpdaterDownloadLimit);
}

}  // namespace FenrowUpdateShield
