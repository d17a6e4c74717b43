// The update client's platform-free rules: manifest extraction, version order, the verdict,
// URL and path building, the updater search order and command line, settings value shapes,
// the badge, banner and panel looks and hit areas. No platform call in here: every rule is
// unit-tested natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "update/update_addresses.h"

namespace FenrowUpdate {

enum class UpdateState : int32_t { NoVerdict = 0, UpToDate = 1, UpdateAvailable = 2, CheckFailed = 3 };

// ---- Bounds on everything read from files and the network ----------------------------
constexpr long kDeveloperManifestLimit = 99999;           // bytes, d:\WendlowScratch copy
constexpr size_t kManifestBodyLimit = 1u << 20;           // 1 MiB from the network
constexpr uint64_t kUpdaterDownloadLimit = 256ull << 20;  // 256 MiB
constexpr uint64_t kUpdaterMinimumBytes = 1024;           // a body of this size or less is an error page
constexpr size_t kManifestReadChunk = 4096;
constexpr size_t kDownloadReadChunk = 65536;
// Per-phase time-outs (name resolution, connect, send, receive) in milliseconds.
constexpr int kManifestPhaseTimeoutMs = 2000;
constexpr int kDownloadResolveConnectTimeoutMs = 4000;
constexpr int kDownloadSendReceiveTimeoutMs = 10000;
// Whole-request ceilings: a server that trickles a byte just inside every receive time-out
// must not keep the user-interface thread waiting without end.
constexpr uint64_t kManifestRequestDeadlineMs = 10000;
constexpr uint64_t kDownloadRequestDeadlineMs = 600000;
// A download holds the user-interface thread too, so its long ceiling is only for a body
// that keeps coming: the answer must start within 10 s, and the body must bring 16 KiB in
// every 10 s (a server that crawls below 1.6 KB/s is cut off like one that stalls).
constexpr uint32_t kDownloadAnswerDeadlineMs = 10000;
constexpr uint32_t kDownloadStallWindowMs = 10000;
constexpr size_t kDownloadStallMinimumBytes = 16384;

// ---- Manifest --------------------------------------------------------------------------
struct ManifestEntry {
    bool found = false;
    std::string version;
    uint32_t build = 0;
    std::string notes;
};

// Extracts the product's "version", "build" and "notes" without a JSON parser; a key that the
// product's object lacks is taken from whatever follows it in the text.
ManifestEntry parseManifestEntry(const std::string& text, const std::string& productName);

// One key's value searched from `from`: quoted key, colon, skip blanks and quotes, up to the
// first quote, comma, closing brace, CR or LF. Empty when any step finds nothing.
std::string extractManifestValue(const std::string& text, size_t from, const char* key);

// The C library's 32-bit unsigned base-10 conversion (strtoul where long is 32 bits):
// leading white space and a sign accepted, the largest value on overflow, 0 for no digits.
uint32_t parseUnsigned32(const std::string& text);

// Three dotted components after leading 'v', 'V' and spaces; > 0 when a is newer, < 0 when
// b is newer, 0 when equal. Components of any number of digits compare exactly (by value:
// leading zeros do not count), never wrapping.
int compareVersions(const std::string& a, const std::string& b);

// Whether a 200 body can be a manifest at all: after an optional UTF-8 byte-order mark and
// white space it opens a JSON object. A sign-in page of a network (captive portal), an error
// page or a proxy's notice answered with 200 is not a manifest, and the check goes on.
bool looksLikeManifest(const std::string& body);

// The verdict of a manifest that names the product: a higher build wins, otherwise the version.
UpdateState verdictFor(const ManifestEntry& entry, const std::string& installedVersion,
                       uint32_t installedBuild);

// ---- Addresses and files -------------------------------------------------------------
// Trailing CR, LF and spaces removed one by one (tabs and leading spaces stay).
std::string trimLineEnd(std::string line);

// base + "/version_manifest.json?t=" + seconds
std::string mirrorManifestUrl(const std::string& base, int64_t unixSeconds);
// "https://" + host + path + "?t=" + seconds
std::string defaultManifestUrl(const std::string& host, const std::string& path, int64_t unixSeconds);
// base + "/precompiled/FenrowUpdater.exe"
std::string mirrorUpdaterUrl(const std::string& base);
// "https://" + host + kDefaultUpdaterPath
std::string defaultUpdaterUrl(const std::string& host);

// Whether a settings value has the shape its address needs; see AddressKind.
bool isAcceptableAddress(AddressKind kind, const std::string& value);
// The value itself when acceptable, else the table's built-in default.
std::string addressOrDefault(UpdateAddress which, const std::string& settingsValue);

// ---- Updater hand-off ------------------------------------------------------------------
// modulePath up to (not including) its last backslash or slash; all of it when it has neither.
std::string pluginFolderOf(const std::string& modulePath);
// Folder + "\FenrowUpdater.exe", or empty when the folder is empty or is a "\Dev" folder.
std::string ownFolderUpdaterPlace(const std::string& pluginFolder);
// Every place an installed updater is looked for, in order. The host's current folder is
// not among them: whatever lies there has nothing to do with this installation. The scratch
// folder's copy counts only in developer mode.
std::vector<std::string> updaterSearchPlaces(const std::string& pluginFolder, bool developerMode);
// " --relaunch \"<host exe>\" --seed-dir \"<plug-in folder>\"", each part left out when its
// path is empty. Nothing is escaped: the quotes only group each path.
std::string updaterParameters(const std::string& hostExecutable, const std::string& pluginFolder);

// ---- Editor status and panel looks -----------------------------------------------------
struct BadgeLook {
    uint32_t fill;
    uint32_t border;
    float borderWidth;
    uint32_t dot;
    uint32_t text;
    bool showsVersion;  // "v" + installed version; otherwise "UPDATE AVAIL"
};
BadgeLook badgeLookFor(UpdateState state, bool hovered);

// Texts drawn on screen are UTF-16. widenBytes widens one byte per code unit; the fixed texts
// carry their own characters (the bullet U+2022).
std::u16string widenBytes(const std::string& narrow);
// Narrow texts from the manifest and the settings (product name, versions, notes) for the
// screen: decoded as UTF-8 when they are valid UTF-8, else widened one byte per code unit
// (a Latin-1 text stays readable).
std::u16string textForDisplay(const std::string& narrow);
// A version for the screen: the letter v and the version without the 'v', 'V' or spaces it
// may already begin with ("v3.0.0" shows as v3.0.0, not vv3.0.0); longer than maxChars it is
// cut and ends in an ellipsis (U+2026), so that it always fits its box.
constexpr size_t kShownVersionChars = 16;  // the banner
constexpr size_t kPanelVersionChars = 12;  // a fact box of the panel, beside the build
std::u16string versionForDisplay(const std::string& version, size_t maxChars = kShownVersionChars);

// "v" + installed version (see versionForDisplay)
std::u16string badgeText(UpdateState state, const std::string& installedVersion);
// "UPDATE AVAILABLE (v3.0.1)  •  CLICK TO SYNC & UPDATE ALL 14 PLUGINS"
std::u16string bannerText(const std::string& latestVersion);

// Badge text box: the inset leaves room for the dot when the badge is at least 56 wide.
struct LogicalRect {
    float x, y, w, h;
};
LogicalRect badgeTextBox(LogicalRect badge, bool* withDot);

enum class PanelElement : int32_t { None = -1, Primary = 0, Portal = 1, CloseButton = 2, CloseBox = 3 };
// Element under a logical point (close box first), both ends of each range included.
PanelElement panelElementAt(int x, int y);
// Presses at or above this logical y that hit no element drag the panel.
constexpr int kPanelDragStripBottom = 43;
constexpr int kPanelLogicalWidth = 500;
constexpr int kPanelLogicalHeight = 326;

struct ReleaseFacts {
    std::string productName;
    std::string installedVersion;
    uint32_t installedBuild = 0;
    std::string latestVersion;
    uint32_t latestBuild = 0;
    std::string latestNotes;
};
// "<product>  •  New Update Ready" / "<product>  •  Up to Date" / "<product>  •  Check Failed"
// (no verdict: "<product>  •  Not Checked").
std::u16string panelStatusLine(const std::string& productName, UpdateState state);
// "v3.0.0  (20261121)"
std::u16string panelInstalledValue(const ReleaseFacts& facts);
// The LIVE MANIFEST box: the release a manifest named, and only that. A failed check reads
// "NO ANSWER", a manifest that never named the product "NOT LISTED", no check "NOT CHECKED":
// the installed values are never shown as if they had been fetched.
std::u16string panelManifestValue(const ReleaseFacts& facts, UpdateState state);
std::u16string panelNotesText(const ReleaseFacts& facts, UpdateState state);
// "SYNC & UPDATE ALL 15", "VERIFY ALL 15 PLUGINS", or "RETRY CHECK" after a failed check.
std::u16string panelPrimaryLabel(UpdateState state);
// Colour of the header dot, the status line and the manifest value.
uint32_t panelStatusColour(UpdateState state);

// The message box used when the panel cannot be shown (UTF-8; the caller widens it). After a
// failed check it says so, and Yes retries the check.
std::string fallbackMessageText(const std::string& productName, const std::string& installedVersion,
                                UpdateState state = UpdateState::UpToDate);
constexpr const char* kFallbackMessageTitle = "Fenrow Audio Suite - Auto-Updater";

// Pixel size of a window whose logical size is scaled: trunc(scale * logical + 0.5).
int scaledPixels(float scale, int logical);

}  // namespace FenrowUpdate
