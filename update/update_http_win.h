// WinHTTP requests of the suite: the manifest (kept in memory), the updater download (streamed
// to a file), and a bounded request any caller can use.
//
// Every request ends within its whole-request ceiling counted from the call, whatever the
// server does: WinHTTP's per-phase time-outs restart with every byte, so a server that
// trickles its headers or its body one byte at a time would hold the caller for as long as it
// likes. The WinHTTP calls therefore run on a worker thread of their own; the caller waits for
// each step with the time that is left and, when the ceiling is reached, stops waiting and
// returns. The worker owns its handles, holds a reference on this module, and ends on its own
// at its next step (it never touches the caller's data). Nothing is logged.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace FenrowUpdate {

struct BoundedRequest {
    std::string url;  // http:// or https://, ASCII; host at most 255, path and query at most 1023
    const wchar_t* verb = L"GET";
    std::string body;               // request body, sent as is (empty for GET)
    std::wstring headers;           // extra request headers, each line ending in CR LF
    bool refresh = false;           // WINHTTP_FLAG_REFRESH: origin server, no-cache headers
    bool followRedirects = true;    // false: a 3xx is the answer, nothing is sent elsewhere
    int resolveMs = 2000, connectMs = 2000, sendMs = 2000, receiveMs = 2000;  // per phase
    uint32_t deadlineMs = 10000;    // whole-request ceiling, from the call
    uint32_t answerDeadlineMs = 0;  // status and headers within this, from the call (0: the ceiling)
    // With a window: the body must bring at least stallMinimumBytes in every stallWindowMs.
    uint32_t stallWindowMs = 0;
    size_t stallMinimumBytes = 0;
};

struct BoundedResponse {
    bool answered = false;     // a status line and headers arrived
    unsigned long status = 0;  // HTTP status code
    bool lengthKnown = false;  // Content-Length announced
    uint64_t length = 0;
    bool complete = false;     // the body was read to its end
    bool timedOut = false;     // the ceiling ended the wait
};

// Runs one request. onHeaders sees the status and the announced length and returns whether
// the body is wanted; onData receives the body in pieces of at most 64 KiB and returns whether
// to go on. Both run on the calling thread, never after the call has returned. Calling
// thread: any (the update client calls it on the editor's UI thread).
BoundedResponse runBoundedRequest(const BoundedRequest& request,
                                  const std::function<bool(const BoundedResponse&)>& onHeaders,
                                  const std::function<bool(const char*, size_t)>& onData);

// GET with no-cache headers; success means status 200 and a body of 1 byte to 1 MiB, all of it
// within kManifestRequestDeadlineMs.
bool fetchText(const std::string& url, std::string& body);
bool fetchTextWithin(const std::string& url, std::string& body, uint32_t deadlineMs);

// GET into a file (created or truncated only after a 200 status). Success means more than
// 1,024 bytes arrived. A short body stays in the file (and counts as failure); a body over
// the limit, a failed write or the ceiling reached deletes the file.
bool downloadFile(const std::string& url, const std::wstring& path);
bool downloadFileWithLimit(const std::string& url, const std::wstring& path, uint64_t limitBytes);
bool downloadFileWithin(const std::string& url, const std::wstring& path, uint64_t limitBytes,
                        uint32_t deadlineMs);

}  // namespace FenrowUpdate
