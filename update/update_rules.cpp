// Platform-free rules of the update client (see update_rules.h). Any thread; no allocation
// beyond the returned texts.
#include "update/update_rules.h"

#include <cstring>

namespace FenrowUpdateShield {

namespace {

constexpr const char* kUpdaterFileName = "\\FenrowUpdater.exe";

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

std::u16string fromAscii(const char* text) { return widenBytes(text); }

std::u16string decimal(uint32_t value) { return widenBytes(std::to_string(value)); }

}  // namespace

// ---- Manifest --------------------------------------------------------------------------

std::string extractManifestValue(const std::string& text, size_t from, const char* key) {
    const std::string quotedKey = std::string("\"") + key + "\"";
    const size_t keyAt = text.find(quotedKey, from);
    if (keyAt == std::string::npos) return {};
    const size_t colon = text.find(':', keyAt);
    if (colon == std::string::npos) return {};
    const size_t start = text.find_first_not_of(" \t\r\n\"", colon + 1);
    if (start == std::string::npos) return {};
    const size_t end = text.find_first_of("\",}\r\n", start);
    if (end == std::string::npos) return {};
    return text.substr(start, end - start);
}

uint32_t parseUnsigned32(const std::string& text) {
    size_t i = 0;
    // isspace in the C locale, without asking the locale.
    while (i < text.size() && std::strchr(" \t\n\v\f\r", text[i]) && text[i] != '\0') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || !isAsciiDigit(text[i])) return 0;
    uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && isAsciiDigit(text[i]); ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        if (value > 0xFFFFFFFFull) {
            overflow = true;
            value = 0xFFFFFFFFull;
        }
    }
    if (overflow) return 0xFFFFFFFFu;
    const uint32_t magnitude = static_cast<uint32_t>(value);
    return negative ? static_cast<uint32_t>(0u - magnitude) : magnitude;
}

ManifestEntry parseManifestEntry(const std::string& text, const std::string& productName) {
    ManifestEntry entry;
    const size_t productAt = text.find("\"" + productName + "\"");
    if (productAt == std::string::npos) return entry;
    entry.found = true;
    entry.version = extractManifestValue(text, productAt, "version");
    entry.build = parseUnsigned32(extractManifestValue(text, productAt, "build"));
    entry.notes = extractManifestValue(text, productAt, "notes");
    return entry;
}

namespace {
struct VersionTriple {
    int32_t part[3] = {0, 0, 0};
};

VersionTriple splitVersion(const std::string& text) {
    VersionTriple v;
    size_t i = 0;
    while (i < text.size() && (text[i] == 'v' || text[i] == 'V' || text[i] == ' ')) ++i;
    for (int index = 0; index < 3; ++index) {
        uint32_t value = 0;  // wraps like the 32-bit accumulator it stands for
        while (i < text.size() && isAsciiDigit(text[i])) value = value * 10u + uint32_t(text[i++] - '0');
        v.part[index] = static_cast<int32_t>(value);
        if (i >= text.size() || text[i] != '.') break;
        ++i;
    }
    return v;
}
}  // namespace

int compareVersions(const std::string& a, const std::string& b) {
    const VersionTriple va = splitVersion(a), vb = splitVersion(b);
    for (int i = 0; i < 3; ++i) {
        if (va.part[i] != vb.part[i]) return va.part[i] > vb.part[i] ? 1 : -1;
    }
    return 0;
}

UpdateState verdictFor(const ManifestEntry& entry, const std::string& installedVersion,
                       uint32_t installedBuild) {
    if (!entry.found) return UpdateState::UpToDate;
    if (entry.build > installedBuild) return UpdateState::UpdateAvailable;
    return compareVersions(entry.version, installedVersion) > 0 ? UpdateState::UpdateAvailable
                                                                : UpdateState::UpToDate;
}

// ---- Addresses and files -------------------------------------------------------------

std::string trimLineEnd(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    return line;
}

std::string mirrorManifestUrl(const std::string& base, int64_t unixSeconds) {
    return base + "/version_manifest.json?t=" + std::to_string(unixSeconds);
}

std::string defaultManifestUrl(const std::string& host, const std::string& path, int64_t unixSeconds) {
    return "https://" + host + path + "?t=" + std::to_string(unixSeconds);
}

std::string mirrorUpdaterUrl(const std::string& base) { return base + "/precompiled/FenrowUpdater.exe"; }

std::string defaultUpdaterUrl(const std::string& host) { return "https://" + host + kDefaultUpdaterPath; }

bool isAcceptableAddress(AddressKind kind, const std::string& value) {
    if (value.empty()) return false;
    if (kind == AddressKind::Host) {
        // name[:port] only: nothing that could change the scheme, the path or the request.
        const size_t colon = value.find(':');
        const std::string name = value.substr(0, colon);
        if (name.empty() || name.size() > 255) return false;
        for (char c : name) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isAsciiDigit(c) ||
                            c == '.' || c == '-';
            if (!ok) return false;
        }
        if (colon == std::string::npos) return true;
        const std::string port = value.substr(colon + 1);
        if (port.empty() || port.size() > 5) return false;
        for (char c : port)
            if (!isAsciiDigit(c)) return false;
        const unsigned long number = std::stoul(port);
        return number >= 1 && number <= 65535;
    }
    // A web page goes to the shell's "open": it must be a web address and nothing the shell
    // could take for a program, a file or a second argument.
    const bool web = value.compare(0, 8, "https://") == 0 || value.compare(0, 7, "http://") == 0;
    if (!web) return false;
    for (unsigned char c : value)
        if (c <= ' ' || c == '"' || c >= 0x7F) return false;
    return true;
}

std::string addressOrDefault(UpdateAddress which, const std::string& settingsValue) {
    const UpdateAddressSetting& setting = kUpdateAddressSettings[which];
    return isAcceptableAddress(setting.kind, settingsValue) ? settingsValue : setting.builtInDefault;
}

// ---- Updater hand-off ------------------------------------------------------------------

std::string pluginFolderOf(const std::string& modulePath) {
    const size_t cut = modulePath.find_last_of("\\/");
    return cut == std::string::npos ? modulePath : modulePath.substr(0, cut);
}

std::string ownFolderUpdaterPlace(const std::string& pluginFolder) {
    if (pluginFolder.empty()) return {};
    if (pluginFolder.size() >= 4) {
        const std::string tail = pluginFolder.substr(pluginFolder.size() - 4);
        const bool dev = tail[0] == '\\' && (tail[1] == 'D' || tail[1] == 'd') &&
                         (tail[2] == 'E' || tail[2] == 'e') && (tail[3] == 'V' || tail[3] == 'v');
        if (dev) return {};
    }
    return pluginFolder + kUpdaterFileName;
}

std::vector<std::string> updaterSearchPlaces(const std::string& pluginFolder) {
    std::vector<std::string> places;
    const std::string own = ownFolderUpdaterPlace(pluginFolder);
    if (!own.empty()) places.push_back(own);
    places.push_back("C:\\Program Files\\VstPlugins\\FenrowUpdater.exe");
    places.push_back("d:\\WendlowScratch\\FenrowUpdater.exe");
    places.push_back("C:\\Program Files\\Common Files\\VST3\\FenrowUpdater.exe");
    return places;
}

std::string updaterParameters(const std::string& hostExecutable, const std::string& pluginFolder) {
    std::string parameters;
    if (!hostExecutable.empty()) parameters += " --relaunch \"" + hostExecutable + "\"";
    if (!pluginFolder.empty()) parameters += " --seed-dir \"" + pluginFolder + "\"";
    return parameters;
}

// ---- Editor status and panel looks -----------------------------------------------------

std::u16string widenBytes(const std::string& narrow) {
    std::u16string wide;
    wide.reserve(narrow.size());
    for (unsigned char c : narrow) wide.push_back(static_cast<char16_t>(c));
    return wide;
}

BadgeLook badgeLookFor(UpdateState state, bool hovered) {
    switch (state) {
        case UpdateState::UpdateAvailable:
            return {hovered ? 0xFF2A1E0Eu : 0xFF1C140Au, 0xFFEAB308u, 1.4f, 0xFFEAB308u, 0xFFFAD660u, false};
        case UpdateState::UpToDate:
            return {hovered ? 0xFF101E1Au : 0xFF0B1412u, 0xFF2DB987u, 1.0f, 0xFF2DB987u, 0xFFB4E4CEu, true};
        case UpdateState::NoVerdict:
        case UpdateState::CheckFailed:
        default:
            return {hovered ? 0xFF161D28u : 0xFF0D1118u, hovered ? 0xFF44C6F8u : 0xFF242E3Eu, 1.0f,
                    0xFF6EC3E4u, hovered ? 0xFFECF0F5u : 0xFFC4D0E0u, true};
    }
}

std::u16string badgeText(UpdateState state, const std::string& installedVersion) {
    if (state == UpdateState::UpdateAvailable) return u"UPDATE AVAIL";
    return u"v" + widenBytes(installedVersion);
}

std::u16string bannerText(const std::string& latestVersion) {
    const std::u16string version = latestVersion.empty() ? u"LATEST" : u"v" + widenBytes(latestVersion);
    return u"UPDATE AVAILABLE (" + version + u")  \u2022  CLICK TO SYNC & UPDATE ALL 14 PLUGINS";
}

LogicalRect badgeTextBox(LogicalRect badge, bool* withDot) {
    const bool dot = badge.w >= 56.f;
    if (withDot) *withDot = dot;
    const float inset = dot ? 11.f : 0.f;
    const float width = badge.w - inset - 2.f;
    return {badge.x + inset, badge.y, width > 10.f ? width : 10.f, badge.h};
}

PanelElement panelElementAt(int x, int y) {
    struct Area {
        PanelElement element;
        int x0, x1, y0, y1;
    };
    static const Area kAreas[] = {
        {PanelElement::CloseBox, 462, 490, 10, 34},
        {PanelElement::Primary, 20, 232, 270, 306},
        {PanelElement::Portal, 244, 380, 270, 306},
        {PanelElement::CloseButton, 392, 480, 270, 306},
    };
    for (const Area& a : kAreas)
        if (x >= a.x0 && x <= a.x1 && y >= a.y0 && y <= a.y1) return a.element;
    return PanelElement::None;
}

std::u16string panelStatusLine(const std::string& productName, UpdateState state) {
    return widenBytes(productName) +
           (state == UpdateState::UpdateAvailable ? u"  \u2022  New Update Ready" : u"  \u2022  Up to Date");
}

std::u16string panelInstalledValue(const ReleaseFacts& facts) {
    return u"v" + widenBytes(facts.installedVersion) + u"  (" + decimal(facts.installedBuild) + u")";
}

std::u16string panelManifestValue(const ReleaseFacts& facts) {
    const std::string& version = facts.latestVersion.empty() ? facts.installedVersion : facts.latestVersion;
    const uint32_t build = facts.latestBuild == 0 ? facts.installedBuild : facts.latestBuild;
    return u"v" + widenBytes(version) + u"  (" + decimal(build) + u")";
}

std::u16string panelNotesText(const ReleaseFacts& facts) {
    if (!facts.latestNotes.empty()) return widenBytes(facts.latestNotes);
    return fromAscii(
        "Your installed binary matches the latest release manifest. Launch FenrowUpdater.exe "
        "anytime to verify and synchronize all 15 Fenrow Audio Suite plugins.");
}

std::u16string panelPrimaryLabel(UpdateState state) {
    return state == UpdateState::UpdateAvailable ? u"SYNC & UPDATE ALL 15" : u"VERIFY ALL 15 PLUGINS";
}

uint32_t panelStatusColour(UpdateState state) {
    return state == UpdateState::UpdateAvailable ? 0xFFEAB308u : 0xFF2DB987u;
}

std::string fallbackMessageText(const std::string& productName, const std::string& installedVersion) {
    return "FENROW AUDIO SUITE // UPDATE CONTROL\n\n" + productName + " v" + installedVersion +
           "\n\n[YES] Launch FenrowUpdater (All 15 Plugins)\n[NO] Open Release Portal\n[CANCEL] Close";
}

int scaledPixels(float scale, int logical) { return static_cast<int>(scale * float(logical) + 0.5f); }

}  // namespace FenrowUpdateShield
