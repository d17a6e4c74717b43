/*
 * Turns values handed in by the caller into texts, bytes and decisions: report files, clipboard
 * summary, message box, BMP data, cooldown, machine id and relay body. It opens no file, window or
 * connection and keeps nothing between calls. The id from makeReportNames ties the report,
 * screenshot, summary and relay record together, so it is made first. JSON is built by joining
 * strings, so log text has to pass through escapeJsonText before it reaches a JSON builder, and
 * buildRelayMessage relies on that form when it shortens the text.
 */
#include "feedback/feedback_rules.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#include "plugin/plugin_instance.h"
#include "plugin/product.h"

// ---- Diagnostic snapshot -----------------------------------------------------------

std::string escapeJsonText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 32);
    for (char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        // The output holds only bytes 0x20 to 0x7E. CR is dropped, so a CR LF pair becomes a
        // single \n escape; a tab becomes two spaces; other control bytes and both bytes of a
        // UTF-8 letter such as e-acute vanish.
        switch (b) {
            case 0x22: out += "\\\""; break;
            case 0x5C: out += "\\\\"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0D: break;
            case 0x09: out += "  "; break;
            default:
                if (b >= 0x20 && b <= 0x7E) out += c;
                break;
        }
    }
    return out;
}

std::string formatJsonNumber(double value) {
    char buffer[64];
    // to_chars ignores the locale, so a host that sets a decimal comma cannot break the JSON. Six
    // significant digits: 0.123456789 gives 0.123457. No terminator is written; result.ptr marks
    // the end.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

std::string buildStateJson(const PluginInstance* instance) {
    if (!instance) return "{}";
    std::string json = "{\"plugin\":\"";
    json += kPluginName;
    json += "\",\"version\":\"";
    json += kVersionText;
    json += "\",\"sampleRate\":";
    json += formatJsonNumber(instance->sampleRate);
    json += ",\"preset\":\"";
    // The number indexes programNames, so an invalid one leaves the preset name empty instead of
    // reading outside the array.
    if (isValidProgramNumber(instance->currentProgram))
        json += escapeJsonText(instance->programNames[static_cast<std::size_t>(instance->currentProgram)]);
    json += "\"";
    for (int i = 0; i < kNumParameters; ++i) {
        json += ",\"p";
        json += std::to_string(i);
        json += "\":";
        json += formatJsonNumber(instance->params[static_cast<std::size_t>(i)]);
    }
    json += "}";
    return json;
}

// ---- Screenshot layout -------------------------------------------------------------

namespace {

void putLe16(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

void putLe32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

uint32_t bmpStride(int32_t width) {
    const uint32_t w = width > 0 ? static_cast<uint32_t>(width) : 0u;
    // Rounds the row up to a multiple of four bytes, as BMP requires. Width 5: 120 bits + 31 =
    // 151, 151 / 32 = 4, times 4 = 16 bytes, which is 15 of pixels and 1 of padding.
    return ((w * 24u + 31u) / 32u) * 4u;
}

std::array<uint8_t, kBmpHeaderBytes> bmpHeaders(int32_t width, int32_t height) {
    std::array<uint8_t, kBmpHeaderBytes> h{};
    const uint32_t rows = height > 0 ? static_cast<uint32_t>(height) : 0u;
    // Counts the row padding too, so it equals the size of the vector bmpRowsFromTopDown32 returns
    // for the same dimensions.
    const uint32_t imageSize = rows * bmpStride(width);
    h[0] = 'B';
    h[1] = 'M';
    putLe32(&h[2], static_cast<uint32_t>(kBmpHeaderBytes) + imageSize);
    putLe32(&h[10], static_cast<uint32_t>(kBmpHeaderBytes));
    putLe32(&h[14], 40);
    putLe32(&h[18], static_cast<uint32_t>(width));
    // A positive height declares the bottom row to be stored first, the order bmpRowsFromTopDown32
    // produces.
    putLe32(&h[22], static_cast<uint32_t>(height));
    putLe16(&h[26], 1);
    putLe16(&h[28], 24);
    putLe32(&h[34], imageSize);
    return h;  // compression, resolutions and colour counts stay 0
}

std::vector<uint8_t> bmpRowsFromTopDown32(const uint8_t* pixels, int32_t width, int32_t height,
                                          std::size_t sourceStride) {
    if (!pixels || width <= 0 || height <= 0) return {};
    const std::size_t stride = bmpStride(width);
    std::vector<uint8_t> rows(stride * static_cast<std::size_t>(height), 0);
    for (int32_t y = 0; y < height; ++y) {
        // Flips the image: with height 3, output row 0 reads source row 2. sourceStride is in
        // bytes and may exceed width * 4.
        const uint8_t* src = pixels + static_cast<std::size_t>(height - 1 - y) * sourceStride;
        uint8_t* dst = rows.data() + static_cast<std::size_t>(y) * stride;
        for (int32_t x = 0; x < width; ++x) {
            // The fourth source byte is dropped and the other three keep their order, so the
            // source must already be blue, green, red as BMP stores it. Padding keeps the zeros
            // the vector was filled with.
            dst[3 * x + 0] = src[4 * x + 0];
            dst[3 * x + 1] = src[4 * x + 1];
            dst[3 * x + 2] = src[4 * x + 2];
        }
    }
    return rows;
}

// ---- Report files and messages -----------------------------------------------------

ReportNames makeReportNames(const ReportIdentity& identity, const std::tm& localTime) {
    char stamp[32];
    ReportNames names;
    // The id also becomes a file name, so this stamp has no colons, which Windows forbids there;
    // the readable timestamp below keeps them. Both come from the same localTime and so agree.
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &localTime);
    names.id = identity.pluginName + "_" + stamp;
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &localTime);
    names.timestamp = stamp;
    return names;
}

std::string screenshotReference(bool written, const std::string& reportId) {
    // The path is relative with forward slashes, so it works as a link from the log beside the
    // screenshots folder. buildFeedbackLogRow compares against the exact word None to leave out
    // the link.
    return written ? "screenshots/" + reportId + ".bmp" : std::string("None");
}

std::string buildReportJson(const ReportIdentity& identity, const ReportNames& names,
                            const std::string& screenshotRef, const std::string& escapedShieldTail,
                            const std::string& stateJson) {
    // Texts go in as they are: the shield tail must already be escaped, stateJson must be a
    // complete JSON value because it is placed without quotes, and the identity texts must contain
    // no quote or backslash.
    std::string t = "{\n";
    t += "  \"id\": \"" + names.id + "\",\n";
    t += "  \"timestamp\": \"" + names.timestamp + "\",\n";
    t += "  \"plugin\": \"" + identity.pluginName + "\",\n";
    t += "  \"version\": \"" + identity.version + "\",\n";
    t += "  \"category\": \"BUG REPORT\",\n";
    t += std::string("  \"host\": \"") + kFeedbackHostName + "\",\n";
    t += "  \"message\": \"Diagnostics snapshot captured from in-plugin FEEDBACK button\",\n";
    t += "  \"screenshot\": \"" + screenshotRef + "\",\n";
    t += "  \"host_shield_log\": \"" + escapedShieldTail + "\",\n";
    t += "  \"state\": " + (stateJson.empty() ? std::string("{}") : stateJson) + "\n";
    t += "}\n";
    return t;
}

std::string buildFeedbackLogRow(const ReportIdentity& identity, const ReportNames& names,
                                const std::string& screenshotRef) {
    const std::string screenshotCell =
        screenshotRef == "None" ? screenshotRef : "[" + screenshotRef + "](" + screenshotRef + ")";
    const std::string reportCell = "[View JSON](reports/" + names.id + ".json)";
    return "| " + names.timestamp + " | **" + identity.pluginName + "** v" + identity.version +
           " | `BUG REPORT` | Diagnostics snapshot captured | " + screenshotCell + " | " +
           reportCell + " |\n";
}

std::string summaryStateText(const std::string& stateJson, const std::string& reportId) {
    // A text of exactly the limit stays whole. The note is added after the cut, so a shortened
    // result is longer than the limit and is no longer parseable JSON.
    if (stateJson.size() <= kSummaryStateMaxBytes) return stateJson;
    return stateJson.substr(0, kSummaryStateMaxBytes) + "\n... [Full JSON saved in " + reportId +
           ".json]";
}

std::string buildMarkdownSummary(const ReportIdentity& identity, const ReportNames& names,
                                 const std::string& reportFileText, const std::string& rawShieldTail,
                                 const std::string& stateJson) {
    // Keeps the end of the log, where the latest entries are, and drops the excess from the front.
    // This is the raw tail, because Markdown needs real line breaks rather than \n escapes.
    const std::string tail = rawShieldTail.size() <= kSummaryShieldTailMaxBytes
                                 ? rawShieldTail
                                 : rawShieldTail.substr(rawShieldTail.size() - kSummaryShieldTailMaxBytes);
    std::string t = "### Fenrow Audio Diagnostic Report (`" + names.id + "`)\n";
    t += "- **Plugin**: " + identity.pluginName + " v" + identity.version + "\n";
    t += "- **Timestamp**: " + names.timestamp + "\n";
    t += std::string("- **Host**: ") + kFeedbackHostName + "\n";
    t += "- **Local Report File**: `" + reportFileText + "`\n";
    t += "- **Host Shield Log**: `" + tail + "`\n\n";
    t += "**Describe what happened:**\n(Write a brief note here)\n\n";
    // The blank line after the summary tag lets Markdown renderers treat the fence as code instead
    // of plain HTML content.
    t += "<details><summary>Telemetry State Snapshot</summary>\n\n```json\n" +
         summaryStateText(stateJson, names.id) + "\n```\n</details>\n";
    return t;
}

namespace {

// Touches ASCII letters only, independent of the locale, so UTF-8 bytes pass unchanged and
// accented letters still compare by case.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (asciiLower(text[i]) != asciiLower(prefix[i])) return false;
    return true;
}

}  // namespace

std::string displayReportPath(const std::string& fullPath, const std::string& appDataFolder) {
    if (appDataFolder.empty() || !startsWithNoCase(fullPath, appDataFolder)) return fullPath;
    const std::string rest = fullPath.substr(appDataFolder.size());
    if (!rest.empty() && rest[0] != '\\') return fullPath;  // C:\Users\ann vs C:\Users\anna
    return "%APPDATA%" + rest;
}

std::string buildStatusLine(RelayStatus status, int64_t remainingSeconds) {
    // Each text ends in a newline because buildMessageText appends the next line directly. The \x
    // escapes spell UTF-8 marks, which the caller widens with fromUtf8. Only CooldownRunning
    // leaves the switch, for the formatted line below.
    switch (status) {
        case RelayStatus::SavedLocally:
            return "\xE2\x80\xA2 No relay is set up: the diagnostics stay on this computer.\n";
        case RelayStatus::BeingSent:
            // The box shows before the relay answers: say what is known, no more.
            return "\xE2\x9C\x93 Diagnostic ping is being sent privately to Fenrow Audio Engineering "
                   "(12h rate-limited; delivery is not confirmed).\n";
        case RelayStatus::InvalidRelayUrl:
            return "\xE2\x80\xA2 Not sent: RelayUrl in settings.ini is not a valid http:// or https:// address.\n";
        case RelayStatus::CooldownUnwritable:
            return "\xE2\x80\xA2 Not sent: feedback_cooldown.dat cannot be written, so the 12h limit "
                   "could not be kept.\n";
        case RelayStatus::NotStarted:
            return "\xE2\x80\xA2 Not sent: the sender could not be started.\n";
        case RelayStatus::CooldownRunning:
            break;
    }
    char line[160];
    // Rounds down to whole minutes: 5025 seconds gives 1h 23m, and anything under a minute gives
    // 0h 0m. The casts match %d, which expects int rather than int64_t.
    std::snprintf(line, sizeof line,
                  "\xE2\x80\xA2 Remote Telemetry Cooldown: Active (1 ping / 12h per user profile "
                  "\xE2\x80\x94 next auto-send in %dh %dm)\n",
                  static_cast<int>(remainingSeconds / 3600),
                  static_cast<int>((remainingSeconds % 3600) / 60));
    return line;
}

std::string buildMessageText(bool developerMode, const ReportOutcome& outcome,
                             const std::string& statusLine, const std::string& reportId) {
    const char* const check = "\xE2\x9C\x93 ";
    const char* const bullet = "\xE2\x80\xA2 ";
    std::string t = "FENROW AUDIO // DIAGNOSTICS & FEEDBACK SHIELD\n\n";
    const char* const what = developerMode ? "Plugin state snapshot" : "Full plugin state";
    if (outcome.reportWritten && outcome.screenshotWritten)
        t += std::string(check) + what + ", telemetry & UI screenshot captured!\n";
    else if (outcome.reportWritten)
        t += std::string(check) + what + " & telemetry captured! (no UI screenshot was saved)\n";
    else if (outcome.screenshotWritten)
        t += std::string(bullet) + "The report file could not be written; only the UI screenshot was saved.\n";
    else
        t += std::string(bullet) + "Nothing was saved to disk: the reports folder is not writable.\n";
    // Mentioned only when the report was saved; otherwise the line above already tells of the
    // failure.
    if (outcome.reportWritten && !outcome.logWritten)
        t += std::string(bullet) + "FEEDBACK_LOG.md could not be updated.\n";
    if (outcome.clipboardCopied)
        t += developerMode ? std::string(check) + "Diagnostic summary copied to your Clipboard (Ctrl+V ready)!\n"
                           : std::string(check) + "Diagnostic summary COPIED TO CLIPBOARD (Ctrl+V ready)!\n";
    else
        t += std::string(bullet) + "The clipboard was not available: no summary was copied.\n";
    t += statusLine;
    if (developerMode && outcome.dashboardSending)
        t += std::string(bullet) + "A copy is being sent to the local dashboard at 127.0.0.1:7865.\n";
    t += std::string(bullet) + "Report ID: " + reportId;
    if (outcome.reportWritten) {
        t += developerMode ? "\n" + std::string(bullet) + "Saved to:  feedback_inbox\\reports\\" + reportId + ".json"
                           : "\n" + std::string(bullet) + "Saved to:  %APPDATA%\\FenrowAudio\\Feedback\\reports\\" +
                                 reportId + ".json";
    }
    // createFeedbackReport shows a lone OK button in this case, so the text must stop before
    // asking a yes-or-no question.
    if (!outcome.folderAvailable) {
        t += "\n\nNo local Reports folder is available.";
        return t;
    }
    if (developerMode) {
        // Yes starts a program: say which, and what else it opens, before it happens.
        t += "\n\nOpen local Reports folder & Dashboard now?\n";
        // Keep this list in step with the IDYES branch of createFeedbackReport, which opens the
        // folder, starts the script and opens the page.
        t += std::string(bullet) + "[YES] : Open Local Reports Folder\n"
             "      d:\\WendlowScratch\\feedback_inbox\\reports,\n"
             "      start the dashboard program\n"
             "      python \"d:\\WendlowScratch\\scripts\\feedback_dashboard.py\"\n"
             "      and open its page http://127.0.0.1:7865/\n";
        t += std::string(bullet) + "[NO]  : Return to DAW";
    } else {
        t += "\n\nOpen your local Reports folder now?\n";
        t += std::string(bullet) + "[YES] : Open Local Reports Folder\n";
        t += std::string(bullet) + "[NO]  : Return to DAW";
    }
    return t;
}

std::string toCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    for (char c : text) {
        // Expects bare LF line ends, which the builders here emit; an existing CR LF would come
        // out as CR CR LF.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// ---- Relay submission --------------------------------------------------------------

int64_t parseCooldownFile(std::string_view text) {
    // Reads like strtoll: leading white space, an optional sign, then digits up to the first other
    // byte, so the newline from formatCooldownFile is ignored. Text without a number gives 0,
    // which decideCooldown takes as no earlier send.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return 0;
    // Saturate like strtoll: a number too large to hold reads as the limit.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1u
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    uint64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Tests before multiplying, so v * 10 + digit cannot pass the limit. For the positive
        // limit 9223372036854775807, v = 922337203685477580 accepts digit 7 and lands on the limit
        // exactly, while digit 8 saturates. Further digits leave it there.
        v = (v > (limit - digit) / 10u) ? limit : v * 10u + digit;
    }
    // The negative limit, 2^63, does not fit a positive int64_t, so the minimum is returned
    // directly instead of being negated.
    if (negative) return v == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
    return static_cast<int64_t>(v);
}

std::string formatCooldownFile(int64_t seconds) { return std::to_string(seconds) + "\n"; }

CooldownVerdict decideCooldown(int64_t lastPermitted, int64_t now) {
    // The verdict goes back unchanged when no send is recorded, when the clock now stands before
    // the recorded time, or when the full period has passed. The clock case keeps a wrong future
    // date from blocking sends until that date.
    CooldownVerdict verdict;
    // last > 0 and now >= last here, so now - last cannot overflow.
    if (lastPermitted <= 0 || now < lastPermitted || now - lastPermitted >= kFeedbackCooldownSeconds)
        return verdict;
    verdict.maySend = false;
    // With the 12-hour period and a last send at 1000, now = 1000 leaves 43200 seconds and now =
    // 44199 leaves 1; at 44200 the branch above has already returned.
    verdict.remainingSeconds = lastPermitted + kFeedbackCooldownSeconds - now;
    return verdict;
}

std::string machineIdInput(const char* machineGuidOrNull, const uint32_t* volumeSerialOrNull) {
    // The order and format of the parts fix the machine id: changing the salt, the separator or
    // the padding gives a computer a new id. A missing part is left out without a placeholder.
    // Serial 0x1A2B3C is added as |001A2B3C.
    std::string input(kMachineIdSalt);
    if (machineGuidOrNull) input += machineGuidOrNull;  // up to its first zero byte
    if (volumeSerialOrNull) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "|%08lX", static_cast<unsigned long>(*volumeSerialOrNull));
        input += serial;
    }
    return input;
}

namespace {

uint64_t splitMix64Finalise(uint64_t x) {
    // Each shift-xor and each multiplication by an odd constant is reversible modulo 2^64, so
    // different inputs stay different. The steps also carry high bits down, which matters because
    // only the low half of h2 is printed.
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    x ^= x >> 31;
    return x;
}

}  // namespace

std::string machineIdFromInput(std::string_view input) {
    uint64_t h1 = 0xcbf29ce484222325ull;
    uint64_t h2 = 0x9e3779b97f4a7c15ull;
    for (char c : input) {
        // Going through unsigned char stops sign extension: byte 0xE9 must enter as 0xE9, not as
        // 0xFFFFFFFFFFFFFFE9, or the id would depend on whether char is signed.
        const uint64_t b = static_cast<unsigned char>(c);
        h1 = (h1 ^ b) * 0x100000001b3ull;
        h2 ^= b + 0x9e3779b97f4a7c15ull + (h2 << 6) + (h2 >> 2);
    }
    h1 = splitMix64Finalise(h1);
    h2 = splitMix64Finalise(h2);
    static const char digits[] = "0123456789abcdef";
    std::string id(24, '0');
    // Most significant digit first: i = 0 shifts by 60 and i = 15 by 0. The h2 loop starts at
    // shift 28, so it takes bits 31 to 0 for the last eight digits.
    for (int i = 0; i < 16; ++i) id[static_cast<std::size_t>(i)] = digits[(h1 >> (60 - 4 * i)) & 0xF];
    for (int i = 0; i < 8; ++i) id[static_cast<std::size_t>(16 + i)] = digits[(h2 >> (28 - 4 * i)) & 0xF];
    return id;
}

std::string buildRelayMessage(std::string_view escapedShieldTail) {
    std::string message = kRelayMessagePrefix;
    message += escapedShieldTail;
    // The limit covers the prefix and the tail together, so a long message loses the end of the
    // tail.
    if (message.size() <= kRelayMessageMaxBytes) return message;
    message.resize(kRelayMessageMaxBytes);
    // Escaped text is plain ASCII, but never end inside a UTF-8 character either.
    std::size_t lead = message.size();
    std::size_t continuation = 0;
    while (lead > 0 && continuation < 3 &&
           (static_cast<unsigned char>(message[lead - 1]) & 0xC0) == 0x80) {
        --lead;
        ++continuation;
    }
    if (lead > 0) {
        const unsigned char b = static_cast<unsigned char>(message[lead - 1]);
        // Finds how long the last character should be from its lead byte. After a cut behind E2
        // 80, need is 3 but only 1 + 1 bytes are there, so both go; a complete E2 80 A2 counts 2 +
        // 1 and stays.
        const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
        if (need != 0 && continuation + 1 < need) message.resize(lead - 1);
    }
    // An odd run of backslashes at the end is the first half of an escape pair.
    std::size_t backslashes = 0;
    while (backslashes < message.size() && message[message.size() - 1 - backslashes] == '\\')
        ++backslashes;
    // Three trailing backslashes are one full pair and a half, so one is removed; two stay. A lone
    // half would escape the closing quote that buildRelayBody adds and break the JSON.
    if (backslashes % 2 == 1) message.pop_back();
    return message;
}

RelayTarget parseRelayUrl(std::string_view url) {
    // valid is set only at the very end. An early return may leave secure already true, so callers
    // must test valid before using any other field.
    RelayTarget target;
    std::size_t i = 0;
    if (startsWithNoCase(url, "https://")) {
        target.secure = true;
        i = 8;
    } else if (startsWithNoCase(url, "http://")) {
        i = 7;
    } else {
        return target;
    }
    // The host and port end at the first slash, question mark or hash. What follows is checked for
    // bad bytes below but not stored in the target.
    std::size_t end = i;
    while (end < url.size() && url[end] != '/' && url[end] != '?' && url[end] != '#') ++end;
    const std::string_view authority = url.substr(i, end - i);
    std::string_view hostPart = authority;
    std::string_view portPart;
    bool hasPort = false;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        // A closing bracket at index 3 or later means at least two characters inside, so [::]
        // passes and [:] fails. The loop checks the characters only, not whether they form a
        // proper IPv6 address.
        if (close == std::string_view::npos || close < 3) return target;
        for (char c : authority.substr(1, close - 1)) {
            const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!hex && c != ':' && c != '.') return target;
        }
        hostPart = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return target;
            hasPort = true;
            portPart = after.substr(1);
        }
    } else {
        // Splits at the first colon, so an IPv6 address without brackets fails: ::1 has an empty
        // host, and fe80::1 leaves :1 as the port, which is not all digits.
        const std::size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            hasPort = true;
            portPart = authority.substr(colon + 1);
            hostPart = authority.substr(0, colon);
        }
        if (hostPart.empty()) return target;
        for (char c : hostPart) {
            const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            c == '-' || c == '.' || c == '_';
            if (!ok) return target;  // also '@' (a user part) and any space or control byte
        }
    }
    if (hostPart.size() > 255) return target;
    uint32_t port = target.secure ? 443u : 80u;
    if (hasPort) {
        // A colon with nothing after it is refused. Five digits at most keep the sum at 99999 or
        // below, so it cannot overflow before the range check rejects values above 65535.
        if (portPart.empty() || portPart.size() > 5) return target;
        port = 0;
        for (char c : portPart) {
            if (c < '0' || c > '9') return target;
            port = port * 10u + static_cast<uint32_t>(c - '0');
        }
        if (port == 0 || port > 65535) return target;
    }
    for (char c : url.substr(end))
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return target;
    target.host = std::string(hostPart);
    target.port = static_cast<uint16_t>(port);
    target.valid = true;
    return target;
}

std::string buildRelayBody(const RelayRecord& r) {
    // Joins the fields without escaping, so ids, names, version and host must contain no quote,
    // backslash or control byte. Only the shield tail arrives escaped, and buildRelayMessage
    // shortens it without splitting an escape pair.
    return "{\"id\":\"" + r.reportId + "\",\"machine_id\":\"" + r.machineId + "\",\"plugin\":\"" +
           r.pluginName + "\",\"version\":\"" + r.version +
           "\",\"category\":\"BUG REPORT\",\"host\":\"" + r.hostName + "\",\"message\":\"" +
           buildRelayMessage(r.escapedShieldTail) + "\"}";
}
