// The platform-free half of the feedback reporter: every text the FEEDBACK action writes
// (state JSON, report file, log row, clipboard summary, status and message texts, relay
// body), the cooldown arithmetic, the machine-id hash and the BMP layout. No platform call
// here, so all of it is unit-tested natively. Everything runs on the editor's UI thread
// except buildRelayMessage/buildRelayBody, which the submission worker calls on its record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "feedback/report_identity.h"

struct PluginInstance;

// ---- Fixed texts -------------------------------------------------------------------

constexpr const char* kFeedbackHostName = "VST2 Host";
constexpr const char* kShieldLogTailNoFolder = "None";
constexpr const char* kShieldLogTailNoFaults = "None (Zero Faults)";
constexpr std::size_t kShieldLogTailMaxBytes = 1200;
constexpr std::size_t kSummaryShieldTailMaxBytes = 240;
constexpr std::size_t kSummaryStateMaxBytes = 1400;

constexpr const char* kFeedbackBoxTitle = "Fenrow Feedback Shield";
constexpr const char* kDeveloperScratchFolder = "d:\\WendlowScratch";
constexpr const char* kDeveloperInboxFolder = "d:\\WendlowScratch\\feedback_inbox";
constexpr const char* kDashboardCommandLine =
    "python \"d:\\WendlowScratch\\scripts\\feedback_dashboard.py\"";
// The developer's dashboard: plain HTTP on the loopback address.
constexpr const char* kDashboardBaseUrl = "http://127.0.0.1:7865";
constexpr const char* kDashboardPageUrl = "http://127.0.0.1:7865/";

// ---- Diagnostic snapshot -----------------------------------------------------------

// One escaping rule for every free text placed between double quotes in a report or a
// relay body. Quote and backslash are escaped, LF becomes \n, tab two spaces; CR, other
// control bytes, 0x7F and every byte >= 0x80 are dropped (so UTF-8 characters vanish).
std::string escapeJsonText(std::string_view text);

// printf's "%g" (six significant digits) without the C locale's say in it.
std::string formatJsonNumber(double value);

// One line of JSON describing the instance; "{}" when there is none.
std::string buildStateJson(const PluginInstance* instance);

// ---- Screenshot layout -------------------------------------------------------------

constexpr std::size_t kBmpHeaderBytes = 54;  // 14-byte file header + 40-byte info header

// Bytes per row of a 24-bit BMP: 3 per pixel, padded to a multiple of 4.
uint32_t bmpStride(int32_t width);
// The 54 header bytes of a 24-bit, bottom-up, uncompressed BMP of that size.
std::array<uint8_t, kBmpHeaderBytes> bmpHeaders(int32_t width, int32_t height);
// The pixel bytes of such a BMP made from 32-bit BGRx pixels stored top row first
// (the editor's frame buffer layout): rows reversed, alpha dropped, rows zero-padded.
std::vector<uint8_t> bmpRowsFromTopDown32(const uint8_t* pixels, int32_t width, int32_t height,
                                          std::size_t sourceStride);

// ---- Report files and messages -----------------------------------------------------

struct ReportNames {
    std::string id;         // "FenrowDesigner_20260115_143022"
    std::string timestamp;  // "2026-01-15 14:30:22"
};
ReportNames makeReportNames(const ReportIdentity& identity, const std::tm& localTime);

// "None" or "screenshots/<id>.bmp".
std::string screenshotReference(bool written, const std::string& reportId);

// The report file's content, with "\n" line ends (the file is written in text mode).
std::string buildReportJson(const ReportIdentity& identity, const ReportNames& names,
                            const std::string& screenshotRef, const std::string& escapedShieldTail,
                            const std::string& stateJson);

// One FEEDBACK_LOG.md row, ending in "\n".
std::string buildFeedbackLogRow(const ReportIdentity& identity, const ReportNames& names,
                                const std::string& screenshotRef);

// The state JSON as the summary shows it: cut to 1400 bytes with a pointer to the file.
std::string summaryStateText(const std::string& stateJson, const std::string& reportId);

// The Markdown summary put on the clipboard. reportFileText is the report's path as the
// user may share it (see displayReportPath), or "not saved".
std::string buildMarkdownSummary(const ReportIdentity& identity, const ReportNames& names,
                                 const std::string& reportFileText, const std::string& rawShieldTail,
                                 const std::string& stateJson);

constexpr const char* kReportNotSavedText = "not saved";

// A path under the user's roaming application-data folder shown with that folder written
// "%APPDATA%" (case-insensitive prefix match), so that a pasted summary does not carry the
// account name. Any other path is returned unchanged. Both are UTF-8.
std::string displayReportPath(const std::string& fullPath, const std::string& appDataFolder);

// What became of the relay for one FEEDBACK action.
enum class RelayStatus {
    SavedLocally,        // no relay configured
    BeingSent,           // a worker was started for a valid http(s) relay; cooldown claimed
                         // (the worker gives it back if the record never reaches the relay)
    CooldownRunning,     // within 12 hours of the last send
    InvalidRelayUrl,     // RelayUrl is not an http(s) URL with a host and a port 1..65535
    CooldownUnwritable,  // feedback_cooldown.dat cannot be written: no rate limit, no send
    NotStarted,          // the worker could not be started
};

// What the message box says about the relay.
std::string buildStatusLine(RelayStatus status, int64_t remainingSeconds);

// What the action managed to write; the message box says each of these truthfully.
struct ReportOutcome {
    bool reportWritten = false;
    bool screenshotWritten = false;
    bool logWritten = false;
    bool clipboardCopied = false;
    bool folderAvailable = false;  // a reports folder exists that Yes can open
    bool dashboardSending = false;  // developer mode: a worker went off for the dashboard
};

// The whole message box text (UTF-8).
std::string buildMessageText(bool developerMode, const ReportOutcome& outcome,
                             const std::string& statusLine, const std::string& reportId);

// Every "\n" as CR LF, the way the report files, the log and the cooldown file store it.
std::string toCrLf(std::string_view text);

// ---- Relay submission --------------------------------------------------------------

constexpr int64_t kFeedbackCooldownSeconds = 43200;  // one relay request per 12 hours

// Salt of the machine id. Fixed for good: changing it changes every machine's id.
// 32 ASCII characters, the last one a bar.
constexpr std::string_view kMachineIdSalt = "FenrowAudioSuite|machine-id|v01|";
static_assert(kMachineIdSalt.size() == 32 && kMachineIdSalt.back() == '|',
              "the machine-id salt is 32 characters ending in a bar");

// Reads the cooldown file's text the way "%lld" would; 0 when no number is there.
int64_t parseCooldownFile(std::string_view text);
// "%lld\n".
std::string formatCooldownFile(int64_t seconds);

struct CooldownVerdict {
    bool maySend = true;           // also means: store `now` in the file
    int64_t remainingSeconds = 0;  // 1..43200 when maySend is false
};
CooldownVerdict decideCooldown(int64_t lastPermitted, int64_t now);

// The hashed text: salt, then the MachineGuid text (up to its first zero byte) when it was
// read, then "|%08lX" of the C: volume serial when it was read.
std::string machineIdInput(const char* machineGuidOrNull, const uint32_t* volumeSerialOrNull);
// 24 lowercase hex digits: SplitMix64(FNV-1a) as 16 digits, low half of SplitMix64(h2) as 8.
std::string machineIdFromInput(std::string_view input);

constexpr const char* kRelayRequestPath = "/v1/feedback";
constexpr const char* kDashboardRequestPath = "/api/submit";
constexpr const char* kRelayUserAgent = "FenrowAudioSuite/1.0";
constexpr std::string_view kRelayHeaders =
    "Content-Type: application/json\r\nX-Fenrow-Client: FenrowAudioSuite\r\n";
static_assert(kRelayHeaders.size() == 67, "the relay's extra headers are 67 characters");
constexpr const char* kRelayMessagePrefix = "In-Plugin Diagnostic Snapshot | Shield: ";
constexpr std::size_t kRelayMessageMaxBytes = 900;

// The record's "message": the prefix and the escaped tail, cut to 900 bytes without
// leaving half an escape pair at the end.
std::string buildRelayMessage(std::string_view escapedShieldTail);

// The scheme, host and port of a relay URL, when it is one we send to: "http://" or
// "https://" (any case), a host of letters, digits, '-', '.' and '_' (or a bracketed IPv6
// literal) of at most 255 characters, no user part, an optional port 1..65535, then
// nothing or a path, query or fragment (which are not used).
struct RelayTarget {
    bool valid = false;
    bool secure = false;
    std::string host;
    uint16_t port = 0;
};
RelayTarget parseRelayUrl(std::string_view url);

// One relay or dashboard POST ends this long after it starts, whatever the server does.
constexpr uint32_t kRelayPostCeilingMs = 10000;
// After giving up, how long the worker waits for the HTTP stack to let go of the request
// before it leaves the module pinned rather than risk a callback into unmapped code.
constexpr uint32_t kRelayReleaseGraceMs = 2000;

struct RelayRecord {
    std::string reportId, machineId, pluginName, version, hostName, escapedShieldTail;
};
std::string buildRelayBody(const RelayRecord& record);
