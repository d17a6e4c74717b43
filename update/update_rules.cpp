// Platform-free rules of the update client (see update_rules.h). Any thread; no allocation
// beyond the returned texts.
#include "update/update_rules.h"

#include <cstring>

namespace FenrowUpdate {

namespace {

// Turns raw manifest text, settings values and module paths into an update verdict, download
// addresses, updater locations and the texts, colours and hit areas shown on screen.
// parseManifestEntry cuts strings out of the manifest with extractManifestValue, verdictFor weighs
// them against the installed release, and the resulting UpdateState then picks the badge, panel
// and message-box wording. Results depend only on the arguments and constant tables, so there is
// no order of calls to keep. Input that cannot be read gives an empty value, zero or a plainer
// form instead of an error; texts for the screen pass through textForDisplay or versionForDisplay.
constexpr const char* kUpdaterFileName = "\\FenrowUpdater.exe";

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

std::u16string fromAscii(const char* text) { return widenBytes(text); }

std::u16string decimal(uint32_t value) { return widenBytes(std::to_string(value)); }

}  // namespace

// ---- Manifest --------------------------------------------------------------------------

std::string extractManifestValue(const std::string& text, size_t from, const char* key) {
    // The quotes belong to the search text, so looking for build cannot stop inside a longer key
    // such as "buildDate".
    const std::string quotedKey = std::string("\"") + key + "\"";
    const size_t keyAt = text.find(quotedKey, from);
    if (keyAt == std::string::npos) return {};
    const size_t colon = text.find(':', keyAt);
    if (colon == std::string::npos) return {};
    // Skipping quotes as well as blanks lets one path read both "build": 42 and "version":
    // "3.0.1". For an empty string followed by a comma the skip lands on the comma, and the result
    // is empty.
    const size_t start = text.find_first_not_of(" \t\r\n\"", colon + 1);
    if (start == std::string::npos) return {};
    const size_t end = text.find_first_of("\",}\r\n", start);
    // A value that runs into the end of the text without a terminator is dropped, so a manifest
    // cut off in the middle of a number does not yield a shorter, wrong build.
    if (end == std::string::npos) return {};
    return text.substr(start, end - start);
}

uint32_t parseUnsigned32(const std::string& text) {
    // strchr also finds the terminating zero of its list, so the loop tests for '\0' separately;
    // otherwise zero bytes would be skipped as white space.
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
        // Clamping after each digit keeps value at or below 0xFFFFFFFF before the next
        // multiplication, so the 64-bit sum cannot wrap however many digits follow. The flag is
        // needed because 4294967295 itself is a valid result.
        if (value > 0xFFFFFFFFull) {
            overflow = true;
            value = 0xFFFFFFFFull;
        }
    }
    // Overflow wins over the sign: "-99999999999" gives 0xFFFFFFFF, not a negated value.
    if (overflow) return 0xFFFFFFFFu;
    const uint32_t magnitude = static_cast<uint32_t>(value);
    // A minus sign wraps modulo 2^32, as strtoul does: "-1" becomes 4294967295.
    return negative ? static_cast<uint32_t>(0u - magnitude) : magnitude;
}

ManifestEntry parseManifestEntry(const std::string& text, const std::string& productName) {
    ManifestEntry entry;
    // The position of the quoted name is the start for all three key searches, so keys of products
    // listed earlier in the text are not picked up.
    const size_t productAt = text.find("\"" + productName + "\"");
    if (productAt == std::string::npos) return entry;
    // Set before the keys are read: a listed product with missing keys still counts as found, with
    // an empty version or build 0.
    entry.found = true;
    entry.version = extractManifestValue(text, productAt, "version");
    entry.build = parseUnsigned32(extractManifestValue(text, productAt, "build"));
    entry.notes = extractManifestValue(text, productAt, "notes");
    return entry;
}

namespace {
// Each component as its digits without leading zeros: comparing length first, then the digits,
// orders numbers of any size exactly.
struct VersionParts {
    // Zero and a missing component are both the empty string, which makes "3.1" equal to "3.1.0".
    std::string part[3];
};

VersionParts splitVersion(const std::string& text) {
    VersionParts v;
    size_t i = 0;
    while (i < text.size() && (text[i] == 'v' || text[i] == 'V' || text[i] == ' ')) ++i;
    // "v3.010.2" splits into 3, 10 and 2. The first character that is neither digit nor dot ends
    // the parse, so "3.1-beta.4" gives 3, 1 and an empty third part.
    for (int index = 0; index < 3; ++index) {
        while (i < text.size() && text[i] == '0') ++i;
        while (i < text.size() && isAsciiDigit(text[i])) v.part[index].push_back(text[i++]);
        if (i >= text.size() || text[i] != '.') break;
        ++i;
    }
    return v;
}

int compareDigits(const std::string& a, const std::string& b) {
    // Without leading zeros, more digits means a larger number. A plain text comparison would put
    // "9" above "10".
    if (a.size() != b.size()) return a.size() > b.size() ? 1 : -1;
    const int order = a.compare(b);
    return (order > 0) - (order < 0);
}
}  // namespace

int compareVersions(const std::string& a, const std::string& b) {
    const VersionParts va = splitVersion(a), vb = splitVersion(b);
    for (int i = 0; i < 3; ++i) {
        // The first differing component decides: 3.10.0 against 3.9.5 is settled by 10 over 9, and
        // the last parts are not looked at.
        const int order = compareDigits(va.part[i], vb.part[i]);
        if (order != 0) return order;
    }
    return 0;
}

bool looksLikeManifest(const std::string& body) {
    // On a body shorter than three bytes compare sees only what is there and reports a difference,
    // so an empty body is handled without a length check.
    size_t i = body.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (i < body.size() && std::strchr(" \t\r\n", body[i]) && body[i] != '\0') ++i;
    return i < body.size() && body[i] == '{';
}

UpdateState verdictFor(const ManifestEntry& entry, const std::string& installedVersion,
                       uint32_t installedBuild) {
    // A manifest that does not list the product offers nothing to install, so the state is
    // UpToDate; panelManifestValue and panelNotesText tell that case apart by the empty version
    // and zero build.
    if (!entry.found) return UpdateState::UpToDate;
    if (entry.build > installedBuild) return UpdateState::UpdateAvailable;
    // Reached when the build is equal or lower, including 0 for a missing one, so a newer version
    // number alone is still enough. An empty version compares as 0.0.0 and is never newer.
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
        // Without a colon, substr gets npos and takes the whole value as the name. With two
        // colons, as in "a:1:2", the port text is "1:2" and fails the digit test below.
        const std::string name = value.substr(0, colon);
        if (name.empty() || name.size() > 255) return false;
        for (char c : name) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isAsciiDigit(c) ||
                            c == '.' || c == '-';
            if (!ok) return false;
        }
        if (colon == std::string::npos) return true;
        const std::string port = value.substr(colon + 1);
        // At most five digits, all checked before the conversion, keep std::stoul from throwing.
        // "65536" passes this length test and is refused by the range test.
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
    // Refuses blanks, control characters, quotes and every byte from 0x7F up; an address with
    // other letters must already be percent-encoded.
    for (unsigned char c : value)
        if (c <= ' ' || c == '"' || c >= 0x7F) return false;
    return true;
}

std::string addressOrDefault(UpdateAddress which, const std::string& settingsValue) {
    // The enum value is the table index, so the table must stay in the enum's order. The built-in
    // default is returned without passing isAcceptableAddress.
    const UpdateAddressSetting& setting = kUpdateAddressSettings[which];
    return isAcceptableAddress(setting.kind, settingsValue) ? settingsValue : setting.builtInDefault;
}

// ---- Updater hand-off ------------------------------------------------------------------

std::string pluginFolderOf(const std::string& modulePath) {
    // "C:\VST3\Fenrow.vst3" gives "C:\VST3", with no trailing separator; ownFolderUpdaterPlace
    // adds its own.
    const size_t cut = modulePath.find_last_of("\\/");
    return cut == std::string::npos ? modulePath : modulePath.substr(0, cut);
}

std::string ownFolderUpdaterPlace(const std::string& pluginFolder) {
    if (pluginFolder.empty()) return {};
    // The length test keeps size() - 4 from wrapping on short paths. Because the backslash is part
    // of the match, a folder named "MyDev" is not taken for "\Dev".
    if (pluginFolder.size() >= 4) {
        const std::string tail = pluginFolder.substr(pluginFolder.size() - 4);
        const bool dev = tail[0] == '\\' && (tail[1] == 'D' || tail[1] == 'd') &&
                         (tail[2] == 'E' || tail[2] == 'e') && (tail[3] == 'V' || tail[3] == 'v');
        if (dev) return {};
    }
    return pluginFolder + kUpdaterFileName;
}

std::vector<std::string> updaterSearchPlaces(const std::string& pluginFolder, bool developerMode) {
    std::vector<std::string> places;
    // The plug-in's own folder comes first and so has precedence; it is left out when
    // ownFolderUpdaterPlace returns an empty string.
    const std::string own = ownFolderUpdaterPlace(pluginFolder);
    if (!own.empty()) places.push_back(own);
    places.push_back("C:\\Program Files\\VstPlugins\\FenrowUpdater.exe");
    if (developerMode) places.push_back("d:\\WendlowScratch\\FenrowUpdater.exe");
    places.push_back("C:\\Program Files\\Common Files\\VST3\\FenrowUpdater.exe");
    return places;
}

std::string updaterParameters(const std::string& hostExecutable, const std::string& pluginFolder) {
    // Each part brings its own leading space, so either can be missing without extra joining, and
    // two empty paths give an empty string.
    std::string parameters;
    if (!hostExecutable.empty()) parameters += " --relaunch \"" + hostExecutable + "\"";
    if (!pluginFolder.empty()) parameters += " --seed-dir \"" + pluginFolder + "\"";
    return parameters;
}

// ---- Editor status and panel looks -----------------------------------------------------

std::u16string widenBytes(const std::string& narrow) {
    std::u16string wide;
    wide.reserve(narrow.size());
    // Going through unsigned char matters: where char is signed, byte 0xE9 would otherwise widen
    // to 0xFFE9 instead of 0x00E9.
    for (unsigned char c : narrow) wide.push_back(static_cast<char16_t>(c));
    return wide;
}

std::u16string textForDisplay(const std::string& narrow) {
    std::u16string wide;
    wide.reserve(narrow.size());
    size_t i = 0;
    while (i < narrow.size()) {
        const unsigned char lead = static_cast<unsigned char>(narrow[i]);
        size_t length = 0;
        // least is the smallest code point that may use the current sequence length; a smaller
        // result means an overlong form. Lead bytes 0xC0 and 0xC1 could only begin such forms, so
        // the ranges below leave them out.
        uint32_t code = 0, least = 0;
        if (lead < 0x80) {
            length = 1, code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, code = lead & 0x1Fu, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, code = lead & 0x0Fu, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, code = lead & 0x07u, least = 0x10000;
        } else {
            return widenBytes(narrow);  // not UTF-8
        }
        // A sequence cut off by the end of the text rejects the whole text. What was decoded so
        // far is discarded and everything is widened again, so the result never mixes the two
        // readings.
        if (i + length > narrow.size()) return widenBytes(narrow);
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(narrow[i + k]);
            if ((next & 0xC0u) != 0x80u) return widenBytes(narrow);
            code = (code << 6) | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return widenBytes(narrow);
        // Code points above 0xFFFF need two UTF-16 units. U+1F600 leaves 0xF600 after the
        // subtraction; its upper bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            wide.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            wide.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return wide;
}

std::u16string versionForDisplay(const std::string& version, size_t maxChars) {
    size_t begin = 0;
    while (begin < version.size() && (version[begin] == 'v' || version[begin] == 'V' || version[begin] == ' ')) ++begin;
    std::u16string text = textForDisplay(version.substr(begin));
    // The limit counts UTF-16 units without the added v: with 16, a 20-unit version keeps 15,
    // gains the ellipsis and comes out 17 long with its v. Requiring at least 2 keeps cut at 1 or
    // more, so text[cut - 1] exists.
    if (maxChars >= 2 && text.size() > maxChars) {
        size_t cut = maxChars - 1;
        // Never leave half of a surrogate pair before the ellipsis.
        if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
        text = text.substr(0, cut) + u"\u2026";
    }
    return u"v" + text;
}

BadgeLook badgeLookFor(UpdateState state, bool hovered) {
    switch (state) {
        case UpdateState::UpdateAvailable:
            return {hovered ? 0xFF2A1E0Eu : 0xFF1C140Au, 0xFFEAB308u, 1.4f, 0xFFEAB308u, 0xFFFAD660u, false};
        case UpdateState::UpToDate:
            return {hovered ? 0xFF101E1Au : 0xFF0B1412u, 0xFF2DB987u, 1.0f, 0xFF2DB987u, 0xFFB4E4CEu, true};
        case UpdateState::NoVerdict:
        case UpdateState::CheckFailed:
        // A failed check looks the same as no check on the badge; default gives that neutral look
        // to values outside the enum as well.
        default:
            return {hovered ? 0xFF161D28u : 0xFF0D1118u, hovered ? 0xFF44C6F8u : 0xFF242E3Eu, 1.0f,
                    0xFF6EC3E4u, hovered ? 0xFFECF0F5u : 0xFFC4D0E0u, true};
    }
}

std::u16string badgeText(UpdateState state, const std::string& installedVersion) {
    if (state == UpdateState::UpdateAvailable) return u"UPDATE AVAIL";
    return versionForDisplay(installedVersion);
}

std::u16string bannerText(const std::string& latestVersion) {
    const std::u16string version = latestVersion.empty() ? u"LATEST" : versionForDisplay(latestVersion);
    return u"UPDATE AVAILABLE (" + version + u")  \u2022  CLICK TO SYNC & UPDATE ALL 14 PLUGINS";
}

LogicalRect badgeTextBox(LogicalRect badge, bool* withDot) {
    const bool dot = badge.w >= 56.f;
    if (withDot) *withDot = dot;
    const float inset = dot ? 11.f : 0.f;
    // A badge 56 wide gets the dot and 43 units of text box. The floor of 10 below keeps the box
    // from becoming empty or negative on very narrow badges.
    const float width = badge.w - inset - 2.f;
    return {badge.x + inset, badge.y, width > 10.f ? width : 10.f, badge.h};
}

PanelElement panelElementAt(int x, int y) {
    struct Area {
        PanelElement element;
        int x0, x1, y0, y1;
    };
    // Logical units, so the caller must divide out the window scale first. The areas do not
    // overlap, and the gaps between the buttons, such as x 233 to 243, give None.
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
    const char16_t* verdict = u"  \u2022  Up to Date";
    if (state == UpdateState::UpdateAvailable) verdict = u"  \u2022  New Update Ready";
    if (state == UpdateState::CheckFailed) verdict = u"  \u2022  Check Failed";
    if (state == UpdateState::NoVerdict) verdict = u"  \u2022  Not Checked";
    return textForDisplay(productName) + verdict;
}

std::u16string panelInstalledValue(const ReleaseFacts& facts) {
    return versionForDisplay(facts.installedVersion, kPanelVersionChars) + u"  (" + decimal(facts.installedBuild) + u")";
}

std::u16string panelManifestValue(const ReleaseFacts& facts, UpdateState state) {
    if (state == UpdateState::CheckFailed) return u"NO ANSWER";
    if (state == UpdateState::NoVerdict) return u"NOT CHECKED";
    // An empty version together with build 0 is what parseManifestEntry leaves for a product it
    // did not find.
    if (facts.latestVersion.empty() && facts.latestBuild == 0) return u"NOT LISTED";
    const std::u16string version = versionForDisplay(
        facts.latestVersion.empty() ? facts.installedVersion : facts.latestVersion, kPanelVersionChars);
    const uint32_t build = facts.latestBuild == 0 ? facts.installedBuild : facts.latestBuild;
    return version + u"  (" + decimal(build) + u")";
}

std::u16string panelNotesText(const ReleaseFacts& facts, UpdateState state) {
    // The failed and unchecked states are handled before the notes, so notes still held in facts
    // are not shown as the outcome of a check that brought none.
    if (state == UpdateState::CheckFailed)
        return fromAscii(
            "No release manifest could be fetched: the mirror and the release host did not answer, "
            "answered with an error, or sent a page that is not a manifest (a network sign-in page, for "
            "example). Nothing was installed or changed. Press RETRY CHECK to ask again, or open the "
            "release portal in your browser.");
    if (state == UpdateState::NoVerdict)
        return fromAscii("No release manifest has been checked yet.");
    if (!facts.latestNotes.empty()) return textForDisplay(facts.latestNotes);
    if (facts.latestVersion.empty() && facts.latestBuild == 0)
        return fromAscii(
            "The release manifest does not list this plug-in. Launch FenrowUpdater.exe anytime to verify "
            "and synchronize all 15 Fenrow Audio Suite plugins.");
    return fromAscii(
        "Your installed binary matches the latest release manifest. Launch FenrowUpdater.exe "
        "anytime to verify and synchronize all 15 Fenrow Audio Suite plugins.");
}

std::u16string panelPrimaryLabel(UpdateState state) {
    if (state == UpdateState::CheckFailed) return u"RETRY CHECK";
    return state == UpdateState::UpdateAvailable ? u"SYNC & UPDATE ALL 15" : u"VERIFY ALL 15 PLUGINS";
}

uint32_t panelStatusColour(UpdateState state) {
    // Matches the badge's dot colours except for CheckFailed, which is red here and neutral blue
    // on the badge.
    switch (state) {
        case UpdateState::UpdateAvailable:
            return 0xFFEAB308u;
        case UpdateState::CheckFailed:
            return 0xFFE5534Bu;
        case UpdateState::NoVerdict:
            return 0xFF6EC3E4u;
        case UpdateState::UpToDate:
        default:
            return 0xFF2DB987u;
    }
}

std::string fallbackMessageText(const std::string& productName, const std::string& installedVersion,
                                UpdateState state) {
    // Yes means retry only in this state and launch otherwise, so the caller must interpret the
    // answer with the same state it passed in.
    if (state == UpdateState::CheckFailed)
        return "FENROW AUDIO SUITE // UPDATE CONTROL\n\n" + productName + " v" + installedVersion +
               "\n\nThe update check failed: no release manifest could be fetched."
               "\n\n[YES] Retry the Check\n[NO] Open Release Portal\n[CANCEL] Close";
    return "FENROW AUDIO SUITE // UPDATE CONTROL\n\n" + productName + " v" + installedVersion +
           "\n\n[YES] Launch FenrowUpdater (All 15 Plugins)\n[NO] Open Release Portal\n[CANCEL] Close";
}

// At scale 1.25 a height of 326 gives 407.5, plus 0.5 is 408. The cast truncates towards zero, so
// this rounds properly only for sizes that are not negative.
int scaledPixels(float scale, int logical) { return static_cast<int>(scale * float(logical) + 0.5f); }

}  // namespace FenrowUpdate
