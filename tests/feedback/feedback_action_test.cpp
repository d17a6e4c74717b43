// The FEEDBACK action on the real stack, under Wine, in the feedback tests' own prefix:
// report files, screenshot, log rows, clipboard, cooldown file, relay and dashboard POSTs
// (local recording servers of feedback_wine_driver.py), the message box (answered by a
// CBT hook) and what the shell was asked to open (the shell recorder's log).
//
// Environment, set by the driver:
//   FENROW_TEST_RELAY_URL   http://127.0.0.1:<port>/<a path of its own>?<query>
//   FENROW_TEST_RELAY_DIR   folder where the relay server records requests
//   FENROW_TEST_DASHBOARD_DIR  same for the dashboard on port 7865 (empty: port was busy)
//   FENROW_SHELL_LOG        the shell recorder's log (also the python stand-in's)
//   FENROW_TEST_OUT         folder for copies of the written screenshots
#include <gtest/gtest.h>

#include <windows.h>

#include <ctime>
#include <set>

#include "feedback/feedback_reporter_win.h"
#include "plugin/plugin_instance.h"
#include "tests/feedback/feedback_win_test_support.h"
#include "update/suite_settings.h"

namespace {

using fbtest::BoxAnswerer;
using fbtest::RecordedRequest;
using fbtest::TestFrame;

LRESULT CALLBACK plainWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

// A host frame with an editor child, as a host shows the plug-in.
struct HostWindows {
    HWND frame = nullptr, editor = nullptr;
    // Both windows belong to the test's thread, which is also the thread that clicks. The editor
    // is what a plug-in would own, and the frame is the host window that the message box and the
    // focus are expected to fall back to.
    HostWindows() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = plainWindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"FenrowFeedbackTestWindow";
        // The result is not checked because the fixture is built anew for each test: from the
        // second test on, the class is already registered in this process and the windows simply
        // use it.
        RegisterClassW(&wc);
        frame = CreateWindowExW(0, wc.lpszClassName, L"Test host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10,
                                800, 780, nullptr, nullptr, wc.hInstance, nullptr);
        editor = CreateWindowExW(0, wc.lpszClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, 760, 740, frame,
                                 nullptr, wc.hInstance, nullptr);
        // The focus starts on the editor, so a later check that the frame holds it proves that the
        // click moved it there.
        SetFocus(editor);
    }
    // Destroying the frame destroys its editor child too, so the child needs no call of its own.
    ~HostWindows() { DestroyWindow(frame); }
};

// Takes what is queued for any window of this thread and returns at once when the queue is empty;
// it never waits for a message.
void pumpMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// Polls the worker count every 20 ms until it reaches zero or the time is up. The count is read
// once more for the answer, so a worker that ends during the last sleep still counts as ended.
bool waitForWorkers(DWORD timeoutMs = 20000) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (runningFeedbackWorkers() > 0 && GetTickCount64() < end) Sleep(20);
    return runningFeedbackWorkers() == 0;
}

// Reads the whole log anew on each call and splits it at LF, dropping a trailing CR and empty
// lines. Tests that delete the log first rely on getting an empty list until something has been
// opened.
std::vector<std::string> shellLogLines() {
    std::vector<std::string> lines;
    const std::string text = fbtest::fileBytes(fbtest::env("FENROW_SHELL_LOG"));
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        // A last line without a line break is taken as well; pos then ends up past the end of the
        // text, which stops the loop.
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        pos = eol + 1;
    }
    return lines;
}

// Shell "open" starts the recorder as a separate process: give it a bounded moment.
std::vector<std::string> waitForShellLines(std::size_t count, DWORD timeoutMs = 10000) {
    // Returns whatever is there when the time runs out, so callers must still check the count. It
    // also returns as soon as enough lines exist, which does not prove that no more will follow;
    // tests that care sleep and read again.
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    std::vector<std::string> lines = shellLogLines();
    while (lines.size() < count && GetTickCount64() < end) {
        Sleep(50);
        lines = shellLogLines();
    }
    return lines;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, and a plain char above 127 may be
    // negative, hence the cast to unsigned char first.
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Rebuilds the names a report gets when it is made at second t. Local time is used, so the
// expected names and those of the click depend on the same time zone.
ReportNames namesAt(std::time_t t) {
    std::tm local{};
    localtime_s(&local, &t);
    return makeReportNames(ReportIdentity{}, local);
}

// What one click left behind. t0 and t1 are the seconds just before and just after it; names and
// remaining times depend on the second in which the code read the clock, so the checks try each
// second from t0 to t1 instead of assuming one.
struct ClickResult {
    std::time_t t0 = 0, t1 = 0;
    bool withFrame = false;
    std::vector<BoxAnswerer::Seen> boxes;
};

// Each test works on the real suite folder of the profile, the one clipboard and the one shell
// log, so these tests must not run side by side. A test prepares files with the write helpers,
// calls click, and then compares files, box text and recorded requests with strings rebuilt by the
// same builder functions.
class FeedbackAction : public ::testing::Test {
protected:
    std::string suite, appData, relayDir, dashboardDir, relayUrl;
    HostWindows windows;
    PluginInstance instance;

    void SetUp() override {
        suite = SuiteSettings::suiteFolder();
        ASSERT_FALSE(suite.empty());
        // The suite folder ends in \FenrowAudio, so cutting those 12 characters leaves the
        // application-data folder.
        appData = suite.substr(0, suite.size() - std::strlen("\\FenrowAudio"));
        // A cooldown file, settings or reports left by an earlier test would change what a click
        // does, so the whole folder goes and the test stops if it could not be removed.
        fbtest::removeTree(suite);
        ASSERT_FALSE(fbtest::exists(suite));
        relayDir = fbtest::env("FENROW_TEST_RELAY_DIR");
        dashboardDir = fbtest::env("FENROW_TEST_DASHBOARD_DIR");
        relayUrl = fbtest::env("FENROW_TEST_RELAY_URL");
        ASSERT_FALSE(relayDir.empty());
        ASSERT_FALSE(relayUrl.empty());
        fbtest::clearRequests(relayDir);
        fbtest::clearRequests(dashboardDir);
        DeleteFileA(fbtest::env("FENROW_SHELL_LOG").c_str());
        // Gives the state JSON known contents. Tests call buildStateJson again after the click and
        // expect the same text, so the instance must not be changed in between.
        for (int i = 0; i < kNumPrograms; ++i) instance.programNames[i] = "Program " + std::to_string(i);
        instance.programNames[0] = "01 Snare Punch Slam";
        instance.params = {0.f, 1.f, 0.8f, 0.4f, 0.7692f, 1.f, 1.f, 1.f, 0.5f, 0.f, 0.f, 0.f};
    }
    // Workers outlive the click that started them. Waiting here keeps a late request or a cooldown
    // file being given back from landing in the next test, whose SetUp has already cleared the
    // folders.
    void TearDown() override { EXPECT_TRUE(waitForWorkers()) << "a feedback worker did not end"; }

    std::string base() const { return suite + "\\Feedback"; }
    std::string cooldownPath() const { return suite + "\\feedback_cooldown.dat"; }

    void makeSuiteFolder() { CreateDirectoryA(suite.c_str(), nullptr); }
    // settings.ini with the relay (empty: none) and the [Developer] switch (empty: no key).
    std::string relaySetting, developerSetting;
    // Writes the file whole from the two member strings, so changing one setting keeps the other.
    // After the suite folder has been removed, the settings are gone until this is called again.
    void writeSettings() {
        makeSuiteFolder();
        std::string ini;
        if (!relaySetting.empty()) ini += "[Feedback]\r\nRelayUrl=" + relaySetting + "\r\n";
        if (!developerSetting.empty()) ini += "[Developer]\r\nEnabled=" + developerSetting + "\r\n";
        fbtest::writeFileBytes(suite + "\\settings.ini", ini);
    }
    void setRelayUrl(const std::string& url) {
        relaySetting = url;
        writeSettings();
    }
    // The bytes go to disk as given. A caller that wants the file to look like one written in text
    // mode must supply the CR LF itself.
    void writeCooldown(const std::string& bytes) {
        makeSuiteFolder();
        fbtest::writeFileBytes(cooldownPath(), bytes);
    }
    void writeShieldLog(const std::string& bytes) {
        makeSuiteFolder();
        // CreateDirectoryA makes one level only, so the suite folder has to exist before this
        // call.
        CreateDirectoryA((suite + "\\CrashReports").c_str(), nullptr);
        fbtest::writeFileBytes(suite + "\\CrashReports\\host_shield_log.txt", bytes);
    }

    // picture: a file name in FENROW_TEST_OUT for a BMP of the box as shown.
    ClickResult click(int answer, TestFrame* frame, const char* picture = nullptr) {
        ClickResult r;
        // The answerer must exist before the report is created: the message box is modal, and
        // without something to press a button the call below would not return.
        BoxAnswerer answerer(answer);
        const std::string out = fbtest::env("FENROW_TEST_OUT");
        if (picture && !out.empty()) answerer.picturePath = out + "\\" + picture;
        r.t0 = std::time(nullptr);
        r.withFrame = frame != nullptr;
        // A null frame passes null for both the bitmap and its device context, which is how the
        // tests ask for a report without a screenshot. The editor window is passed, not the frame.
        createFeedbackReport(windows.editor, ReportIdentity{}, frame ? frame->dib : nullptr,
                             frame ? frame->dc : nullptr, buildStateJson(&instance));
        r.t1 = std::time(nullptr);
        r.boxes = answerer.seen;
        // Handles what the closed box and the focus change left in the queue, so that window state
        // is settled before the test looks at it.
        pumpMessages();
        return r;
    }

    // The id of the one report written by a click, found among the seconds the click took.
    ReportNames reportNames(const ClickResult& r, const std::string& folder) {
        // Lists the reports once, then tries the name for each second of the click. The first
        // match wins, so this suits a folder that holds the report of one click; with two clicks
        // it could return the earlier one.
        const std::vector<std::string> files = fbtest::listFiles(folder + "\\reports", "*.json");
        for (std::time_t t = r.t0; t <= r.t1; ++t) {
            const ReportNames names = namesAt(t);
            for (const std::string& f : files)
                if (f == names.id + ".json") return names;
        }
        // The failure is recorded but does not stop the test, so a usable name is still returned
        // and the later checks can report their own differences.
        ADD_FAILURE() << "no report file named after the time of the click in " << folder;
        return namesAt(r.t0);
    }

    // The message box text is one of those possible for the seconds the click took.
    // Unless told otherwise: every file written, the screenshot when the click had a frame.
    void expectMessage(const ClickResult& r, bool developer, const std::set<std::string>& statusLines,
                       const ReportOutcome* written = nullptr) {
        ReportOutcome outcome;
        outcome.reportWritten = outcome.logWritten = outcome.clipboardCopied = outcome.folderAvailable = true;
        outcome.screenshotWritten = r.withFrame;
        outcome.dashboardSending = developer;
        // A given outcome replaces all the defaults, including the screenshot and dashboard flags,
        // so the caller has to set every flag that should be true.
        if (written) outcome = *written;
        // This ASSERT leaves only this helper. A test that goes on to read r.boxes[0] itself needs
        // its own check of the size.
        ASSERT_EQ(r.boxes.size(), 1u);
        const BoxAnswerer::Seen& box = r.boxes[0];
        EXPECT_EQ(box.title, L"Fenrow Feedback Shield");
        bool matched = false;
        // The text holds the report id, which changes with the second, and possibly one of several
        // status lines. Any pairing of the two is accepted, since the box does not tell at which
        // second each was worked out.
        for (std::time_t t = r.t0; t <= r.t1; ++t)
            for (const std::string& status : statusLines)
                matched = matched ||
                          box.text == fbtest::fromUtf8(buildMessageText(developer, outcome, status, namesAt(t).id));
        EXPECT_TRUE(matched) << "unexpected message text (first status line: " << *statusLines.begin() << ")";
        // With a folder to open the box must offer both Yes and No; without one it must not offer
        // the pair.
        EXPECT_EQ(box.hasYes && box.hasNo, outcome.folderAvailable);
        EXPECT_TRUE(box.hasIcon);
        // MB_TOPMOST is not checked: Wine 8 gives WS_EX_TOPMOST to MB_SYSTEMMODAL boxes only.
        EXPECT_EQ(box.owner, windows.frame);
    }

    // Builds one status line for each second of the click. With a stored time of 1000 and a click
    // from 1000 to 1001, 43200 and 43199 seconds remain, which read as 12h 0m and 11h 59m.
    std::set<std::string> cooldownLines(int64_t lastPermitted, const ClickResult& r, bool /*relayEmpty*/) {
        std::set<std::string> lines;
        for (std::time_t t = r.t0; t <= r.t1; ++t)
            lines.insert(buildStatusLine(RelayStatus::CooldownRunning, lastPermitted + kFeedbackCooldownSeconds - t));
        return lines;
    }

    // Reads the file back through the product's own parser. Zero stands for no stored submission,
    // which is what the tests expect after a claim has been given back.
    int64_t storedCooldown() { return parseCooldownFile(fbtest::fileBytes(cooldownPath())); }

    // Serves the relay and the dashboard alike; they differ only in path and host. The tail must
    // already be escaped for JSON, because the record takes it in that form and the body is
    // compared as a whole.
    void expectRelayRecord(const RecordedRequest& q, const std::string& path, const ReportNames& names,
                           const std::string& escapedTail, const std::string& hostAndPort) {
        RelayRecord record{names.id, computeMachineId(), "FenrowDesigner", "3.0.0", "VST2 Host", escapedTail};
        EXPECT_EQ(q.method, "POST");
        EXPECT_EQ(q.path, path);
        EXPECT_EQ(q.body, buildRelayBody(record));
        EXPECT_EQ(q.header("Content-Type"), "application/json");
        EXPECT_EQ(q.header("X-Fenrow-Client"), "FenrowAudioSuite");
        EXPECT_EQ(q.header("User-Agent"), "FenrowAudioSuite/1.0");
        // The stated length must equal the number of bytes that really arrived, so a body cut
        // short or counted in another unit shows up here.
        EXPECT_EQ(q.header("Content-Length"), std::to_string(q.body.size()));
        EXPECT_EQ(q.header("Referer"), "");
        EXPECT_EQ(q.header("Host"), hostAndPort);
    }

    std::string relayHostAndPort() const {
        // Takes what lies between the two slashes and the next one. The second search begins after
        // the scheme, so its own slashes are not found; with no further slash, the rest of the URL
        // is returned.
        const std::size_t start = relayUrl.find("//") + 2;
        return relayUrl.substr(start, relayUrl.find('/', start) - start);
    }
};

const std::string kNoFaults = "None (Zero Faults)";
// Only a running cooldown is given a remaining time, in cooldownLines; the lines for the other
// states are built with 0.
const std::string kPingLine = buildStatusLine(RelayStatus::BeingSent, 0);
const std::string kLocalLine = buildStatusLine(RelayStatus::SavedLocally, 0);
const std::string kInvalidRelayLine = buildStatusLine(RelayStatus::InvalidRelayUrl, 0);
const std::string kUnwritableCooldownLine = buildStatusLine(RelayStatus::CooldownUnwritable, 0);

TEST_F(FeedbackAction, FirstUseWritesEverythingAndPingsTheRelayAtItsOwnPath) {
    // This folder is one half of what makes a developer machine, so the ordinary case must begin
    // without it. The test checks again at its end that the click did not create it.
    ASSERT_FALSE(fbtest::exists("d:\\WendlowScratch"));
    setRelayUrl(relayUrl);  // it has a path and a query of its own
    TestFrame frame(760, 740);
    frame.paintOrientationPicture();
    // Old text on the clipboard shows whether the summary replaces it or is merely added to it.
    fbtest::setClipboardText(windows.frame, "left over from before");

    const ClickResult r = click(IDNO, &frame);
    const ReportNames names = reportNames(r, base());
    const std::string stateJson = buildStateJson(&instance);

    // Report file: one JSON object, a field per line (id, timestamp, plugin, version, category,
    // host, message, screenshot, host_shield_log, state), written in text mode.
    const std::string reportPath = base() + "\\reports\\" + names.id + ".json";
    // The expected JSON is built with LF and then turned into CR LF, because the comparison is
    // with the raw bytes on disk.
    EXPECT_EQ(fbtest::fileBytes(reportPath),
              fbtest::crlf(buildReportJson(ReportIdentity{}, names, screenshotReference(true, names.id),
                                           escapeJsonText(kNoFaults), stateJson)));
    // Screenshot: the frame as it was, byte for byte.
    const std::string bmpPath = base() + "\\screenshots\\" + names.id + ".bmp";
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole bitmaps of 562,400
    // pixels each.
    EXPECT_TRUE(fbtest::fileBytes(bmpPath) == frame.expectedBmp());
    const std::string out = fbtest::env("FENROW_TEST_OUT");
    if (!out.empty()) CopyFileA(bmpPath.c_str(), (out + "\\action_screenshot.bmp").c_str(), FALSE);
    // One log row, no header.
    EXPECT_EQ(fbtest::fileBytes(base() + "\\FEEDBACK_LOG.md"),
              fbtest::crlf(buildFeedbackLogRow(ReportIdentity{}, names, screenshotReference(true, names.id))));
    // Clipboard: the Markdown summary, replacing what was there; the report's path is shown
    // under %APPDATA%, so the account name stays out of whatever it is pasted into.
    const std::string shownPath = "%APPDATA%\\FenrowAudio\\Feedback\\reports\\" + names.id + ".json";
    EXPECT_EQ(displayReportPath(reportPath, appData), shownPath);
    EXPECT_EQ(fbtest::clipboardText(),
              buildMarkdownSummary(ReportIdentity{}, names, shownPath, kNoFaults, stateJson));
    EXPECT_FALSE(contains(lower(fbtest::clipboardText()), lower(appData)));
    // Cooldown file: the time of this run, "%lld\n" in text mode.
    const int64_t stored = storedCooldown();
    // The stored time is the moment the cooldown was claimed during the click, so it has to lie
    // between the two clock readings around it.
    EXPECT_GE(stored, r.t0);
    EXPECT_LE(stored, r.t1);
    // Writing the parsed number out again and comparing bytes catches extra characters that the
    // parser might accept, such as a leading zero or the remains of an older file.
    EXPECT_EQ(fbtest::fileBytes(cooldownPath()), std::to_string(stored) + "\r\n");

    expectMessage(r, false, {kPingLine});

    // One POST to the relay's host and port, at /v1/feedback whatever the URL's own path.
    const auto requests = fbtest::waitForRequests(relayDir, 1);
    ASSERT_EQ(requests.size(), 1u);
    expectRelayRecord(requests[0], "/v1/feedback", names, escapeJsonText(kNoFaults), relayHostAndPort());
    EXPECT_TRUE(contains(requests[0].body, "\"message\":\"In-Plugin Diagnostic Snapshot | Shield: None (Zero Faults)\""));
    // waitForRequests returns once one request is there. Only after every worker has ended does a
    // second count prove that no further POST was made.
    EXPECT_TRUE(waitForWorkers());
    EXPECT_EQ(fbtest::recordedRequests(relayDir).size(), 1u);
    EXPECT_TRUE(fbtest::recordedRequests(dashboardDir).empty()) << "no dashboard without the scratch folder";
    // No opened nothing, and the focus went back to the host's top-level window.
    EXPECT_TRUE(shellLogLines().empty());
    // The editor had the focus before the click. Afterwards the top-level window has it, so the
    // host gets the keyboard back.
    EXPECT_EQ(GetFocus(), windows.frame);
    EXPECT_FALSE(fbtest::exists("d:\\WendlowScratch"));
}

TEST_F(FeedbackAction, SecondClickRightAfterIsInCooldownAndAppendsASecondRow) {
    setRelayUrl(relayUrl);
    TestFrame frame(760, 740);
    frame.paintOrientationPicture();
    const ClickResult first = click(IDNO, &frame);
    const ReportNames firstNames = reportNames(first, base());
    expectMessage(first, false, {kPingLine});
    // Read between the clicks: the second click must count from this time, and its message is
    // worked out from it.
    const int64_t stored = storedCooldown();
    const std::string cooldownBytes = fbtest::fileBytes(cooldownPath());

    const ClickResult second = click(IDNO, &frame);
    // Within 12 h: "12h 0m" when both ran in the same second, "11h 59m" one second later.
    expectMessage(second, false, cooldownLines(stored, second, false));
    EXPECT_EQ(fbtest::fileBytes(cooldownPath()), cooldownBytes) << "a refused check does not touch the file";

    const std::string firstRow =
        buildFeedbackLogRow(ReportIdentity{}, firstNames, screenshotReference(true, firstNames.id));
    const std::string log = fbtest::fileBytes(base() + "\\FEEDBACK_LOG.md");
    // The second click may fall in the same second as the first or a later one, so its id is not
    // known beforehand. reportNames is not used, as it could pick the first report.
    ReportNames secondNames = namesAt(second.t0);
    bool rowMatched = false;
    // Compares the whole log for each possible second: the first row must be untouched, the second
    // must follow directly, and nothing may come after it. The loop stops at the match, which
    // leaves secondNames set to the right names.
    for (std::time_t t = second.t0; t <= second.t1 && !rowMatched; ++t) {
        secondNames = namesAt(t);
        rowMatched = log == fbtest::crlf(firstRow + buildFeedbackLogRow(ReportIdentity{}, secondNames,
                                                                        screenshotReference(true, secondNames.id)));
    }
    EXPECT_TRUE(rowMatched) << log;
    const std::vector<std::string> reports = fbtest::listFiles(base() + "\\reports", "*.json");
    // Ids change once a second, so two clicks within one second write the same file name and only
    // one report remains. The log still has two rows.
    if (firstNames.id == secondNames.id) {
        EXPECT_EQ(reports.size(), 1u) << "the same id replaces the report";
    }
    EXPECT_TRUE(waitForWorkers());
    EXPECT_EQ(fbtest::recordedRequests(relayDir).size(), 1u) << "only the first click reaches the relay";
}

struct StoredTimeCase {
    const char* what;
    int64_t offsetFromNow;  // stored = now + offset
    bool maySend;
};

// Covers both sides of the 12-hour limit. At exactly 43200 seconds nothing remains and the relay
// may be used; a stored time in the future also permits a send, or a corrected clock could block
// sending for much longer than 12 hours.
TEST_F(FeedbackAction, StoredTimesDecideWhetherTheRelayIsUsed) {
    const StoredTimeCase cases[] = {
        {"11 h 59 m ago", -(11 * 3600 + 59 * 60), false},
        {"one minute ago", -60, false},
        {"12 h ago", -43200, true},
        {"clock set back by an hour", 3600, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's report, cooldown file and requests. Removing the folder also
        // removes settings.ini, so the relay has to be set again afterwards.
        fbtest::removeTree(suite);
        fbtest::clearRequests(relayDir);
        setRelayUrl(relayUrl);
        // The offset is applied to the clock just before the click. The 11 h 59 m case leaves 60
        // seconds of margin, so a slow click does not slip over the limit.
        const int64_t stored = static_cast<int64_t>(std::time(nullptr)) + c.offsetFromNow;
        writeCooldown(std::to_string(stored) + "\r\n");
        const ClickResult r = click(IDNO, nullptr);
        reportNames(r, base());  // the report is there, named after the click
        EXPECT_TRUE(waitForWorkers());
        if (c.maySend) {
            expectMessage(r, false, {kPingLine});
            // A permitted send replaces the old time with that of this click, so the next 12 hours
            // count from now.
            const int64_t now = storedCooldown();
            EXPECT_GE(now, r.t0);
            EXPECT_LE(now, r.t1);
            EXPECT_EQ(fbtest::waitForRequests(relayDir, 1).size(), 1u);
        } else {
            expectMessage(r, false, cooldownLines(stored, r, false));
            // A refused click leaves the stored bytes as they were; otherwise repeated clicks
            // would keep pushing the end of the wait further away.
            EXPECT_EQ(fbtest::fileBytes(cooldownPath()), std::to_string(stored) + "\r\n");
            EXPECT_TRUE(fbtest::recordedRequests(relayDir).empty());
        }
    }
}

TEST_F(FeedbackAction, ElevenHoursFiftyNineMinutesLaterSaysOneMinute) {
    setRelayUrl(relayUrl);
    // 43200 - 43140 leaves 60 seconds, the smallest remainder that still shows as one minute.
    const int64_t stored = static_cast<int64_t>(std::time(nullptr)) - (11 * 3600 + 59 * 60);
    writeCooldown(std::to_string(stored) + "\r\n");
    const ClickResult r = click(IDNO, nullptr);
    ASSERT_EQ(r.boxes.size(), 1u);
    const std::string text = [&] {
        std::string t;
        // Narrows the wide text so that plain string search works; any character outside ASCII
        // becomes a question mark, which cannot occur in the searched words.
        for (wchar_t c : r.boxes[0].text) t += c < 128 ? static_cast<char>(c) : '?';
        return t;
    }();
    // 60 seconds left; a second ticking over during the click leaves 59 ("0h 0m").
    EXPECT_TRUE(contains(text, "next auto-send in 0h 1m)") || (r.t1 > r.t0 && contains(text, "in 0h 0m)"))) << text;
}

TEST_F(FeedbackAction, GarbledOrEmptyCooldownFileCountsAsNoSubmission) {
    // None of these holds a usable time: text, an empty file, bytes that are not text, a negative
    // number and zero. Each must permit a send, so a damaged file cannot silence the relay.
    const std::string contents[] = {"garbage\r\n", "", "\xFF\xFE\x01", "-12\r\n", "0\r\n"};
    for (const std::string& bytes : contents) {
        SCOPED_TRACE(bytes);
        fbtest::removeTree(suite);
        fbtest::clearRequests(relayDir);
        setRelayUrl(relayUrl);
        writeCooldown(bytes);
        const ClickResult r = click(IDNO, nullptr);
        expectMessage(r, false, {kPingLine});
        const int64_t now = storedCooldown();
        EXPECT_GE(now, r.t0);
        // The new time must replace the old content completely, with none of the longer garbage
        // left behind it.
        EXPECT_EQ(fbtest::fileBytes(cooldownPath()), std::to_string(now) + "\r\n");
        EXPECT_EQ(fbtest::waitForRequests(relayDir, 1).size(), 1u);
        EXPECT_TRUE(waitForWorkers());
    }
}

TEST_F(FeedbackAction, NoRelayUrlSavesLocallyAndLeavesTheCooldownAlone) {
    // SetUp left no settings.ini, so no relay is configured and this click can only save locally.
    const ClickResult r = click(IDNO, nullptr);
    expectMessage(r, false, {kLocalLine});
    EXPECT_FALSE(fbtest::exists(cooldownPath())) << "nothing was sent, so nothing is rate-limited";
    EXPECT_TRUE(waitForWorkers());
    EXPECT_TRUE(fbtest::recordedRequests(relayDir).empty());

    // A relay configured afterwards is used at once.
    setRelayUrl(relayUrl);
    // This click comes moments after the first one. It would be refused if the local save had
    // started a cooldown.
    const ClickResult again = click(IDNO, nullptr);
    expectMessage(again, false, {kPingLine});
    EXPECT_EQ(fbtest::waitForRequests(relayDir, 1).size(), 1u);
}

TEST_F(FeedbackAction, ShieldLogTailInReportSummaryAndRelayMessage) {
    // 5000 bytes of log in CR LF lines with quotes, backslashes and tabs; the tail is 1200.
    std::string log;
    for (int i = 0; log.size() < 5000; ++i)
        log += "[2026-01-15 14:30:" + std::to_string(10 + i % 50) + "] \"Component\": C:\\Path\\" +
               std::to_string(i) + "\tok\r\n";
    // Cuts the last line so that the log is exactly 5000 bytes and its tail starts at byte 3800,
    // most likely in the middle of a line.
    log.resize(5000);
    writeShieldLog(log);
    setRelayUrl(relayUrl);
    const std::string tail = log.substr(5000 - 1200);
    // The tail counts bytes, not lines: it is returned with its CR LF pairs, quotes and tabs
    // unchanged. Escaping is done later, by whoever puts it into JSON.
    EXPECT_EQ(readShieldLogTail(), tail);

    const ClickResult r = click(IDNO, nullptr);
    const ReportNames names = reportNames(r, base());
    const std::string reportPath = base() + "\\reports\\" + names.id + ".json";
    EXPECT_EQ(fbtest::fileBytes(reportPath),
              fbtest::crlf(buildReportJson(ReportIdentity{}, names, "None", escapeJsonText(tail),
                                           buildStateJson(&instance))));
    const std::string summary = fbtest::clipboardText();
    // The summary shows only the last 240 of the 1200 bytes, unescaped, while the report file gets
    // the whole tail.
    EXPECT_TRUE(contains(summary, "- **Host Shield Log**: `" + tail.substr(1200 - 240) + "`\n\n"));
    const auto requests = fbtest::waitForRequests(relayDir, 1);
    ASSERT_EQ(requests.size(), 1u);
    expectRelayRecord(requests[0], "/v1/feedback", names, escapeJsonText(tail), relayHostAndPort());
    const std::string& body = requests[0].body;
    // The searched key with its quotes and colon is 11 characters long, so m points at the first
    // character of the message.
    const std::size_t m = body.find("\"message\":\"") + 11;
    // The message is the last field, so the two characters dropped at the end are its closing
    // quote and the brace.
    const std::string message = body.substr(m, body.size() - 2 - m);
    // The message is limited to 900 bytes. Every escape in this log is two bytes long, so a cut
    // that would split one gives 899 instead; no other length is right.
    EXPECT_LE(message.size(), 900u);
    EXPECT_GE(message.size(), 899u);
    EXPECT_EQ(message.rfind("In-Plugin Diagnostic Snapshot | Shield: ", 0), 0u);
}

TEST_F(FeedbackAction, RelayMessageCutBetweenAnEscapePairDropsTheLoneBackslash) {
    // The prefix is 40 bytes; 859 letters bring the message to 899, and the next byte is
    // the first half of the escaped quote.
    writeShieldLog(std::string(859, 'a') + "\"" + std::string(100, 'b'));
    setRelayUrl(relayUrl);
    const ClickResult r = click(IDNO, nullptr);
    (void)r;
    const auto requests = fbtest::waitForRequests(relayDir, 1);
    ASSERT_EQ(requests.size(), 1u);
    const std::string& body = requests[0].body;
    const std::string expectedMessage = "In-Plugin Diagnostic Snapshot | Shield: " + std::string(859, 'a');
    // The search includes the closing quote and brace, so the message must end right after the
    // last letter. A backslash left at the end would escape that quote and break the JSON.
    EXPECT_TRUE(contains(body, "\"message\":\"" + expectedMessage + "\"}")) << body.size();
}

TEST_F(FeedbackAction, ShieldLogSizes) {
    const struct {
        std::size_t size;
        std::string expected;  // empty: the last min(size, 1200) bytes
    } cases[] = {{0, kNoFaults}, {1, ""}, {1199, ""}, {1200, ""}, {1201, ""}, {5000, ""}};
    // Has to come before the loop, which writes a log in each case.
    EXPECT_EQ(readShieldLogTail(), kNoFaults) << "no log at all";
    for (const auto& c : cases) {
        std::string log;
        // The letters repeat every 23 bytes, so a tail that starts a few bytes too early or too
        // late gives a different text and not an accidental match.
        for (std::size_t i = 0; i < c.size; ++i) log += static_cast<char>('A' + i % 23);
        writeShieldLog(log);
        // Up to 1200 bytes the whole log is the tail; 1201 is the first size that loses a byte. An
        // empty log reads the same as a missing one.
        const std::string expected = c.size == 0 ? c.expected : log.substr(c.size - std::min<std::size_t>(c.size, 1200));
        EXPECT_EQ(readShieldLogTail(), expected) << c.size;
    }
}

TEST_F(FeedbackAction, RelayWithAnUntrustedCertificateReceivesNothingAndTheCooldownIsGivenBack) {
    const std::string tlsUrl = fbtest::env("FENROW_TEST_TLS_URL");
    if (tlsUrl.empty()) GTEST_SKIP() << "no TLS relay (openssl missing)";
    const std::string tlsDir = fbtest::env("FENROW_TEST_TLS_DIR");
    fbtest::clearRequests(tlsDir);
    setRelayUrl(tlsUrl);
    const ClickResult r = click(IDNO, nullptr);
    // When the box shows, the handshake has not happened yet: the user is told the ping is
    // being sent, without a promise of delivery; the request is then abandoned silently.
    expectMessage(r, false, {kPingLine});
    // The refusal happens in the worker, after the box has closed, and so does the return of the
    // cooldown. Both checks below mean something only once the worker has ended.
    EXPECT_TRUE(waitForWorkers());
    EXPECT_TRUE(fbtest::recordedRequests(tlsDir).empty()) << "the body went to a peer that was not verified";
    // Nothing reached the relay: the 12 hours are not used up, the next click tries again.
    EXPECT_EQ(storedCooldown(), 0) << fbtest::fileBytes(cooldownPath());
    // A second click that reports a ping again, and not a running cooldown, shows that the return
    // of the claim has an effect beyond the file itself.
    const ClickResult again = click(IDNO, nullptr);
    expectMessage(again, false, {kPingLine});
    EXPECT_TRUE(waitForWorkers());
}

TEST_F(FeedbackAction, UnreachableRelayGivesTheCooldownBackAndAnEarlierTimeStays) {
    const std::string closed = fbtest::env("FENROW_TEST_CLOSED_URL");
    ASSERT_FALSE(closed.empty()) << "the driver names a closed port";
    struct Case {
        const char* what;
        const char* before;  // the cooldown file before the click, or nullptr for none
    } cases[] = {{"no file", nullptr}, {"a send 13 hours ago", "13h"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fbtest::removeTree(suite);
        makeSuiteFolder();
        std::string before;
        if (c.before) {
            // The text "13h" is only a marker for a file being present; the time is worked out
            // here. 13 hours is past the limit, so the click may send and overwrites this value
            // until it is restored.
            before = fbtest::crlf(formatCooldownFile(static_cast<int64_t>(std::time(nullptr)) - 13 * 3600));
            fbtest::writeFileBytes(cooldownPath(), before);
        }
        setRelayUrl(closed);
        const ClickResult r = click(IDNO, nullptr);
        expectMessage(r, false, {kPingLine});
        // The cooldown is claimed before the connection is tried, so the file holds this click's
        // time until the worker fails and puts the old content back.
        EXPECT_TRUE(waitForWorkers());
        // Without an earlier file, before is empty, so the cooldown file must read as empty after
        // the failed send.
        EXPECT_EQ(fbtest::fileBytes(cooldownPath()), before) << "the claim is taken back, byte for byte";
    }
    // A relay that takes the record keeps the claim.
    setRelayUrl(relayUrl);
    const ClickResult r = click(IDNO, nullptr);
    expectMessage(r, false, {kPingLine});
    EXPECT_EQ(fbtest::waitForRequests(relayDir, 1).size(), 1u);
    // The request can be recorded while the worker is still busy. Waiting for its end makes sure
    // that a wrong return of the claim would already be visible in the next check.
    EXPECT_TRUE(waitForWorkers());
    EXPECT_GT(storedCooldown(), 0);
}

TEST_F(FeedbackAction, NoFrameMeansNoScreenshot) {
    const ClickResult r = click(IDNO, nullptr);
    const ReportNames names = reportNames(r, base());
    EXPECT_TRUE(fbtest::listFiles(base() + "\\screenshots").empty());
    EXPECT_TRUE(contains(fbtest::fileBytes(base() + "\\reports\\" + names.id + ".json"), "  \"screenshot\": \"None\",\r\n"));
    EXPECT_EQ(fbtest::fileBytes(base() + "\\FEEDBACK_LOG.md"),
              fbtest::crlf(buildFeedbackLogRow(ReportIdentity{}, names, "None")));
    expectMessage(r, false, {kLocalLine});
}

// On an ordinary machine, Yes must cause exactly one thing to be opened.
TEST_F(FeedbackAction, YesOpensTheReportsFolderOnly) {
    const ClickResult r = click(IDYES, nullptr);
    ASSERT_EQ(r.boxes.size(), 1u);
    const auto lines = waitForShellLines(1);
    ASSERT_EQ(lines.size(), 1u);
    // Both sides are lowered because Windows paths ignore case and the shell may report another
    // spelling than the one that was passed.
    EXPECT_TRUE(contains(lower(lines[0]), lower(appData + "\\FenrowAudio\\Feedback\\reports"))) << lines[0];
    Sleep(500);  // nothing else arrives: no dashboard, no page, no python
    EXPECT_EQ(shellLogLines().size(), 1u);
    EXPECT_EQ(GetFocus(), windows.frame);
}

TEST_F(FeedbackAction, UnwritableFilesAreSkippedAndTheBoxSaysSo) {
    // "reports" and FEEDBACK_LOG.md exist as a file and a folder of the wrong kind.
    makeSuiteFolder();
    CreateDirectoryA(base().c_str(), nullptr);
    // A file with the name of the reports folder keeps that folder from being created, and a
    // folder named FEEDBACK_LOG.md cannot be opened as a file. This makes both writes fail without
    // changing any permissions.
    fbtest::writeFileBytes(base() + "\\reports", "not a folder");
    CreateDirectoryA((base() + "\\FEEDBACK_LOG.md").c_str(), nullptr);
    TestFrame frame(100, 50);
    frame.paintOrientationPicture();
    const ClickResult r = click(IDNO, &frame);
    // The screenshot and the clipboard were still made; the box names what was not written
    // and offers no folder to open.
    EXPECT_EQ(fbtest::listFiles(base() + "\\screenshots").size(), 1u);
    EXPECT_TRUE(contains(fbtest::clipboardText(), "- **Local Report File**: `not saved`\n"));
    // The report, log and folder flags keep their defaults. Without a folder the box is expected
    // to lack the Yes and No pair.
    ReportOutcome outcome;
    outcome.screenshotWritten = outcome.clipboardCopied = true;
    expectMessage(r, false, {kLocalLine}, &outcome);
    // What stood in the way must survive: the failed attempt may not delete or overwrite it.
    EXPECT_EQ(fbtest::fileBytes(base() + "\\reports"), "not a folder");
}

TEST_F(FeedbackAction, MalformedRelayUrlsAreReportedAsNotSentAndKeepTheCooldown) {
    const std::string hostPort = relayHostAndPort();
    // Covers schemes other than HTTP, URLs without any scheme, and ports outside 1 to 65535. Most
    // name the real test server, so a lenient parser that still sent something would be caught by
    // the request check.
    const std::string urls[] = {
        "ftp://" + hostPort + "/",  "file://" + hostPort + "/x", "file:///C:/relay.txt", hostPort,
        "//" + hostPort,            "http://127.0.0.1:0",        "http://127.0.0.1:99999",
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        fbtest::removeTree(suite);
        setRelayUrl(url);
        const ClickResult r = click(IDNO, nullptr);
        expectMessage(r, false, {kInvalidRelayLine});
        // The URL must be judged before the cooldown is claimed. In the other order a typing
        // mistake in the settings would cost the user 12 hours.
        EXPECT_FALSE(fbtest::exists(cooldownPath())) << "nothing was sent: the 12 hours are not used up";
        EXPECT_TRUE(waitForWorkers());
        EXPECT_TRUE(fbtest::recordedRequests(relayDir).empty());
    }
    // Mended, the relay is used at once.
    setRelayUrl(relayUrl);
    const ClickResult r = click(IDNO, nullptr);
    expectMessage(r, false, {kPingLine});
    EXPECT_EQ(fbtest::waitForRequests(relayDir, 1).size(), 1u);
}

TEST_F(FeedbackAction, CooldownFileThatIsAFolderMeansNothingIsSent) {
    setRelayUrl(relayUrl);
    // setRelayUrl has just created the suite folder, so this folder can be made inside it. A
    // folder cannot be opened for writing as a file, so no time can be stored.
    CreateDirectoryA(cooldownPath().c_str(), nullptr);
    // Clicks twice, so that neither the first refusal nor anything it leaves behind opens the way
    // for the second click.
    for (int click_ = 0; click_ < 2; ++click_) {
        const ClickResult r = click(IDNO, nullptr);
        expectMessage(r, false, {kUnwritableCooldownLine});
        reportNames(r, base());  // the report itself was written
    }
    EXPECT_TRUE(waitForWorkers());
    EXPECT_TRUE(fbtest::recordedRequests(relayDir).empty()) << "no rate limit can be kept: no send";
    // The folder must still be there: clearing the way by removing whatever holds the name is not
    // allowed.
    EXPECT_TRUE(GetFileAttributesA(cooldownPath().c_str()) & FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(FeedbackAction, ReadOnlySuiteFolderWritesNothingSendsNothingAndSaysSo) {
    // The driver made <folder>\FenrowAudio with settings.ini naming the relay, then made it
    // immutable: nothing can be created in it.
    const std::string folder = fbtest::env("FENROW_TEST_RO_APPDATA");
    if (folder.empty()) GTEST_SKIP() << "no read-only folder (chattr unavailable)";
    // Widens the path one char at a time, which is right only as long as the driver uses an ASCII
    // folder name.
    fbtest::AppDataRedirect redirect(std::wstring(folder.begin(), folder.end()));
    ASSERT_EQ(SuiteSettings::suiteFolder(), folder + "\\FenrowAudio");
    // Confirms that a relay is configured in this folder. Otherwise the missing request further
    // down could simply mean that there was nowhere to send to.
    ASSERT_EQ(SuiteSettings::readRelayUrl(), relayUrl);
    // Only the clipboard works here, as it needs no file. All other flags keep their defaults, and
    // the box must therefore offer no folder.
    ReportOutcome nothing;
    nothing.clipboardCopied = true;
    for (int click_ = 0; click_ < 2; ++click_) {
        TestFrame frame(100, 50);
        frame.paintOrientationPicture();
        const ClickResult r = click(IDYES, &frame, click_ == 0 ? "readonly_box.bmp" : nullptr);
        expectMessage(r, false, {kUnwritableCooldownLine}, &nothing);
        EXPECT_TRUE(contains(fbtest::clipboardText(), "- **Local Report File**: `not saved`\n"));
    }
    EXPECT_TRUE(waitForWorkers());
    EXPECT_TRUE(fbtest::recordedRequests(relayDir).empty()) << "every click would POST without a cooldown file";
    // The listing must be exactly what the driver put there, so not even a temporary file may
    // remain.
    EXPECT_EQ(fbtest::listFiles(folder + "\\FenrowAudio"), std::vector<std::string>{"settings.ini"});
    Sleep(300);
    EXPECT_TRUE(shellLogLines().empty()) << "an OK box opens nothing";
}

TEST_F(FeedbackAction, PlantedPipesAtTheSuiteFilesNeitherBlockNorTakeWrites) {
    // The driver planted FIFOs at feedback_cooldown.dat, the shield log and FEEDBACK_LOG.md
    // of another application-data folder: opening them for reading would wait for a writer.
    const std::string folder = fbtest::env("FENROW_TEST_FIFO_APPDATA");
    if (folder.empty()) GTEST_SKIP() << "no FIFO folder";
    fbtest::AppDataRedirect redirect(std::wstring(folder.begin(), folder.end()));
    // The pipe must be recognised before it is opened for reading. If it were opened, the test
    // would hang here and not fail.
    EXPECT_EQ(readShieldLogTail(), kNoFaults);
    TestFrame frame(100, 50);
    frame.paintOrientationPicture();
    const ClickResult r = click(IDNO, &frame);
    // The log flag is left out because FEEDBACK_LOG.md is one of the pipes; the report and the
    // screenshot go to ordinary folders and succeed.
    ReportOutcome outcome;
    outcome.reportWritten = outcome.screenshotWritten = outcome.clipboardCopied = outcome.folderAvailable = true;
    expectMessage(r, false, {kUnwritableCooldownLine}, &outcome);
    EXPECT_TRUE(waitForWorkers());
    EXPECT_TRUE(fbtest::recordedRequests(relayDir).empty());
}

TEST_F(FeedbackAction, PlantedPipesAtTheSettingsFilesAreReadAsNoSettings) {
    // FIFOs at settings.ini and release_url.txt: a read would wait for a writer for ever.
    const std::string folder = fbtest::env("FENROW_TEST_FIFO_SETTINGS_APPDATA");
    if (folder.empty()) GTEST_SKIP() << "no FIFO folder";
    fbtest::AppDataRedirect redirect(std::wstring(folder.begin(), folder.end()));
    // Each of the three readers must return its "not set" answer promptly: no relay, no developer
    // mode and no release address. The click afterwards then behaves as on a machine without
    // settings.
    EXPECT_EQ(SuiteSettings::readRelayUrl(), "");
    EXPECT_FALSE(SuiteSettings::developerModeEnabled());
    EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), "");
    const ClickResult r = click(IDNO, nullptr);
    expectMessage(r, false, {kLocalLine});
}

TEST_F(FeedbackAction, ProfileWithNonAsciiLettersGetsItsReports) {
    // Mixes Cyrillic and accented Latin letters, which no single Western or Cyrillic ANSI code
    // page holds together. Any step that goes through a narrow path would lose letters and miss
    // the folder.
    const std::wstring profile = L"C:\\users\\\u041F\u0451\u0442\u0440 \u00C5s\u00E9";
    const std::wstring roaming = profile + L"\\AppData\\Roaming";
    // CreateDirectoryW makes one level at a time, so each parent comes first. Folders left by an
    // earlier run make the calls fail, which does no harm.
    CreateDirectoryW(profile.c_str(), nullptr);
    CreateDirectoryW((profile + L"\\AppData").c_str(), nullptr);
    CreateDirectoryW(roaming.c_str(), nullptr);
    const std::wstring wideSuite = roaming + L"\\FenrowAudio";
    {
        fbtest::AppDataRedirect redirect(roaming);
        ASSERT_EQ(SuiteSettings::suiteFolderWide(), wideSuite);
        CreateDirectoryW(wideSuite.c_str(), nullptr);
        CreateDirectoryW((wideSuite + L"\\CrashReports").c_str(), nullptr);
        // Written through the wide API, since the fixture's helpers take narrow paths and point to
        // the ordinary profile.
        HANDLE log = CreateFileW((wideSuite + L"\\CrashReports\\host_shield_log.txt").c_str(), GENERIC_WRITE, 0,
                                 nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(log, "fault A\r\n", 9, &written, nullptr);
        CloseHandle(log);
        EXPECT_EQ(readShieldLogTail(), "fault A\r\n");

        TestFrame frame(120, 60);
        frame.paintOrientationPicture();
        const ClickResult r = click(IDNO, &frame);
        expectMessage(r, false, {kLocalLine});
        const std::wstring wideBase = wideSuite + L"\\Feedback";
        bool found = false;
        // Does the work of reportNames with wide paths. Ids are plain ASCII, so copying them
        // character by character into a wide string is enough.
        for (std::time_t t = r.t0; t <= r.t1 && !found; ++t) {
            const std::string id = namesAt(t).id;
            const std::wstring wid(id.begin(), id.end());
            if (GetFileAttributesW((wideBase + L"\\reports\\" + wid + L".json").c_str()) == INVALID_FILE_ATTRIBUTES)
                continue;
            found = true;
            EXPECT_NE(GetFileAttributesW((wideBase + L"\\screenshots\\" + wid + L".bmp").c_str()),
                      INVALID_FILE_ATTRIBUTES);
            // The clipboard shows the path under %APPDATA%, so it stays plain ASCII although the
            // real folder is not.
            EXPECT_EQ(fbtest::clipboardText().find("- **Local Report File**: `%APPDATA%\\FenrowAudio\\Feedback\\reports\\" +
                                                  id + ".json`\n") != std::string::npos,
                      true);
        }
        EXPECT_TRUE(found) << "no report under the profile's own folder";
        EXPECT_NE(GetFileAttributesW((wideBase + L"\\FEEDBACK_LOG.md").c_str()), INVALID_FILE_ATTRIBUTES);
        // The cooldown file lives there as well.
        EXPECT_TRUE(checkFeedbackCooldown().writable);
        // No relay was set, so the click itself left the cooldown alone; it is the direct call
        // just above that has to create this file.
        EXPECT_NE(GetFileAttributesW((wideSuite + L"\\feedback_cooldown.dat").c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_TRUE(contains(fbtest::clipboardText(), "fault A"));
    }
    // Checked after the redirect has ended: a fallback to the usual profile would have left its
    // files here.
    EXPECT_FALSE(fbtest::exists(appData + "\\FenrowAudio\\Feedback")) << "nothing in the other profile";
}

TEST_F(FeedbackAction, ProfileWithNonAsciiLettersSendsToItsOwnRelay) {
    // ü is in the Western ANSI code page, the Cyrillic letters are not.
    const std::wstring roaming = L"C:\\users\\J\u00FCrgen \u041F\u0451\u0442\u0440\\AppData\\Roaming";
    const std::wstring wideSuite = roaming + L"\\FenrowAudio";
    // Cutting 16 characters removes \AppData\Roaming and cutting 8 removes \Roaming, so the list
    // runs from the profile down to the suite folder, parents first.
    for (const std::wstring& folder : {roaming.substr(0, roaming.size() - 16), roaming.substr(0, roaming.size() - 8),
                                       roaming, wideSuite})
        CreateDirectoryW(folder.c_str(), nullptr);
    const std::string ini = "[Feedback]\r\nRelayUrl=" + relayUrl + "\r\n";
    HANDLE file = CreateFileW((wideSuite + L"\\settings.ini").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                              nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, ini.data(), static_cast<DWORD>(ini.size()), &written, nullptr);
    CloseHandle(file);
    // SetUp cleans only the ordinary profile. A cooldown file from an earlier run would still be
    // in this one and would make the click a refused one.
    DeleteFileW((wideSuite + L"\\feedback_cooldown.dat").c_str());
    {
        fbtest::AppDataRedirect redirect(roaming);
        ASSERT_EQ(SuiteSettings::suiteFolderWide(), wideSuite);
        EXPECT_EQ(SuiteSettings::readRelayUrl(), relayUrl);
        const ClickResult r = click(IDNO, nullptr);
        expectMessage(r, false, {kPingLine});
        const std::vector<RecordedRequest> got = fbtest::waitForRequests(relayDir, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].method, "POST");
        EXPECT_EQ(got[0].path, "/v1/feedback");
        EXPECT_EQ(got[0].header("Host"), relayHostAndPort());
        // The claim has to be stored in the same profile that the relay setting came from; the
        // check after the block makes sure that it did not go to the other one.
        EXPECT_NE(GetFileAttributesW((wideSuite + L"\\feedback_cooldown.dat").c_str()), INVALID_FILE_ATTRIBUTES);
    }
    EXPECT_FALSE(fbtest::exists(cooldownPath())) << "the cooldown of the other profile was used";
}

TEST_F(FeedbackAction, UnresolvableAppDataWritesNothingAnywhere) {
    // The relay is configured in the ordinary profile only. The click below must still report a
    // local save, which shows that it does not fall back to those settings.
    setRelayUrl(relayUrl);
    // With an empty application-data path, appending \FenrowAudio would name a folder at a drive's
    // root. Both places are cleared first, so that finding one afterwards can only come from this
    // click.
    fbtest::removeTree("\\FenrowAudio");
    fbtest::removeTree("C:\\FenrowAudio");
    {
        fbtest::AppDataRedirect redirect(L"Q:\\no such drive\\Roaming");
        // An unusable folder must give an empty string; that is the signal on which the writers
        // have to give up.
        ASSERT_TRUE(SuiteSettings::suiteFolderWide().empty());
        TestFrame frame(100, 50);
        frame.paintOrientationPicture();
        const ClickResult r = click(IDYES, &frame);
        ReportOutcome nothing;
        nothing.clipboardCopied = true;
        expectMessage(r, false, {kLocalLine}, &nothing);
        EXPECT_TRUE(contains(fbtest::clipboardText(), "- **Local Report File**: `not saved`\n"));
    }
    EXPECT_FALSE(fbtest::exists("\\FenrowAudio")) << "reports at the current drive's root";
    EXPECT_FALSE(fbtest::exists("C:\\FenrowAudio"));
    EXPECT_FALSE(fbtest::exists(cooldownPath()));
    EXPECT_TRUE(waitForWorkers());
    EXPECT_TRUE(fbtest::recordedRequests(relayDir).empty());
    Sleep(300);
    EXPECT_TRUE(shellLogLines().empty());
}

// Uses no fixture, so it clears the suite folder itself. The check therefore has to create the
// folder as well as the file.
TEST(FeedbackCooldownCheck, FirstUseCreatesTheFileWithTheCurrentTime) {
    const std::string suite = SuiteSettings::suiteFolder();
    fbtest::removeTree(suite);
    const std::time_t t0 = std::time(nullptr);
    const FeedbackCooldown first = checkFeedbackCooldown();
    const std::time_t t1 = std::time(nullptr);
    EXPECT_TRUE(first.maySend);
    const std::string bytes = fbtest::fileBytes(suite + "\\feedback_cooldown.dat");
    const int64_t stored = parseCooldownFile(bytes);
    EXPECT_GE(stored, t0);
    EXPECT_LE(stored, t1);
    EXPECT_EQ(bytes, std::to_string(stored) + "\r\n");
    // The first call already claimed the 12 hours, although nothing was sent: checking and
    // claiming are one step, so two callers cannot both be told to send.
    const FeedbackCooldown second = checkFeedbackCooldown();
    EXPECT_FALSE(second.maySend);
    // The clock is read here after the check, so at least as much time has passed as the check
    // saw. Two seconds after the stored time, for example, the limit is 43198, and a correct
    // answer cannot be below it.
    EXPECT_GE(second.remainingSeconds, 43200 - (std::time(nullptr) - stored));
    EXPECT_LE(second.remainingSeconds, 43200);
}

// ---- Developer machine (drive D mapped by the driver, with d:\WendlowScratch) ---------

class DeveloperMachine : public FeedbackAction {
protected:
    void SetUp() override {
        // Must run first: the base version removes the suite folder, and with it any settings
        // written before.
        FeedbackAction::SetUp();
        ASSERT_TRUE(fbtest::exists("d:\\WendlowScratch")) << "the driver maps D: for these cases";
        fbtest::removeTree("d:\\WendlowScratch\\feedback_inbox");
        // The user's own settings ask for developer mode.
        developerSetting = "1";
        writeSettings();
        // Skipping in SetUp keeps the test body from running, while TearDown still does. The
        // dashboard has a fixed port, so without it these cases cannot see its requests.
        if (dashboardDir.empty()) GTEST_SKIP() << "port 7865 is in use: developer cases skipped";
    }
    std::string inbox() const { return "d:\\WendlowScratch\\feedback_inbox"; }
};

TEST_F(DeveloperMachine, ReportGoesToTheInboxAndBothServersHearOfIt) {
    // Writes the developer switch again along with the relay, since SetUp stored it in
    // developerSetting.
    setRelayUrl(relayUrl);
    TestFrame frame(760, 740);
    frame.paintOrientationPicture();
    const ClickResult r = click(IDYES, &frame);
    const ReportNames names = reportNames(r, inbox());
    const std::string reportPath = inbox() + "\\reports\\" + names.id + ".json";
    EXPECT_EQ(fbtest::fileBytes(reportPath),
              fbtest::crlf(buildReportJson(ReportIdentity{}, names, screenshotReference(true, names.id),
                                           escapeJsonText(kNoFaults), buildStateJson(&instance))));
    EXPECT_TRUE(fbtest::fileBytes(inbox() + "\\screenshots\\" + names.id + ".bmp") == frame.expectedBmp());
    EXPECT_EQ(fbtest::fileBytes(inbox() + "\\FEEDBACK_LOG.md"),
              fbtest::crlf(buildFeedbackLogRow(ReportIdentity{}, names, screenshotReference(true, names.id))));
    EXPECT_EQ(fbtest::clipboardText(),
              buildMarkdownSummary(ReportIdentity{}, names, displayReportPath(reportPath, appData), kNoFaults,
                                   buildStateJson(&instance)));
    // Nothing under the profile's Feedback folder; the cooldown file still lives there.
    EXPECT_FALSE(fbtest::exists(base()));
    EXPECT_TRUE(fbtest::exists(cooldownPath()));
    expectMessage(r, true, {kPingLine});

    const auto relay = fbtest::waitForRequests(relayDir, 1);
    ASSERT_EQ(relay.size(), 1u);
    expectRelayRecord(relay[0], "/v1/feedback", names, escapeJsonText(kNoFaults), relayHostAndPort());
    const auto dashboard = fbtest::waitForRequests(dashboardDir, 1);
    ASSERT_EQ(dashboard.size(), 1u);
    // The dashboard gets the same record as the relay, on a path of its own; only the path and the
    // Host header differ.
    expectRelayRecord(dashboard[0], "/api/submit", names, escapeJsonText(kNoFaults), "127.0.0.1:7865");

    // Yes: the inbox's reports folder, the dashboard script, the dashboard page.
    const auto lines = waitForShellLines(3);
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    // The lines are joined before searching because the three programs start separately and may
    // log in any order.
    ASSERT_EQ(lines.size(), 3u) << all;
    EXPECT_TRUE(contains(lower(all), "d:\\wendlowscratch\\feedback_inbox\\reports")) << all;
    EXPECT_TRUE(contains(all, "python \"d:\\WendlowScratch\\scripts\\feedback_dashboard.py\"")) << all;
    EXPECT_TRUE(contains(all, "http://127.0.0.1:7865/")) << all;
}

TEST_F(DeveloperMachine, DashboardInterpreterIsTakenFromPathNeverFromTheCurrentFolder) {
    // Move the python stand-in from PATH into the current folder, where a plain
    // CreateProcess("python ...") would find it first.
    wchar_t pathList[32768];
    // Kept whole for two uses: the reduced list is made from it, and it is put back at the end.
    ASSERT_GT(GetEnvironmentVariableW(L"PATH", pathList, 32768), 0u);
    const std::wstring originalPath = pathList;
    wchar_t found[MAX_PATH];
    ASSERT_GT(SearchPathW(pathList, L"python", L".exe", MAX_PATH, found, nullptr), 0u)
        << "the driver puts a python.exe on PATH";
    std::wstring folder = found;
    // Cuts the found path at its last backslash, which leaves the folder to take out of PATH.
    folder.resize(folder.find_last_of(L'\\'));
    std::wstring reduced;
    // Copies every PATH entry except the interpreter's folder, ignoring case as Windows does.
    // Empty entries are dropped too, since one of them could be taken as the current folder.
    for (std::size_t start = 0; start <= originalPath.size();) {
        std::size_t end = originalPath.find(L';', start);
        if (end == std::wstring::npos) end = originalPath.size();
        const std::wstring entry = originalPath.substr(start, end - start);
        if (!entry.empty() && lstrcmpiW(entry.c_str(), folder.c_str()) != 0) reduced += (reduced.empty() ? L"" : L";") + entry;
        start = end + 1;
    }
    ASSERT_TRUE(CopyFileW(found, L"python.exe", FALSE));
    SetEnvironmentVariableW(L"PATH", reduced.c_str());

    const ClickResult r = click(IDYES, nullptr);
    const auto lines = waitForShellLines(2);
    Sleep(1000);  // a started interpreter would have logged by now
    const auto after = shellLogLines();
    // PATH and the copied program affect the whole process, so both are put back before the first
    // ASSERT that could leave the test early.
    SetEnvironmentVariableW(L"PATH", originalPath.c_str());
    DeleteFileW(L"python.exe");
    ASSERT_EQ(r.boxes.size(), 1u);
    std::string all;
    for (const auto& l : after) all += l + "\n";
    // Yes still opens the folder and the page; only the script start is missing, because no
    // interpreter can be found on PATH.
    EXPECT_EQ(after.size(), 2u) << all;  // the reports folder and the dashboard page only
    EXPECT_FALSE(contains(all, "feedback_dashboard.py")) << all;
    EXPECT_TRUE(contains(all, "http://127.0.0.1:7865/")) << all;
    EXPECT_TRUE(waitForWorkers());
}

TEST_F(DeveloperMachine, EveryClickReachesTheDashboardEvenInCooldownAndNoStartsNothing) {
    setRelayUrl(relayUrl);
    // One minute after a send the relay is barred for almost 12 hours, so only the dashboard may
    // receive this click.
    const int64_t stored = static_cast<int64_t>(std::time(nullptr)) - 60;
    writeCooldown(std::to_string(stored) + "\r\n");
    const ClickResult r = click(IDNO, nullptr);
    const ReportNames names = reportNames(r, inbox());
    expectMessage(r, true, cooldownLines(stored, r, false));
    const auto dashboard = fbtest::waitForRequests(dashboardDir, 1);
    ASSERT_EQ(dashboard.size(), 1u);
    expectRelayRecord(dashboard[0], "/api/submit", names, escapeJsonText(kNoFaults), "127.0.0.1:7865");
    EXPECT_TRUE(waitForWorkers());
    // Read after the workers have ended, so that a request still under way cannot be missed.
    EXPECT_TRUE(fbtest::recordedRequests(relayDir).empty());
    Sleep(300);
    EXPECT_TRUE(shellLogLines().empty());
}

// ---- Drive D mapped with d:\WendlowScratch, but the user never asked for developer mode ----

class PlantedScratch : public FeedbackAction {
protected:
    void SetUp() override {
        // Sets up the same drive as DeveloperMachine but leaves developerSetting empty. The folder
        // alone, which another program could create, must not switch anything on.
        FeedbackAction::SetUp();
        ASSERT_TRUE(fbtest::exists("d:\\WendlowScratch")) << "the driver maps D: for these cases";
        fbtest::removeTree("d:\\WendlowScratch\\feedback_inbox");
    }
};

TEST_F(PlantedScratch, ChangesNothingWithoutTheUsersOwnSetting) {
    // Apart from the missing key, these are values that must not count as on. The 2 shows that not
    // every non-zero number is accepted.
    const char* const settings[] = {"", "0", "no", "off", "2"};  // "" = no [Developer] key at all
    for (const char* value : settings) {
        SCOPED_TRACE(value);
        fbtest::removeTree(suite);
        fbtest::clearRequests(relayDir);
        fbtest::clearRequests(dashboardDir);
        DeleteFileA(fbtest::env("FENROW_SHELL_LOG").c_str());
        // Has to be set before setRelayUrl, which writes both settings to the file in one go.
        developerSetting = value;
        setRelayUrl(relayUrl);
        EXPECT_FALSE(SuiteSettings::developerModeEnabled());
        TestFrame frame(100, 50);
        frame.paintOrientationPicture();
        const ClickResult r = click(IDYES, &frame);
        // The lookup itself is the check: it fails unless the report is in the profile's own
        // Feedback folder.
        const ReportNames names = reportNames(r, base());  // in the profile, as on any machine
        expectMessage(r, false, {kPingLine});
        EXPECT_TRUE(waitForWorkers());
        EXPECT_EQ(fbtest::recordedRequests(relayDir).size(), 1u);
        EXPECT_TRUE(fbtest::recordedRequests(dashboardDir).empty()) << "a POST to 127.0.0.1:7865";
        EXPECT_FALSE(fbtest::exists("d:\\WendlowScratch\\feedback_inbox")) << "a file on the planted drive";
        // Yes opened the profile's reports folder and started nothing.
        const auto lines = waitForShellLines(1);
        Sleep(500);
        const auto after = shellLogLines();
        // Read half a second after the first line appeared, so a dashboard script or page started
        // as well would have been logged by now.
        ASSERT_EQ(after.size(), 1u);
        EXPECT_TRUE(contains(lower(after[0]), lower(appData + "\\FenrowAudio\\Feedback\\reports"))) << after[0];
        (void)names;
        (void)lines;
    }
}

TEST_F(DeveloperMachine, TheBoxSaysWhatYesWillDoPicture) {
    const std::string out = fbtest::env("FENROW_TEST_OUT");
    TestFrame frame(100, 50);
    frame.paintOrientationPicture();
    ClickResult r;
    {
        // The answerer lives only inside this block, so it is gone before the checks start; what
        // it saw is copied into r first.
        BoxAnswerer answerer(IDNO);
        if (!out.empty()) answerer.picturePath = out + "\\developer_box.bmp";
        r.t0 = std::time(nullptr);
        r.withFrame = true;
        createFeedbackReport(windows.editor, ReportIdentity{}, frame.dib, frame.dc, buildStateJson(&instance));
        r.t1 = std::time(nullptr);
        r.boxes = answerer.seen;
    }
    expectMessage(r, true, {kLocalLine});
    ASSERT_EQ(r.boxes.size(), 1u);
    const std::wstring& text = r.boxes[0].text;
    // The box must name the exact command before the user agrees to it, and the same holds for the
    // folder checked below.
    EXPECT_NE(text.find(L"start the dashboard program\n      python \"d:\\WendlowScratch\\scripts\\feedback_dashboard.py\""),
              std::wstring::npos);
    EXPECT_NE(text.find(L"Open Local Reports Folder\n      d:\\WendlowScratch\\feedback_inbox\\reports"), std::wstring::npos);
    EXPECT_TRUE(waitForWorkers());
    Sleep(300);
    EXPECT_TRUE(shellLogLines().empty()) << "No starts nothing";
}

}  // namespace
