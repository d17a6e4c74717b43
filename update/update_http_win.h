// WinHTTP requests of the update client: the manifest (kept in memory) and the updater
// download (streamed to a file). Both block the calling thread (the editor's UI thread);
// per-phase time-outs and a whole-request ceiling bound the wait. Nothing is logged.
#pragma once

#include <cstdint>
#include <string>

namespace FenrowUpdateShield {

// GET with no-cache headers; success means status 200 and a body of 1 byte to 1 MiB.
bool fetchText(const std::string& url, std::string& body);

// GET into a file (created or truncated only after a 200 status). Success means more than
// 1,024 bytes arrived. A short body stays in the file (and counts as failure); a body over
// the limit, or a failed write, deletes the file.
bool downloadFile(const std::string& url, const std::string& path);
bool downloadFileWithLimit(const std::string& url, const std::string& path, uint64_t limitBytes);

}  // namespace FenrowUpdateShield
