// The feedback reporter's texts and arithmetic, natively: escaping, number format, state
// JSON, BMP layout, report/log/summary/message texts, cooldown, machine id, relay body.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "feedback/feedback_rules.h"
#include "plugin/plugin_instance.h"

namespace {

// Spelled as UTF-8 byte escapes, so the expected texts do not depend on the encoding the compiler
// assumes for this source file.
const char* const kBullet = "\xE2\x80\xA2";
const char* const kCheck = "\xE2\x9C\x93";
const char* const kDash = "\xE2\x80\x94";

// Both sides are std::string, not char pointers, so a row can carry an embedded NUL.
struct TextCase {
    std::string input;
    std::string expected;
};

TEST(EscapeJsonText, Table) {
    // Rows with control bytes give their length explicitly, since a plain literal would end at the
    // NUL in "x\0y". The split before "b" is needed too: a hex escape takes in every hex digit
    // that follows, so "\x7Fb" would be read as one escape.
    const TextCase cases[] = {
        {"", ""},
        // quote and backslash escaped, LF as \n, CR dropped, tab as two spaces
        {std::string("a\"b\\\n\r\t"), "a\\\"b\\\\\\n  "},
        {"plain text 0-9 ~!", "plain text 0-9 ~!"},
        {"line1\r\nline2\r\n", "line1\\nline2\\n"},
        {"caf\xC3\xA9 \xE2\x9C\x93!", "caf !"},  // UTF-8 characters vanish entirely
        {std::string("a\x01\x1F\x7F" "b", 5), "ab"},
        {std::string("x\0y", 3), "xy"},
        {"\\\\", "\\\\\\\\"},
        {"\"quoted\"", "\\\"quoted\\\""},
    };
    for (const auto& c : cases) EXPECT_EQ(escapeJsonText(c.input), c.expected) << c.input;
}

TEST(FormatJsonNumber, Table) {
    // The values are floats widened to double, so 0.8f arrives as about 0.80000001. Six
    // significant digits hide that and give 0.8, while 1234567 no longer fits and becomes
    // 1.23457e+06.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {44100.f, "44100"},   {48000.f, "48000"},     {1000000.f, "1e+06"}, {0.8f, "0.8"},
        {1.f, "1"},           {1.f / 3.f, "0.333333"}, {0.7692f, "0.7692"}, {0.f, "0"},
        {0.5f, "0.5"},        {22050.5f, "22050.5"},  {1234567.f, "1.23457e+06"},
        {0.0001f, "0.0001"},  {0.00001f, "1e-05"},    {192000.f, "192000"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatJsonNumber(c.value), c.text) << c.value;
}

TEST(FormatJsonNumber, MatchesPrintfGeneralOnManyValues) {
    // The fixed seed gives the same generator sequence on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    std::uniform_real_distribution<float> rate(8000.f, 400000.f);
    char expected[64];
    for (int i = 0; i < 20000; ++i) {
        // Odd rounds take values from 0 to 1, like the parameters, and even rounds take values in
        // the range of sample rates, so both small fractions and large numbers are covered.
        const float v = (i % 2) ? unit(rng) : rate(rng);
        std::snprintf(expected, sizeof expected, "%g", static_cast<double>(v));
        // ASSERT stops at the first mismatch; one broken rule would otherwise print up to 20000
        // failures.
        ASSERT_EQ(formatJsonNumber(v), expected) << v;
    }
}

TEST(BuildStateJson, FirstFactoryProgramAt44100) {
    PluginInstance* instance = createPluginInstance();
    // A new instance starts at 44100 Hz on its first program, and the twelve parameters p0 to p11
    // follow in index order. The whole string is compared, so a change to that program's defaults
    // or to the field order fails here.
    EXPECT_EQ(buildStateJson(instance),
              "{\"plugin\":\"FenrowDesigner\",\"version\":\"3.0.0\",\"sampleRate\":44100,"
              "\"preset\":\"01 Snare Punch Slam\",\"p0\":0,\"p1\":1,\"p2\":0.8,\"p3\":0.4,"
              "\"p4\":0.7692,\"p5\":1,\"p6\":1,\"p7\":1,\"p8\":0.5,\"p9\":0,\"p10\":0,\"p11\":0}");
    destroyPluginInstance(instance);
}

TEST(BuildStateJson, HostSetNameIsEscapedAndRateFollowsHost) {
    PluginInstance* instance = createPluginInstance();
    // The preset text has to come from the name at the current program's index, so the index and
    // the name are set together.
    instance->currentProgram = 3;
    // Quotes and the backslash get escaped while the two bytes of the last character vanish. The
    // space before that character stays, which is why the expected preset ends in a space.
    instance->programNames[3] = "My \"Kick\" \\ \xC3\xA9";
    instance->sampleRate = 1000000.f;
    instance->params[2] = 1.f / 3.f;
    const std::string json = buildStateJson(instance);
    EXPECT_NE(json.find("\"sampleRate\":1e+06,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"preset\":\"My \\\"Kick\\\" \\\\ \","), std::string::npos) << json;
    EXPECT_NE(json.find("\"p2\":0.333333,"), std::string::npos) << json;
    // The search starts at "p0" because the preset name before it may contain spaces of its own.
    EXPECT_EQ(json.find(' ', json.find("\"p0\"")), std::string::npos);  // no spaces after the name
    EXPECT_EQ(json.back(), '}');
    destroyPluginInstance(instance);
}

TEST(BuildStateJson, NoInstanceGivesEmptyObject) { EXPECT_EQ(buildStateJson(nullptr), "{}"); }

TEST(BmpLayout, StrideTable) {
    // Three bytes per pixel, rounded up to a multiple of 4: width 5 gives 15, so 16; width 761
    // gives 2283, so 2284; width 760 gives 2280, which needs no padding.
    const struct {
        int32_t width;
        uint32_t stride;
    } cases[] = {{0, 0}, {1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {760, 2280}, {761, 2284}, {608, 1824}};
    for (const auto& c : cases) EXPECT_EQ(bmpStride(c.width), c.stride) << c.width;
}

// Built byte by byte, so the result does not depend on the machine's byte order or on alignment.
// The top byte is cast to unsigned first, because shifting it by 24 as an int could reach the sign
// bit.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

TEST(BmpLayout, HeadersOfA761By740Frame) {
    const auto h = bmpHeaders(761, 740);
    // The padded stride counts, not 761 * 3: 740 * 2284 = 1690160 bytes of rows, and 1690214 for
    // the whole file with its headers.
    const uint32_t imageSize = 740u * 2284u;
    // The two bytes "BM" that open every Windows bitmap file.
    EXPECT_EQ(h[0], 0x42);
    EXPECT_EQ(h[1], 0x4D);
    EXPECT_EQ(le32(&h[2]), 54u + imageSize);
    EXPECT_EQ(le16(&h[6]), 0);
    EXPECT_EQ(le16(&h[8]), 0);
    // Pixel data starts after the 14-byte file header and the 40-byte info header, whose own size
    // is the next field, at offset 14.
    EXPECT_EQ(le32(&h[10]), 54u);
    EXPECT_EQ(le32(&h[14]), 40u);
    EXPECT_EQ(static_cast<int32_t>(le32(&h[18])), 761);
    EXPECT_EQ(static_cast<int32_t>(le32(&h[22])), 740);  // positive: bottom row first
    // One colour plane, as the format demands, then 24 bits per pixel without compression.
    EXPECT_EQ(le16(&h[26]), 1);
    EXPECT_EQ(le16(&h[28]), 24);
    EXPECT_EQ(le32(&h[30]), 0u);
    EXPECT_EQ(le32(&h[34]), imageSize);
    // The resolution and palette fields at the end of the info header; a 24-bit image needs none
    // of them.
    for (int offset : {38, 42, 46, 50}) EXPECT_EQ(le32(&h[offset]), 0u) << offset;
}

TEST(BmpLayout, RowsAreBottomUpBgrAndZeroPadded) {
    // 3 x 2 pixels, BGRx, top row first; the source rows carry 4 spare bytes.
    const std::size_t sourceStride = 3 * 4 + 4;
    uint8_t src[2 * sourceStride];
    // The filler marks bytes that must not be copied. Each row is 16 bytes long and only 12 are
    // set below, so 0xEE in the result would mean that the source stride was ignored or spare
    // bytes were read.
    std::memset(src, 0xEE, sizeof src);
    const uint8_t top[3][4] = {{1, 2, 3, 0xFF}, {4, 5, 6, 0xFF}, {7, 8, 9, 0xFF}};
    const uint8_t bottom[3][4] = {{11, 12, 13, 0}, {14, 15, 16, 0}, {17, 18, 19, 0}};
    std::memcpy(src, top, 12);
    std::memcpy(src + sourceStride, bottom, 12);
    // Each 32-bit pixel loses its fourth byte, 0xFF in the top row and 0 in the bottom row. That
    // leaves 9 bytes per row, and three zeros fill them up to the stride of 12. The source's last
    // row comes first.
    const std::vector<uint8_t> rows = bmpRowsFromTopDown32(src, 3, 2, sourceStride);
    const std::vector<uint8_t> expected = {11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0,
                                           1,  2,  3,  4,  5,  6,  7,  8,  9,  0, 0, 0};
    EXPECT_EQ(rows, expected);
    // A missing source or an empty frame gives no rows at all, and the null pointer must not be
    // read.
    EXPECT_TRUE(bmpRowsFromTopDown32(nullptr, 3, 2, sourceStride).empty());
    EXPECT_TRUE(bmpRowsFromTopDown32(src, 0, 2, sourceStride).empty());
}

std::tm sampleTime() {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0. The result is 2026-01-15 14:30:22, the
    // source of the 20260115_143022 in the expected ids.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 15;
    t.tm_hour = 14;
    t.tm_min = 30;
    t.tm_sec = 22;
    return t;
}

TEST(ReportTexts, IdAndTimestamp) {
    // A default ReportIdentity already carries the plug-in, version, category and host that the
    // texts below expect. The id and the timestamp are two renderings of the same time, so they
    // cannot disagree.
    const ReportNames names = makeReportNames(ReportIdentity{}, sampleTime());
    EXPECT_EQ(names.id, "FenrowDesigner_20260115_143022");
    EXPECT_EQ(names.timestamp, "2026-01-15 14:30:22");
    // The word None stands in the report and in the log row when there is no screenshot; the log
    // row turns any other reference into a link.
    EXPECT_EQ(screenshotReference(false, names.id), "None");
    EXPECT_EQ(screenshotReference(true, names.id), "screenshots/FenrowDesigner_20260115_143022.bmp");
}

TEST(ReportTexts, ReportJsonFile) {
    const ReportNames names = makeReportNames(ReportIdentity{}, sampleTime());
    const std::string expected =
        "{\n"
        "  \"id\": \"FenrowDesigner_20260115_143022\",\n"
        "  \"timestamp\": \"2026-01-15 14:30:22\",\n"
        "  \"plugin\": \"FenrowDesigner\",\n"
        "  \"version\": \"3.0.0\",\n"
        "  \"category\": \"BUG REPORT\",\n"
        "  \"host\": \"VST2 Host\",\n"
        "  \"message\": \"Diagnostics snapshot captured from in-plugin FEEDBACK button\",\n"
        "  \"screenshot\": \"screenshots/FenrowDesigner_20260115_143022.bmp\",\n"
        "  \"host_shield_log\": \"a\\\\nb\",\n"
        "  \"state\": {\"x\":1}\n"
        "}\n";
    // The shield log is passed in already escaped and must come out byte for byte; escaping it
    // again would double its backslashes. The state goes in without quotes, as a JSON object
    // rather than a string.
    EXPECT_EQ(buildReportJson(ReportIdentity{}, names, screenshotReference(true, names.id), "a\\\\nb",
                              "{\"x\":1}"),
              expected);
    const std::string empty = buildReportJson(ReportIdentity{}, names, "None", "None", "");
    EXPECT_NE(empty.find("  \"state\": {}\n}\n"), std::string::npos);
    EXPECT_NE(empty.find("  \"screenshot\": \"None\",\n"), std::string::npos);
}

TEST(ReportTexts, LogRows) {
    const ReportNames names = makeReportNames(ReportIdentity{}, sampleTime());
    // With no screenshot the cell holds plain None instead of a link. The JSON link is relative,
    // built from the report id. Each row ends in a line feed, so rows can be appended one after
    // the other.
    EXPECT_EQ(buildFeedbackLogRow(ReportIdentity{}, names, "None"),
              "| 2026-01-15 14:30:22 | **FenrowDesigner** v3.0.0 | `BUG REPORT` | Diagnostics "
              "snapshot captured | None | [View JSON](reports/FenrowDesigner_20260115_143022.json) |\n");
    EXPECT_EQ(buildFeedbackLogRow(ReportIdentity{}, names, screenshotReference(true, names.id)),
              "| 2026-01-15 14:30:22 | **FenrowDesigner** v3.0.0 | `BUG REPORT` | Diagnostics "
              "snapshot captured | [screenshots/FenrowDesigner_20260115_143022.bmp](screenshots/"
              "FenrowDesigner_20260115_143022.bmp) | "
              "[View JSON](reports/FenrowDesigner_20260115_143022.json) |\n");
}

TEST(ReportTexts, SummaryStateCutAt1400Bytes) {
    // Exactly 1400 bytes pass unchanged. One byte more and the first 1400 are kept, followed by a
    // note naming the JSON file that holds the full state.
    const std::string whole(1400, 'x');
    EXPECT_EQ(summaryStateText(whole, "ID"), whole);
    const std::string longer = std::string(1400, 'y') + "z";
    EXPECT_EQ(summaryStateText(longer, "ID"), std::string(1400, 'y') + "\n... [Full JSON saved in ID.json]");
}

TEST(ReportTexts, MarkdownSummary) {
    const ReportNames names = makeReportNames(ReportIdentity{}, sampleTime());
    const std::string expected =
        "### Fenrow Audio Diagnostic Report (`FenrowDesigner_20260115_143022`)\n"
        "- **Plugin**: FenrowDesigner v3.0.0\n"
        "- **Timestamp**: 2026-01-15 14:30:22\n"
        "- **Host**: VST2 Host\n"
        "- **Local Report File**: `C:\\r\\FenrowDesigner_20260115_143022.json`\n"
        "- **Host Shield Log**: `None (Zero Faults)`\n\n"
        "**Describe what happened:**\n(Write a brief note here)\n\n"
        "<details><summary>Telemetry State Snapshot</summary>\n\n```json\n{}\n```\n</details>\n";
    // The report path and the shield tail are placed as given, between backticks, and the state
    // goes inside a json code fence.
    EXPECT_EQ(buildMarkdownSummary(ReportIdentity{}, names, "C:\\r\\FenrowDesigner_20260115_143022.json",
                                   "None (Zero Faults)", "{}"),
              expected);
}

TEST(ReportTexts, SummaryShieldTailKeepsLast240Bytes) {
    const ReportNames names = makeReportNames(ReportIdentity{}, sampleTime());
    std::string tail240;
    // The running alphabet makes a shifted cut visible: if the text began one byte early or late,
    // the search for the whole tail between its backticks would fail.
    for (int i = 0; i < 240; ++i) tail240 += static_cast<char>('a' + i % 26);
    const std::string s240 = buildMarkdownSummary(ReportIdentity{}, names, "p", tail240, "{}");
    EXPECT_NE(s240.find("- **Host Shield Log**: `" + tail240 + "`\n\n"), std::string::npos);
    // The "#" comes first, so it is the byte that has to go when 241 bytes are cut to the last
    // 240. The end is kept because a log's tail holds its newest lines.
    const std::string tail241 = "#" + tail240;
    const std::string s241 = buildMarkdownSummary(ReportIdentity{}, names, "p", tail241, "{}");
    EXPECT_NE(s241.find("- **Host Shield Log**: `" + tail240 + "`\n\n"), std::string::npos);
    EXPECT_EQ(s241.find('#' + tail240), std::string::npos);
    // Shows that the summary applies the 1400-byte cut itself and fills in the report's own id.
    // The closing fence must still follow the note, or the rest of the Markdown would be read as
    // code.
    const std::string state = std::string(1401, 's');
    const std::string withLongState = buildMarkdownSummary(ReportIdentity{}, names, "p", "t", state);
    EXPECT_NE(withLongState.find(std::string(1400, 's') + "\n... [Full JSON saved in " + names.id +
                                 ".json]\n```\n</details>\n"),
              std::string::npos);
}

TEST(ReportTexts, StatusLines) {
    // The remaining time is shown in hours and whole minutes, rounded down. 3661 s gives 1h 1m,
    // 43140 s gives 11h 59m, and 59 s gives 0h 0m although the cooldown is still running. The time
    // appears in the CooldownRunning line only.
    const std::string cooldown = std::string(kBullet) + " Remote Telemetry Cooldown: Active (1 ping / 12h per user profile " + kDash;
    const struct {
        RelayStatus status;
        int64_t remaining;
        std::string line;
    } cases[] = {
        {RelayStatus::SavedLocally, 0,
         std::string(kBullet) + " No relay is set up: the diagnostics stay on this computer.\n"},
        {RelayStatus::BeingSent, 0,
         std::string(kCheck) + " Diagnostic ping is being sent privately to Fenrow Audio Engineering "
                               "(12h rate-limited; delivery is not confirmed).\n"},
        {RelayStatus::InvalidRelayUrl, 0,
         std::string(kBullet) + " Not sent: RelayUrl in settings.ini is not a valid http:// or https:// address.\n"},
        {RelayStatus::CooldownUnwritable, 0,
         std::string(kBullet) + " Not sent: feedback_cooldown.dat cannot be written, so the 12h limit could not be kept.\n"},
        {RelayStatus::NotStarted, 0, std::string(kBullet) + " Not sent: the sender could not be started.\n"},
        {RelayStatus::CooldownRunning, 60, cooldown + " next auto-send in 0h 1m)\n"},
        {RelayStatus::CooldownRunning, 43140, cooldown + " next auto-send in 11h 59m)\n"},
        {RelayStatus::CooldownRunning, 43200, cooldown + " next auto-send in 12h 0m)\n"},
        {RelayStatus::CooldownRunning, 59, cooldown + " next auto-send in 0h 0m)\n"},
        {RelayStatus::CooldownRunning, 3661, cooldown + " next auto-send in 1h 1m)\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(buildStatusLine(c.status, c.remaining), c.line) << c.remaining;
}

TEST(ReportTexts, MessageTexts) {
    // The status line brings its own line feed and is placed as it is, so the Report ID line
    // starts on a new line only if the status ends in one.
    const std::string status = "STATUS\n";
    const std::string id = "FenrowDesigner_20260115_143022";
    ReportOutcome all;
    all.reportWritten = all.screenshotWritten = all.logWritten = all.clipboardCopied = all.folderAvailable = true;
    all.dashboardSending = true;  // said in developer mode only
    // Everything written: the texts as they always were (developer Yes spelled out).
    EXPECT_EQ(buildMessageText(false, all, status, id),
              std::string("FENROW AUDIO // DIAGNOSTICS & FEEDBACK SHIELD\n\n") + kCheck +
                  " Full plugin state, telemetry & UI screenshot captured!\n" + kCheck +
                  " Diagnostic summary COPIED TO CLIPBOARD (Ctrl+V ready)!\nSTATUS\n" + kBullet +
                  " Report ID: FenrowDesigner_20260115_143022\n" + kBullet +
                  " Saved to:  %APPDATA%\\FenrowAudio\\Feedback\\reports\\FenrowDesigner_20260115_143022"
                  ".json\n\nOpen your local Reports folder now?\n" +
                  kBullet + " [YES] : Open Local Reports Folder\n" + kBullet + " [NO]  : Return to DAW");
    // Same outcome, developer mode on. The dashboard line now appears, the path shown is the
    // feedback_inbox folder, and the YES choice spells out everything it will start.
    EXPECT_EQ(buildMessageText(true, all, status, id),
              std::string("FENROW AUDIO // DIAGNOSTICS & FEEDBACK SHIELD\n\n") + kCheck +
                  " Plugin state snapshot, telemetry & UI screenshot captured!\n" + kCheck +
                  " Diagnostic summary copied to your Clipboard (Ctrl+V ready)!\nSTATUS\n" + kBullet +
                  " A copy is being sent to the local dashboard at 127.0.0.1:7865.\n" + kBullet +
                  " Report ID: FenrowDesigner_20260115_143022\n" + kBullet +
                  " Saved to:  feedback_inbox\\reports\\FenrowDesigner_20260115_143022"
                  ".json\n\nOpen local Reports folder & Dashboard now?\n" + kBullet +
                  " [YES] : Open Local Reports Folder\n"
                  "      d:\\WendlowScratch\\feedback_inbox\\reports,\n"
                  "      start the dashboard program\n"
                  "      python \"d:\\WendlowScratch\\scripts\\feedback_dashboard.py\"\n"
                  "      and open its page http://127.0.0.1:7865/\n" +
                  kBullet + " [NO]  : Return to DAW");
}

TEST(ReportTexts, MessageSaysWhatWasNotWritten) {
    const std::string id = "FenrowDesigner_20260115_143022";
    const std::string head = "FENROW AUDIO // DIAGNOSTICS & FEEDBACK SHIELD\n\n";
    // The pieces fit together by their line feeds: idLine ends without one, while saved and
    // tailYes begin with theirs. Either can therefore be left out without leaving a gap.
    const std::string tailYes = "\n\nOpen your local Reports folder now?\n" + std::string(kBullet) +
                                " [YES] : Open Local Reports Folder\n" + kBullet + " [NO]  : Return to DAW";
    const std::string saved = "\n" + std::string(kBullet) + " Saved to:  %APPDATA%\\FenrowAudio\\Feedback\\reports\\" + id + ".json";
    const std::string clip = std::string(kCheck) + " Diagnostic summary COPIED TO CLIPBOARD (Ctrl+V ready)!\n";
    const std::string noClip = std::string(kBullet) + " The clipboard was not available: no summary was copied.\n";
    const std::string idLine = std::string(kBullet) + " Report ID: " + id;
    const struct {
        const char* what;
        // The rows fill this by position: report, screenshot, log, clipboard, folder. Moving a
        // bool field in ReportOutcome would still compile but change what each row means.
        ReportOutcome outcome;
        std::string text;
    } cases[] = {
        {"no screenshot", {true, false, true, true, true},
         head + kCheck + " Full plugin state & telemetry captured! (no UI screenshot was saved)\n" + clip + "S\n" +
             idLine + saved + tailYes},
        {"no log row", {true, true, false, true, true},
         head + kCheck + " Full plugin state, telemetry & UI screenshot captured!\n" + kBullet +
             " FEEDBACK_LOG.md could not be updated.\n" + clip + "S\n" + idLine + saved + tailYes},
        {"screenshot only", {false, true, false, true, true},
         head + kBullet + " The report file could not be written; only the UI screenshot was saved.\n" + clip + "S\n" +
             idLine + tailYes},
        {"read-only folder", {false, false, false, false, true},
         head + kBullet + " Nothing was saved to disk: the reports folder is not writable.\n" + noClip + "S\n" +
             idLine + tailYes},
        {"no folder at all", {false, false, false, true, false},
         head + kBullet + " Nothing was saved to disk: the reports folder is not writable.\n" + clip + "S\n" +
             idLine + "\n\nNo local Reports folder is available."},
    };
    // "Saved to" appears only when the report was written. The line about FEEDBACK_LOG.md also
    // needs a written report: the last three rows have no log row either, yet their texts leave it
    // out, since a larger failure is already named.
    for (const auto& c : cases) EXPECT_EQ(buildMessageText(false, c.outcome, "S\n", id), c.text) << c.what;
}

TEST(ReportTexts, ReportPathShownRelativeToTheProfile) {
    const std::string appData = "C:\\Users\\Anna Beispiel\\AppData\\Roaming";
    // The profile folder is matched without regard to case and only as a whole folder name, so
    // RoamingX stays as it is. Paths outside the profile, and the words "not saved", pass through
    // unchanged.
    const TextCase cases[] = {
        {appData + "\\FenrowAudio\\Feedback\\reports\\X.json", "%APPDATA%\\FenrowAudio\\Feedback\\reports\\X.json"},
        {"c:\\users\\ANNA BEISPIEL\\appdata\\roaming\\FenrowAudio\\r.json", "%APPDATA%\\FenrowAudio\\r.json"},
        {"C:\\Users\\Anna Beispiel\\AppData\\RoamingX\\r.json", "C:\\Users\\Anna Beispiel\\AppData\\RoamingX\\r.json"},
        {"d:\\WendlowScratch\\feedback_inbox\\reports\\X.json", "d:\\WendlowScratch\\feedback_inbox\\reports\\X.json"},
        {"not saved", "not saved"},
    };
    for (const auto& c : cases) EXPECT_EQ(displayReportPath(c.input, appData), c.expected) << c.input;
    EXPECT_EQ(displayReportPath("C:\\a\\b.json", ""), "C:\\a\\b.json");
}

TEST(RelayUrl, OnlyHttpAndHttpsWithAHostAndAPortInRange) {
    // The scheme may be in any case and sets the default port, 443 or 80. The host keeps its case,
    // and an IPv6 host loses its brackets. Rejected are ports outside 1 to 65535, an empty port,
    // trailing characters after a port, user names, blanks anywhere, an unclosed bracket and a
    // host of 256 characters.
    const struct {
        std::string url;
        bool valid;
        bool secure;
        std::string host;
        uint16_t port;
    } cases[] = {
        {"https://relay.example.com", true, true, "relay.example.com", 443},
        {"http://relay.example.com", true, false, "relay.example.com", 80},
        {"HTTPS://Relay.Example.com:8443/own/path?token=abc#x", true, true, "Relay.Example.com", 8443},
        {"http://127.0.0.1:1", true, false, "127.0.0.1", 1},
        {"http://127.0.0.1:65535/", true, false, "127.0.0.1", 65535},
        {"http://[::1]:8080/v", true, false, "::1", 8080},
        {"http://[::1]", true, false, "::1", 80},
        {"ftp://relay.example.com", false, false, "", 0},
        {"file:///C:/relay.txt", false, false, "", 0},
        {"file://relay/share", false, false, "", 0},
        {"relay.example.com", false, false, "", 0},
        {"//relay.example.com", false, false, "", 0},
        {"http://relay.example.com:0", false, false, "", 0},
        {"http://relay.example.com:99999", false, false, "", 0},
        {"http://relay.example.com:65536", false, false, "", 0},
        {"http://relay.example.com:", false, false, "", 0},
        {"http://relay.example.com:80x", false, false, "", 0},
        {"http://", false, false, "", 0},
        {"http:///path", false, false, "", 0},
        {"http://user:pw@relay.example.com", false, false, "", 0},
        {"http://relay example.com", false, false, "", 0},
        {"http://relay.example.com/a b", false, false, "", 0},
        {"http://[::1", false, false, "", 0},
        {"http://[::1]x", false, false, "", 0},
        {" https://relay.example.com", false, false, "", 0},
        {"", false, false, "", 0},
        {"http://" + std::string(256, 'a'), false, false, "", 0},
    };
    for (const auto& c : cases) {
        const RelayTarget t = parseRelayUrl(c.url);
        EXPECT_EQ(t.valid, c.valid) << c.url;
        // For a rejected URL only the valid flag is compared; the other columns in those rows are
        // fillers.
        if (!c.valid) continue;
        EXPECT_EQ(t.secure, c.secure) << c.url;
        EXPECT_EQ(t.host, c.host) << c.url;
        EXPECT_EQ(t.port, c.port) << c.url;
    }
}

TEST(Cooldown, FileParsing) {
    // The limits of int64_t are what a number too long for the type must turn into, instead of
    // wrapping round to some other time.
    const int64_t maxV = std::numeric_limits<int64_t>::max();
    const int64_t minV = std::numeric_limits<int64_t>::min();
    const struct {
        // Reading works as strtoll does: skip white space, take an optional sign, then digits up
        // to the first other character. So "12abc" gives 12, while "- 3" gives 0 because no digit
        // follows the sign. Text without a number gives 0, which decideCooldown treats as never
        // sent.
        std::string text;
        int64_t value;
    } cases[] = {
        {"1767000000\n", 1767000000},  // as written ("%lld\n", read back in text mode)
        {"1767000000\r\n", 1767000000},
        {"", 0},
        {"garbled", 0},
        {"\xFF\xFE\x00", 0},
        {"  \n\t-5\n", -5},
        {"+7", 7},
        {"12abc", 12},
        {"- 3", 0},
        {"99999999999999999999", maxV},
        {"-99999999999999999999", minV},
        {"9223372036854775807", maxV},
        {"-9223372036854775808", minV},
    };
    for (const auto& c : cases) EXPECT_EQ(parseCooldownFile(c.text), c.value) << c.text;
    // Written with a closing line feed, in the form that the first row above reads back.
    EXPECT_EQ(formatCooldownFile(1767000000), "1767000000\n");
    EXPECT_EQ(formatCooldownFile(-2), "-2\n");
}

TEST(Cooldown, Decisions) {
    // A fixed time, so the rows do not depend on the clock of the machine running the test.
    const int64_t now = 1767000000;
    const int64_t maxV = std::numeric_limits<int64_t>::max();
    const int64_t minV = std::numeric_limits<int64_t>::min();
    // The wait is 43200 s less the time passed: 60 s later 43140 remain, after 43199 s one second,
    // and at exactly 43200 s sending is allowed again. A stored time ahead of now also allows
    // sending, so a clock set back cannot block it for longer than 12 h. With minV, now - last
    // would not fit in int64_t, so that row needs such a value ruled out before any signed
    // subtraction.
    const struct {
        const char* what;
        int64_t last;
        bool maySend;
        int64_t remaining;
    } cases[] = {
        {"first use", 0, true, 0},
        {"negative stored time", -100, true, 0},
        {"smallest stored time", minV, true, 0},
        {"same second", now, false, 43200},
        {"one minute later", now - 60, false, 43140},
        {"11 h 59 m later", now - (11 * 3600 + 59 * 60), false, 60},
        {"one second short", now - 43199, false, 1},
        {"exactly 12 h", now - 43200, true, 0},
        {"days later", now - 10 * 86400, true, 0},
        {"clock set back", now + 1, true, 0},
        {"far future", maxV, true, 0},
    };
    for (const auto& c : cases) {
        const CooldownVerdict v = decideCooldown(c.last, now);
        EXPECT_EQ(v.maySend, c.maySend) << c.what;
        // Whenever sending is allowed the remaining time must be 0, never negative, even days
        // after the last ping.
        EXPECT_EQ(v.remainingSeconds, c.remaining) << c.what;
    }
}

TEST(MachineId, InputText) {
    const std::string salt(kMachineIdSalt);
    // Four hex digits on purpose: the expected text 0000ABCD shows that the serial is padded to
    // eight digits, in capitals.
    const uint32_t serial = 0xABCD;
    const uint32_t big = 0x43000000;
    // Either source may be missing, given as a null pointer. A missing GUID adds nothing, and a
    // missing serial drops the "|" along with the digits, so the salt alone is the shortest input.
    EXPECT_EQ(machineIdInput(nullptr, nullptr), salt);
    EXPECT_EQ(machineIdInput("guid-text", nullptr), salt + "guid-text");
    EXPECT_EQ(machineIdInput(nullptr, &serial), salt + "|0000ABCD");
    EXPECT_EQ(machineIdInput("g", &big), salt + "g|43000000");
}

TEST(MachineId, KnownValues) {
    // Reference values computed independently (Python, arbitrary-precision integers masked to 64 bits).
    const std::string salt(kMachineIdSalt);
    const TextCase cases[] = {
        {"", "f52a15e9a9b5e89b7b1dcdaf"},
        {salt, "b8f83725f67203dbbbee8909"},
        {salt + "1b2e9279-cfaa-4f02-aa3c-bfca4e6de00f", "58411fed4fec0125c6da1ca0"},
        {salt + "1b2e9279-cfaa-4f02-aa3c-bfca4e6de00f|43000000", "390ef5c35d37b60ab2b7aa53"},
        {salt + "|0000ABCD", "019e4fb3eb50fe66bd3566f4"},
        {"\xFF\x80", "ce476189e98c081817e6bb3b"},  // bytes taken as unsigned
    };
    for (const auto& c : cases) {
        // The exact values matter, not just the form: if the calculation changed, the same
        // computer would get a different id. The two checks below hold the form to 24 lowercase
        // hex digits.
        const std::string id = machineIdFromInput(c.input);
        EXPECT_EQ(id, c.expected) << c.input;
        EXPECT_EQ(id.size(), 24u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

TEST(RelayBody, MessageWithoutShieldLog) {
    // The tail is expected in escaped form; this text has nothing to escape, so it follows the
    // prefix unchanged.
    EXPECT_EQ(buildRelayMessage(escapeJsonText("None (Zero Faults)")),
              "In-Plugin Diagnostic Snapshot | Shield: None (Zero Faults)");
}

TEST(RelayBody, MessageCutAt900Bytes) {
    const std::size_t prefix = std::strlen(kRelayMessagePrefix);
    // The limit of 900 bytes covers the prefix too. With the 40-byte prefix seen in the test
    // above, 860 bytes are left for the shield log.
    const std::size_t room = 900 - prefix;
    // Fits exactly.
    EXPECT_EQ(buildRelayMessage(std::string(room, 'a')).size(), 900u);
    // One byte more is cut.
    const std::string cut = buildRelayMessage(std::string(room + 1, 'a'));
    EXPECT_EQ(cut.size(), 900u);
    EXPECT_EQ(cut.back(), 'a');
    // The cut falls between the two characters of an escape pair: the lone backslash goes.
    const std::string splitPair = std::string(room - 1, 'a') + "\\\"tail";
    // Here 859 letters and the backslash fill the room, and the quote is cut off. A backslash left
    // at the end would escape the closing quote of the JSON string and break the whole body, so
    // 899 bytes remain.
    const std::string m1 = buildRelayMessage(splitPair);
    EXPECT_EQ(m1.size(), 899u);
    EXPECT_EQ(m1.back(), 'a');
    // A whole pair at the end stays.
    const std::string wholePair = std::string(room - 2, 'a') + "\\\\tail";
    // 858 letters and two backslashes make exactly 860. Looking at the last byte alone would
    // wrongly drop one; what counts is whether the run of backslashes at the end is odd or even.
    const std::string m2 = buildRelayMessage(wholePair);
    EXPECT_EQ(m2.size(), 900u);
    EXPECT_EQ(m2.substr(898), "\\\\");
    // Three backslashes at the end: one pair and half of the next.
    const std::string m3 = buildRelayMessage(std::string(room - 3, 'a') + "\\\\\\n");
    // 857 letters and three backslashes fill the room and the n is cut off. The run is odd, so one
    // backslash goes and the complete pair stays.
    EXPECT_EQ(m3.size(), 899u);
    EXPECT_EQ(m3.substr(897), "\\\\");
    // Never half a UTF-8 character (escaped text has none, but the rule holds anyway).
    const std::string m4 = buildRelayMessage(std::string(room - 1, 'a') + "\xE2\x9C\x93");
    // Only the first of the character's three bytes would fit after 859 letters, so the character
    // is left out whole and the message ends at 899.
    EXPECT_EQ(m4.size(), 899u);
    const std::string m5 = buildRelayMessage(std::string(room - 3, 'a') + "\xE2\x9C\x93" + "b");
    // After 857 letters the three bytes fit exactly and only the "b" is cut. A character that is
    // complete at the limit must not be dropped.
    EXPECT_EQ(m5.size(), 900u);
    EXPECT_EQ(m5.substr(897), "\xE2\x9C\x93");
}

TEST(RelayBody, WholeBody) {
    // Filled by position: report id, machine id, plug-in, version, host, escaped shield tail. The
    // category is not part of the record; buildRelayBody adds it. The tail already holds an
    // escaped quote, which must reach the body without a second escaping.
    RelayRecord r{"FenrowDesigner_20260115_143022", "0123456789abcdef01234567", "FenrowDesigner",
                  "3.0.0", "VST2 Host", "x\\\"y"};
    EXPECT_EQ(buildRelayBody(r),
              "{\"id\":\"FenrowDesigner_20260115_143022\",\"machine_id\":\"0123456789abcdef01234567\","
              "\"plugin\":\"FenrowDesigner\",\"version\":\"3.0.0\",\"category\":\"BUG REPORT\","
              "\"host\":\"VST2 Host\",\"message\":\"In-Plugin Diagnostic Snapshot | Shield: x\\\"y\"}");
    // Each header line ends in CR LF, including the last, as HTTP header lines do.
    EXPECT_EQ(kRelayHeaders, "Content-Type: application/json\r\nX-Fenrow-Client: FenrowAudioSuite\r\n");
}

}  // namespace
