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
    return ((w * 24u + 31u) / 32u) * 4u;
}

std::array<uint8_t, kBmpHeaderBytes> bmpHeaders(int32_t width, int32_t height) {
    std::array<uint8_t, kBmpHeaderBytes> h{};
    const uint32_t rows = height > 0 ? static_cast<uint32_t>(height) : 0u;
    const uint32_t imageSize = rows * bmpStride(width);
    h[0] = 'B';
    h[1] = 'M';
    putLe32(&h[2], static_cast<uint32_t>(kBmpHeaderBytes) + imageSize);
    putLe32(&h[10], static_cast<uint32_t>(kBmpHeaderBytes));
    putLe32(&h[14], 40);
    putLe32(&h[18], static_cast<uint32_t>(width));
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
        const uint8_t* src = pixels + static_cast<std::size_t>(height - 1 - y) * sourceStride;
        uint8_t* dst = rows.data() + static_cast<std::size_t>(y) * stride;
        for (int32_t x = 0; x < width; ++x) {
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
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &localTime);
    names.id = identity.pluginName + "_" + stamp;
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &localTime);
    names.timestamp = stamp;
    return names;
}

std::string screenshotReference(bool written, const std::string& reportId) {
    return written ? "screenshots/" + reportId + ".bmp" : std::string("None");
}

std::string buildReportJson(const ReportIdentity& identity, const ReportNames& names,
                            const std::string& screenshotRef, const std::string& escapedShieldTail,
                            const std::string& stateJson) {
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
    if (stateJson.size() <= kSummaryStateMaxBytes) return stateJson;
    return stateJson.substr(0, kSummaryStateMaxBytes) + "\n... [Full JSON saved in " + reportId +
           ".json]";
}

std::string buildMarkdownSummary(const ReportIdentity& identity, const ReportNames& names,
                                 const std::string& reportFilePath, const std::string& rawShieldTail,
                                 const std::string& stateJson) {
    const std::string tail = rawShieldTail.size() <= kSummaryShieldTailMaxBytes
                                 ? rawShieldTail
                                 : rawShieldTail.substr(rawShieldTail.size() - kSummaryShieldTailMaxBytes);
    std::string t = "### Fenrow Audio Diagnostic Report (`" + names.id + "`)\n";
    t += "- **Plugin**: " + identity.pluginName + " v" + identity.version + "\n";
    t += "- **Timestamp**: " + names.timestamp + "\n";
    t += std::string("- **Host**: ") + kFeedbackHostName + "\n";
    t += "- **Local Report File**: `" + reportFilePath + "`\n";
    t += "- **Host Shield Log**: `" + tail + "`\n\n";
    t += "**Describe what happened:**\n(Write a brief note here)\n\n";
    t += "<details><summary>Telemetry State Snapshot</summary>\n\n```json\n" +
         summaryStateText(stateJson, names.id) + "\n```\n</details>\n";
    return t;
}

std::string buildStatusLine(bool maySend, bool relayUrlEmpty, int64_t remainingSeconds) {
    if (maySend) {
        return relayUrlEmpty
                   ? "\xE2\x80\xA2 Diagnostics saved locally & ready to paste anywhere with Ctrl+V.\n"
                   : "\xE2\x9C\x93 Diagnostic ping sent privately to Fenrow Audio Engineering "
                     "(12h rate-limited).\n";
    }
    char line[160];
    std::snprintf(line, sizeof line,
                  "\xE2\x80\xA2 Remote Telemetry Cooldown: Active (1 ping / 12h per machine "
                  "\xE2\x80\x94 next auto-send in %dh %dm)\n",
                  static_cast<int>(remainingSeconds / 3600),
                  static_cast<int>((remainingSeconds % 3600) / 60));
    return line;
}

std::string buildMessageText(bool developerMode, const std::string& statusLine,
                             const std::string& reportId) {
    std::string t;
    if (developerMode) {
        t = "FENROW AUDIO // DIAGNOSTICS & FEEDBACK SHIELD\n\n"
            "\xE2\x9C\x93 Plugin state snapshot, telemetry & UI screenshot captured!\n"
            "\xE2\x9C\x93 Diagnostic summary copied to your Clipboard (Ctrl+V ready)!\n";
        t += statusLine;
        t += "\xE2\x80\xA2 Report ID: " + reportId;
        t += "\n\xE2\x80\xA2 Saved to:  feedback_inbox\\reports\\" + reportId;
        t += ".json\n\nOpen local Reports folder & Dashboard now?\n"
             "\xE2\x80\xA2 [YES] : Open Local Reports Folder\n"
             "\xE2\x80\xA2 [NO]  : Return to DAW";
    } else {
        t = "FENROW AUDIO // DIAGNOSTICS & FEEDBACK SHIELD\n\n"
            "\xE2\x9C\x93 Full plugin state, telemetry & UI screenshot captured!\n"
            "\xE2\x9C\x93 Diagnostic summary COPIED TO CLIPBOARD (Ctrl+V ready)!\n";
        t += statusLine;
        t += "\xE2\x80\xA2 Report ID: " + reportId;
        t += "\n\xE2\x80\xA2 Saved to:  %APPDATA%\\FenrowAudio\\Feedback\\reports\\" + reportId;
        t += ".json\n\nOpen your local Reports folder now?\n"
             "\xE2\x80\xA2 [YES] : Open Local Reports Folder\n"
             "\xE2\x80\xA2 [NO]  : Return to DAW";
    }
    return t;
}

// ---- Relay submission --------------------------------------------------------------

int64_t parseCooldownFile(std::string_view text) {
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
        v = (v > (limit - digit) / 10u) ? limit : v * 10u + digit;
    }
    if (negative) return v == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
    return static_cast<int64_t>(v);
}

std::string formatCooldownFile(int64_t seconds) { return std::to_string(seconds) + "\n"; }

CooldownVerdict decideCooldown(int64_t lastPermitted, int64_t now) {
    CooldownVerdict verdict;
    // last > 0 and now >= last here, so now - last cannot overflow.
    if (lastPermitted <= 0 || now < lastPermitted || now - lastPermitted >= kFeedbackCooldownSeconds)
        return verdict;
    verdict.maySend = false;
    verdict.remainingSeconds = lastPermitted + kFeedbackCooldownSeconds - now;
    return verdict;
}

std::string machineIdInput(const char* machineGuidOrNull, const uint32_t* volumeSerialOrNull) {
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
        const uint64_t b = static_cast<unsigned char>(c);
        h1 = (h1 ^ b) * 0x100000001b3ull;
        h2 ^= b + 0x9e3779b97f4a7c15ull + (h2 << 6) + (h2 >> 2);
    }
    h1 = splitMix64Finalise(h1);
    h2 = splitMix64Finalise(h2);
    static const char digits[] = "0123456789abcdef";
    std::string id(24, '0');
    for (int i = 0; i < 16; ++i) id[static_cast<std::size_t>(i)] = digits[(h1 >> (60 - 4 * i)) & 0xF];
    for (int i = 0; i < 8; ++i) id[static_cast<std::size_t>(16 + i)] = digits[(h2 >> (28 - 4 * i)) & 0xF];
    return id;
}

std::string buildRelayMessage(std::string_view escapedShieldTail) {
    std::string message = kRelayMessagePrefix;
    message += escapedShieldTail;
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
        const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
        if (need != 0 && continuation + 1 < need) message.resize(lead - 1);
    }
    // An odd run of backslashes at the end is the first half of an escape pair.
    std::size_t backslashes = 0;
    while (backslashes < message.size() && message[message.size() - 1 - backslashes] == '\\')
        ++backslashes;
    if (backslashes % 2 == 1) message.pop_back();
    return message;
}

std::string buildRelayBody(const RelayRecord& r) {
    return "{\"id\":\"" + r.reportId + "\",\"machine_id\":\"" + r.machineId + "\",\"plugin\":\"" +
           r.pluginName + "\",\"version\":\"" + r.version +
           "\",\"category\":\"BUG REPORT\",\"host\":\"" + r.hostName + "\",\"message\":\"" +
           buildRelayMessage(r.escapedShieldTail) + "\"}";
}
