// The update client on the real Windows stack under Wine: settings.ini and the URL files in
// the prefix's APPDATA, WinHTTP against the driver's loopback servers (HTTP, trusted HTTPS,
// untrusted HTTPS, a closed port), WinVerifyTrust on signed and unsigned test updaters,
// ShellExecute observed through the shell recorder and the test updater's own log, the panel
// driven by messages and keys, the message box answered by a CBT hook.
// Run by run_update_wine_tests.py, one gtest suite group per ctest test.
#include <windows.h>
#include <gdiplus.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "editor/editor_service_hooks.h"
#include "plugin/plugin_instance.h"
#include "update/suite_settings.h"
#include "update/update_client_lifecycle.h"
#include "update/update_client_win.h"
#include "update/update_command_win.h"
#include "update/update_http_win.h"
#include "update/update_panel_win.h"
#include "update/update_status_win.h"

using namespace FenrowUpdateShield;

namespace {

// ---- Files and environment ------------------------------------------------------------

std::string env(const char* name) {
    // The result is copied with its reported length. Unset and over-long values both come back
    // empty: for a value that does not fit, the call returns the needed size, which fails the
    // second comparison. The fixture treats an empty server address as a sign that the driver did
    // not start the run.
    char value[2048];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Returns an empty string for a file that cannot be opened, so "no log yet" and "empty log" look
// alike to the callers that count lines. Reading in binary keeps updater images exact for
// comparison.
std::string readFile(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

void makeFolders(const std::string& path) {
    for (size_t i = 3; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '\\') CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
}

// Creates missing parent folders and truncates an existing file. A failed assertion returns from
// this helper only, so the test continues and its later checks may fail as well.
void writeFile(const std::string& path, const std::string& bytes) {
    const size_t cut = path.find_last_of('\\');
    if (cut != std::string::npos) makeFolders(path.substr(0, cut));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A missing path is fine. RemoveDirectory takes only empty folders, which is enough for a folder
// that a test made in place of the updater file.
void removeAny(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return;
    if (a & FILE_ATTRIBUTE_DIRECTORY)
        RemoveDirectoryA(path.c_str());
    else
        DeleteFileA(path.c_str());
}

// Blank lines are dropped and a trailing CR is cut, so the number of results is the number of real
// log entries. An empty text gives an empty list, which tests use to show that nothing was
// requested or started.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back(line);
        start = end + 1;
    }
    return out;
}

// Waits (bounded) until the file holds at least `count` lines.
std::vector<std::string> waitForLines(const std::string& path, size_t count, DWORD timeoutMs = 15000) {
    // Another process writes these logs, so their lines may arrive late. The function returns as
    // soon as enough lines are there, or whatever it has at the deadline; it does not fail by
    // itself, and callers compare the size.
    const ULONGLONG until = GetTickCount64() + timeoutMs;
    for (;;) {
        std::vector<std::string> got = lines(readFile(path));
        if (got.size() >= count || GetTickCount64() > until) return got;
        Sleep(50);
    }
}

// The suite folder is asked from the code under test, while the paths below come from the driver's
// environment. The Settings tests compare this one with the shell's own answer.
std::string suite() { return SuiteSettings::suiteFolder(); }
std::string http() { return env("FENROW_TEST_HTTP"); }
std::string serveDir() { return env("FENROW_TEST_SERVE_DIR"); }
std::string work() { return env("FENROW_TEST_WORK"); }
std::string updaterVariant(const char* name) { return env("FENROW_TEST_UPDATERS") + "\\updater-" + name + ".exe"; }
std::string updaterLog() { return env("FENROW_UPDATER_LOG"); }
std::string shellLog() { return env("FENROW_SHELL_LOG"); }
bool driveDMapped() { return env("FENROW_TEST_DRIVE_D") == "1"; }

// Slashes become backslashes, so tests can write the path as it appears in the URL. The HTTP
// server offers the folder under /files/.
void serve(const std::string& relative, const std::string& bytes) {
    std::string path = serveDir() + "\\";
    for (char c : relative) path.push_back(c == '/' ? '\\' : c);
    writeFile(path, bytes);
}

std::vector<std::string> requests() { return lines(readFile(env("FENROW_TEST_REQUEST_LOG"))); }

// Replaces settings.ini completely. A later RawHost line would be a duplicate key in the same
// section, so tests that need another default host write the file themselves instead of passing it
// here.
void writeSettings(const std::string& updatesExtra, const std::string& otherSections = "") {
    writeFile(suite() + "\\settings.ini", "[Updates]\r\nRawHost=" + env("FENROW_TEST_CLOSED_HOST") + "\r\n" +
                                              updatesExtra + otherSections);
}

// Builds the smallest manifest the client understands: one product with version, build and notes.
// The build is text here but lands in the JSON without quotes, as a number.
std::string manifest(const char* version, const char* build, const char* notes) {
    return std::string("{\n  \"FenrowDesigner\": {\n    \"version\": \"") + version + "\",\n    \"build\": " + build +
           ",\n    \"notes\": \"" + notes + "\"\n  }\n}\n";
}

std::string copyUpdater(const char* variant, const std::string& destination) {
    const size_t cut = destination.find_last_of('\\');
    makeFolders(destination.substr(0, cut));
    // An existing file at the destination is overwritten, so a test can swap an unsigned copy for
    // a signed one by calling this again.
    EXPECT_TRUE(CopyFileA(updaterVariant(variant).c_str(), destination.c_str(), FALSE)) << destination;
    return destination;
}

std::string thisExecutable() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

const char* const kVstPluginsUpdater = "C:\\Program Files\\VstPlugins\\FenrowUpdater.exe";
const char* const kVst3Updater = "C:\\Program Files\\Common Files\\VST3\\FenrowUpdater.exe";
const char* const kScratch = "d:\\WendlowScratch";

// ---- The shell, recorded and passed on -------------------------------------------------

struct ShellCall {
    std::string verb, file, parameters;
    // Holds what the shell function returned, as a number. It stays 0 only until the call has been
    // made or refused.
    INT_PTR result;
};
std::vector<ShellCall> gShellCalls;
bool gRefuseElevation = false;

// Has the signature of the shell function it replaces. Null strings are recorded as empty ones,
// since a std::string cannot be built from null. A refused elevation returns the access-denied
// code without reaching the shell; any other call really starts its target, so the target's own
// log can be checked too.
HINSTANCE WINAPI recordingShell(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR folder, INT show) {
    ShellCall call{verb ? verb : "", file ? file : "", parameters ? parameters : "", 0};
    HINSTANCE result;
    if (gRefuseElevation && call.verb == "runas")
        result = reinterpret_cast<HINSTANCE>(INT_PTR(SE_ERR_ACCESSDENIED));  // the user said no
    else
        result = ShellExecuteA(owner, verb, file, parameters, folder, show);
    call.result = reinterpret_cast<INT_PTR>(result);
    gShellCalls.push_back(call);
    return result;
}

// ---- Fixture ---------------------------------------------------------------------------

class UpdateWine : public testing::Test {
protected:
    // Removes what an earlier test may have left in the places the client searches, then empties
    // the logs, so that every count in a test starts at zero. The work folder is not emptied, so
    // tests that depend on a file there write it themselves.
    void SetUp() override {
        ASSERT_FALSE(http().empty()) << "run through run_update_wine_tests.py";
        ASSERT_FALSE(suite().empty());
        makeFolders(suite());
        for (const char* name : {"settings.ini", "release_url.txt", "FenrowUpdater.exe"}) removeAny(suite() + "\\" + name);
        writeSettings("");  // the default source always points at a closed loopback port
        for (const char* place : {kVstPluginsUpdater, kVst3Updater}) removeAny(place);
        for (const std::string& log : {updaterLog(), shellLog(), env("FENROW_TEST_REQUEST_LOG")}) writeFile(log, "");
        if (driveDMapped()) {
            ASSERT_TRUE(exists("d:\\WendlowScratch"));
            for (const char* name : {"\\version_manifest.json", "\\FenrowUpdater.exe", "\\releases\\public_url.txt"})
                removeAny(std::string(kScratch) + name);
        } else {
            // Drive D provably absent: no scratch file can leak into this test.
            ASSERT_EQ(GetFileAttributesA("d:\\"), INVALID_FILE_ATTRIBUTES);
            ASSERT_EQ(GetDriveTypeA("d:\\"), UINT(DRIVE_NO_ROOT_DIR));
        }
        // The call list is a global and outlives each test, so it has to be cleared before the
        // recorder is installed again.
        gShellCalls.clear();
        gRefuseElevation = false;
        setUpdateShellExecute(&recordingShell);
    }
    void TearDown() override { setUpdateShellExecute(nullptr); }
};

// Ownership passes to the caller; the tests wrap the result in a unique_ptr. Without an argument
// the module path stays that of the test program, because the code under test is linked into it.
FenrowUpdateClient* newClient(const std::string& modulePath = "") {
    auto* client = new FenrowUpdateClient();
    discoverInstalledBuild(*client);
    if (!modulePath.empty()) client->info.modulePath = modulePath;
    return client;
}

void check(FenrowUpdateClient& client) {
    // Uses the product name and build found in the client, and the host from the current settings.
    // Passing the host in lets one test call checkForUpdate directly with a different host and
    // path.
    checkForUpdate(&client, client.info.productName, client.info.installedBuild,
                   SuiteSettings::updateAddress(kAddressRawHost), kDefaultManifestPath);
}

// ======================================================================================
// Settings
// ======================================================================================

class Settings : public UpdateWine {};

TEST_F(Settings, SuiteFolderIsTheShellsAppDataFolder) {
    char appData[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData)));
    EXPECT_EQ(suite(), std::string(appData) + "\\FenrowAudio");
    EXPECT_EQ(SuiteSettings::settingsFilePath(), suite() + "\\settings.ini");
}

TEST_F(Settings, NothingConfiguredGivesNoBaseUrl) {
    // The fixture has just written a settings file, so it is removed to get the state of a fresh
    // installation.
    removeAny(suite() + "\\settings.ini");
    EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), "");
    EXPECT_EQ(SuiteSettings::readRelayUrl(), "");
    EXPECT_EQ(SuiteSettings::readVstDir(), "");
}

TEST_F(Settings, TunnelUrlWinsOverTheUrlFileExactlyAsRead) {
    writeFile(suite() + "\\release_url.txt", "http://from-file.example\r\n");
    EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), "http://from-file.example");
    writeSettings("TunnelUrl=http://tunnel.example/rel\t\r\n");
    // The profile reader's own handling applies; nothing else is trimmed.
    char raw[600] = {};
    // The expected value comes from the same Windows call instead of a literal, because it is that
    // call which decides what happens to the trailing tab. The prefix check below makes sure that
    // the two did not merely agree on an empty string.
    GetPrivateProfileStringA("Updates", "TunnelUrl", "", raw, sizeof raw, SuiteSettings::settingsFilePath().c_str());
    EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), std::string(raw));
    EXPECT_EQ(std::string(raw).rfind("http://tunnel.example/rel", 0), 0u);
}

TEST_F(Settings, UrlFileFirstLineRules) {
    struct Case {
        const char* what;
        const char* bytes;
        const char* base;
    };
    const Case cases[] = {
        {"spaces and CR trimmed", "http://m.example/rel   \r\nhttp://second\r\n", "http://m.example/rel"},
        {"tab stays", "http://m.example/rel\t\r\n", "http://m.example/rel\t"},
        {"blank first line gives nothing", "\r\nhttp://second.example\r\n", ""},
        {"empty file gives nothing", "", ""},
    };
    // Each round overwrites the URL file. The rules apply to the first line only: trailing spaces
    // and the CR go, a tab stays, and a blank first line gives nothing even though a URL follows
    // on the second.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(suite() + "\\release_url.txt", c.bytes);
        EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), c.base);
    }
}

// A path that exists is returned unchanged, whether folder or file. A path that does not exist and
// an empty value both give an empty result.
TEST_F(Settings, VstDirMustExistAndMayBeAFile) {
    const std::string folder = work() + "\\vstdir";
    makeFolders(folder);
    writeFile(folder + "\\a-file.dll", "x");
    struct Case {
        std::string value;
        std::string expected;
    };
    const Case cases[] = {
        {folder, folder},
        {folder + "\\a-file.dll", folder + "\\a-file.dll"},
        {folder + "\\missing", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        writeSettings("VstDir=" + c.value + "\r\n");
        EXPECT_EQ(SuiteSettings::readVstDir(), c.expected) << c.value;
    }
}

TEST_F(Settings, LongValuesAreCut) {
    const std::string url(700, 'u');
    const std::string dir = "C:\\" + std::string(400, 'd');
    // Both URL settings have 700 characters and must come back with the first 511. The folder has
    // 403 characters, and what remains of it after the cut names nothing on disk.
    writeSettings("TunnelUrl=" + url + "\r\nVstDir=" + dir + "\r\n", "[Feedback]\r\nRelayUrl=" + url + "\r\n");
    EXPECT_EQ(SuiteSettings::readRelayUrl(), url.substr(0, 511));
    EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), url.substr(0, 511));
    EXPECT_EQ(SuiteSettings::readVstDir(), "");  // cut to 259 bytes, and no such folder
}

TEST_F(Settings, AddressesFallBackToTheBuiltInDefaults) {
    // With no file at all, every address in the table must give its built-in default.
    removeAny(suite() + "\\settings.ini");
    for (int i = 0; i < kNumUpdateAddresses; ++i)
        EXPECT_EQ(SuiteSettings::updateAddress(UpdateAddress(i)), kUpdateAddressSettings[i].builtInDefault);
    writeFile(suite() + "\\settings.ini",
              "[Updates]\r\nRawHost=localhost:8443\r\nReleasePage=C:\\evil.exe\r\nPortalPage=https://p.example/x\r\n");
    // The raw host may be a bare host with a port. For a page address a local program path is not
    // accepted and the default is used instead, since that address is later handed to the shell to
    // open. An https page is taken as written.
    EXPECT_EQ(SuiteSettings::updateAddress(kAddressRawHost), "localhost:8443");
    EXPECT_EQ(SuiteSettings::updateAddress(kAddressReleasePage), kUpdateAddressSettings[kAddressReleasePage].builtInDefault);
    EXPECT_EQ(SuiteSettings::updateAddress(kAddressPortalPage), "https://p.example/x");
}

TEST_F(Settings, InstalledBuildAndOwnModulePath) {
    // A client that has only been discovered, not checked, must carry the installed facts and
    // still have no verdict.
    FenrowUpdateClient client;
    discoverInstalledBuild(client);
    EXPECT_EQ(client.info.productName, "FenrowDesigner");
    EXPECT_EQ(client.info.installedVersion, "3.0.0");
    EXPECT_EQ(client.info.installedBuild, 20261121u);
    EXPECT_EQ(client.info.modulePath, thisExecutable());  // the module holding the code
    EXPECT_EQ(readState(client), UpdateState::NoVerdict);
}

// Creating the client must not cause any network traffic; the request log stays empty until a
// check is asked for. The last call shows that destroying an instance whose client is already gone
// does nothing.
TEST_F(Settings, LifecycleThroughTheInstance) {
    PluginInstance instance;
    createUpdateClient(instance);
    ASSERT_NE(instance.updateClient, nullptr);
    EXPECT_EQ(instance.updateClient->info.installedBuild, 20261121u);
    EXPECT_TRUE(requests().empty());  // nothing fetched at construction
    EXPECT_FALSE(updateAvailable(instance));
    destroyUpdateClient(instance);
    EXPECT_EQ(instance.updateClient, nullptr);
    destroyUpdateClient(instance);
}

class ScratchSettings : public UpdateWine {};

TEST_F(ScratchSettings, ScratchUrlFileIsTheLastSource) {
    // The sources are added from the weakest to the strongest: scratch file, suite file, then
    // TunnelUrl. Each new one must take over while the weaker ones are still in place. A suite
    // file with a blank first line counts as having no URL, so the scratch file still answers.
    writeFile("d:\\WendlowScratch\\releases\\public_url.txt", "http://scratch.example/rel \r\n");
    EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), "http://scratch.example/rel");
    writeFile(suite() + "\\release_url.txt", "\r\nhttp://second-line.example\r\n");
    EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), "http://scratch.example/rel");
    writeFile(suite() + "\\release_url.txt", "http://suite.example\r\n");
    EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), "http://suite.example");
    writeSettings("TunnelUrl=http://tunnel.example\r\n");
    EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), "http://tunnel.example");
}

// ======================================================================================
// fetchText
// ======================================================================================

class Fetch : public UpdateWine {};

TEST_F(Fetch, StatusAndBodyRules) {
    serve("mirror/version_manifest.json", manifest("3.0.1", "20261130", "N"));
    struct Case {
        std::string url;
        bool ok;
        size_t bytes;
    };
    // Success means status 200 with a body that is not empty and not too large; what the body says
    // does not matter here. The last rows cover addresses that fail without a useful answer: a
    // closed port, no URL at all, another scheme, a host of 256 characters and a path of more than
    // 1030.
    const Case cases[] = {
        {http() + "/files/mirror/version_manifest.json?t=1", true, manifest("3.0.1", "20261130", "N").size()},
        {http() + "/files/mirror/missing.json", false, 0},
        {http() + "/status/404/version_manifest.json", false, 0},
        {http() + "/empty/version_manifest.json", false, 0},
        {http() + "/page900/version_manifest.json", true, 900},  // any non-empty 200 body
        {http() + "/huge-manifest/version_manifest.json", false, 0},
        {"http://" + env("FENROW_TEST_CLOSED_HOST") + "/x", false, 0},
        {"not a url", false, 0},
        {"ftp://127.0.0.1/x", false, 0},
        {"http://" + std::string(256, 'h') + "/x", false, 0},
        {http() + "/files/" + std::string(1030, 'p'), false, 0},
    };
    for (const Case& c : cases) {
        // The string starts with old content, so a successful fetch has to replace it; appending
        // would make the size wrong. After a failure the content is not checked, and callers
        // should go by the return value.
        std::string body = "stale";
        EXPECT_EQ(fetchText(c.url, body), c.ok) << c.url.substr(0, 80);
        if (c.ok) {
            EXPECT_EQ(body.size(), c.bytes) << c.url;
        }
    }
}

TEST_F(Fetch, SendsNoCacheHeadersAndTheSuiteUserAgent) {
    serve("m/version_manifest.json", "{}");
    std::string body;
    ASSERT_TRUE(fetchText(http() + "/files/m/version_manifest.json?t=7", body));
    const std::vector<std::string> seen = requests();
    // Exactly one line also shows that the fetch was not repeated. The query string must arrive
    // unchanged, and the user agent and cache headers are read from the same line.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("GET /files/m/version_manifest.json?t=7 "), std::string::npos) << seen[0];
    EXPECT_NE(seen[0].find("ua=FenrowAudioSuite/1.0 "), std::string::npos) << seen[0];
    EXPECT_NE(seen[0].find("no-cache"), std::string::npos) << seen[0];
}

TEST_F(Fetch, HttpsNeedsATrustedCertificate) {
    serve("raw/version_manifest.json", "{\"FenrowDesigner\": {}}");
    std::string body;
    // The HTTPS host offers the raw folder under the path of the default source, which is why the
    // file was stored as raw/. The second host offers a good file as well, but its certificate
    // chain is not accepted, so the fetch must fail.
    EXPECT_TRUE(fetchText("https://" + env("FENROW_TEST_HTTPS_HOST") + "/quillon/fenrow-release/main/version_manifest.json", body));
    EXPECT_EQ(body, "{\"FenrowDesigner\": {}}");
    EXPECT_FALSE(fetchText("https://" + env("FENROW_TEST_UNTRUSTED_HOST") + "/files/raw/version_manifest.json", body));
}

TEST_F(Fetch, SlowAndTricklingServersAreCutOff) {
    // Each wait is bounded: 2 s per phase, 10 s for the whole request.
    for (const char* route : {"/slow/version_manifest.json", "/trickle/version_manifest.json"}) {
        // The slow route gives no answer in time, and the trickling one keeps sending, so a limit
        // per phase alone would not end it. The check allows the 10 s for the whole request plus 4
        // s for slow machines.
        const ULONGLONG started = GetTickCount64();
        std::string body;
        EXPECT_FALSE(fetchText(http() + route, body)) << route;
        EXPECT_LT(GetTickCount64() - started, 14000u) << route;
    }
}

// ======================================================================================
// checkForUpdate
// ======================================================================================

class Check : public UpdateWine {};

TEST_F(Check, MirrorAnswerEndsTheCheck) {
    // The build equals the installed 20261121 and only the version is higher than 3.0.0, so the
    // version alone must be enough for an update.
    serve("mirror/version_manifest.json", manifest("3.0.1", "20261121", "Faster meters"));
    writeSettings("TunnelUrl=" + http() + "/files/mirror\r\n");
    std::unique_ptr<FenrowUpdateClient> client(newClient());
    // The time is taken on both sides of the check. The t= value in the request must lie between
    // them, which shows that it is the current time in seconds and changes from check to check.
    const int64_t before = int64_t(std::time(nullptr));
    check(*client);
    const int64_t after = int64_t(std::time(nullptr));
    EXPECT_EQ(readState(*client), UpdateState::UpdateAvailable);
    EXPECT_EQ(client->info.latestVersion, "3.0.1");
    EXPECT_EQ(client->info.latestNotes, "Faster meters");
    const std::vector<std::string> seen = requests();
    ASSERT_EQ(seen.size(), 1u);
    const size_t t = seen[0].find("/files/mirror/version_manifest.json?t=");
    ASSERT_NE(t, std::string::npos) << seen[0];
    // The pointer is moved just past "t="; atoll then stops at the first character that is not a
    // digit.
    const int64_t stamp = std::atoll(seen[0].c_str() + t + std::strlen("/files/mirror/version_manifest.json?t="));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

TEST_F(Check, MirrorFailuresFallToTheDefaultSource) {
    // Here the version 2.9.9 is lower than the installed one but the build is one higher. Together
    // with the mirror test above, this shows that either value being higher counts as an update.
    serve("raw/version_manifest.json", manifest("2.9.9", "20261122", "from the raw host"));
    const std::string raw = "RawHost=" + env("FENROW_TEST_HTTPS_HOST") + "\r\n";
    for (const std::string mirror : {"/status/404", "/empty", "/slow", "/files/nothing-here"}) {
        SCOPED_TRACE(mirror);
        // Written directly because the default host has to be the HTTPS server here, not the
        // closed port that writeSettings puts in.
        writeFile(suite() + "\\settings.ini", "[Updates]\r\n" + raw + "TunnelUrl=" + http() + mirror + "\r\n");
        // Emptied in each round, so the count below covers one check: first the mirror, then the
        // default source. Every mirror in the list logs its request even though it gives no usable
        // body.
        writeFile(env("FENROW_TEST_REQUEST_LOG"), "");
        std::unique_ptr<FenrowUpdateClient> client(newClient());
        check(*client);
        EXPECT_EQ(readState(*client), UpdateState::UpdateAvailable);  // build one higher, older version
        EXPECT_EQ(client->info.latestNotes, "from the raw host");
        const std::vector<std::string> seen = requests();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].rfind("https GET /quillon/fenrow-release/main/version_manifest.json?t=", 0), 0u) << seen[1];
    }
}

TEST_F(Check, AnyNonEmptyMirrorBodyEndsTheCheckEvenWithoutTheProduct) {
    serve("raw/version_manifest.json", manifest("9.0.0", "1", "never asked"));
    writeFile(suite() + "\\settings.ini", "[Updates]\r\nRawHost=" + env("FENROW_TEST_HTTPS_HOST") +
                                              "\r\nTunnelUrl=" + http() + "/page900\r\n");
    std::unique_ptr<FenrowUpdateClient> client(newClient());
    // The value must survive a check whose body does not mention the product. The verdict becomes
    // up to date, while the version seen earlier is left as it was.
    client->info.latestVersion = "3.0.5";  // left by an earlier check
    check(*client);
    EXPECT_EQ(readState(*client), UpdateState::UpToDate);
    EXPECT_EQ(client->info.latestVersion, "3.0.5");
    // One request means that the default source was not asked, although it was ready with version
    // 9.0.0. A non-empty mirror body settles the check whatever it contains.
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(Check, NoSourceAnswersGivesCheckFailedWithinTheTimeouts) {
    writeSettings("TunnelUrl=http://" + env("FENROW_TEST_CLOSED_HOST") + "/rel\r\n");
    std::unique_ptr<FenrowUpdateClient> client(newClient());
    // Set by hand to stand for an earlier success. A failed check must replace the verdict but
    // keep the version it had found.
    client->state = UpdateState::UpdateAvailable;  // from an earlier check
    client->info.latestVersion = "3.0.1";
    check(*client);
    EXPECT_EQ(readState(*client), UpdateState::CheckFailed);
    EXPECT_EQ(client->info.latestVersion, "3.0.1");

    // Both sources silent: bounded by the time-outs of two requests.
    writeSettings("TunnelUrl=" + http() + "/slow\r\n");
    const ULONGLONG started = GetTickCount64();
    // Called directly so that the default source is a slow route as well. Two requests of at most
    // 10 s each plus 4 s of slack give the limit of 24 s.
    checkForUpdate(client.get(), "FenrowDesigner", 20261121, env("FENROW_TEST_HTTPS_HOST"), "/slow/version_manifest.json");
    EXPECT_LT(GetTickCount64() - started, 2 * 10000u + 4000u);
    EXPECT_EQ(readState(*client), UpdateState::CheckFailed);
}

TEST_F(Check, EditedSettingsTakeEffectAtTheNextCheck) {
    serve("a/version_manifest.json", manifest("3.0.0", "20261121", "a"));
    serve("b/version_manifest.json", manifest("3.2.0", "20261121", "b"));
    // One client is used for both checks. The second check must read the changed address from
    // disk, so the settings cannot be cached in the client.
    std::unique_ptr<FenrowUpdateClient> client(newClient());
    writeSettings("TunnelUrl=" + http() + "/files/a\r\n");
    check(*client);
    EXPECT_EQ(readState(*client), UpdateState::UpToDate);
    writeSettings("TunnelUrl=" + http() + "/files/b\r\n");
    check(*client);
    EXPECT_EQ(readState(*client), UpdateState::UpdateAvailable);
    EXPECT_EQ(client->info.latestNotes, "b");
}

TEST_F(Check, AStoppedClientIsNeitherCheckedNorChanged) {
    serve("a/version_manifest.json", manifest("3.9.0", "20261121", "a"));
    writeSettings("TunnelUrl=" + http() + "/files/a\r\n");
    std::unique_ptr<FenrowUpdateClient> client(newClient());
    // After the stop a check must return before any request. The mirror offers 3.9.0, so a check
    // that still ran would show up both in the verdict and in the request log.
    stopUpdateClient(*client);
    check(*client);
    runUpdateCommand(nullptr, nullptr);  // no client: nothing at all
    EXPECT_EQ(readState(*client), UpdateState::NoVerdict);
    EXPECT_TRUE(requests().empty());
}

class DeveloperManifest : public UpdateWine {};

TEST_F(DeveloperManifest, LocalManifestReplacesEveryRequest) {
    serve("a/version_manifest.json", manifest("3.0.0", "20261121", "mirror"));
    writeSettings("TunnelUrl=" + http() + "/files/a\r\n");
    // The local manifest does not list the product. It still ends the check as up to date, and the
    // mirror is not asked.
    writeFile("d:\\WendlowScratch\\version_manifest.json", "{\"Other\": {}}");
    std::unique_ptr<FenrowUpdateClient> client(newClient());
    check(*client);
    EXPECT_EQ(readState(*client), UpdateState::UpToDate);
    EXPECT_TRUE(requests().empty());

    // With the product listed, the same file yields a normal update verdict, again without any
    // request.
    writeFile("d:\\WendlowScratch\\version_manifest.json", manifest("3.0.1", "20261121", "local"));
    check(*client);
    EXPECT_EQ(readState(*client), UpdateState::UpdateAvailable);
    EXPECT_EQ(client->info.latestNotes, "local");
    EXPECT_TRUE(requests().empty());
}

TEST_F(DeveloperManifest, EmptyOrOversizedLocalManifestIsIgnored) {
    serve("a/version_manifest.json", manifest("3.0.0", "20261121", "mirror"));
    writeSettings("TunnelUrl=" + http() + "/files/a\r\n");
    // Size 0 writes an empty file. For 100000 the manifest is padded with spaces, which JSON
    // allows, so the file is refused for its length alone. In both cases the mirror's notes show
    // where the answer came from, and exactly one request is logged.
    for (size_t size : {size_t(0), size_t(100000)}) {
        SCOPED_TRACE(size);
        writeFile("d:\\WendlowScratch\\version_manifest.json",
                  size ? manifest("9.0.0", "1", "local") + std::string(size - manifest("9.0.0", "1", "local").size(), ' ')
                       : std::string());
        writeFile(env("FENROW_TEST_REQUEST_LOG"), "");
        std::unique_ptr<FenrowUpdateClient> client(newClient());
        check(*client);
        EXPECT_EQ(client->info.latestNotes, "mirror");
        EXPECT_EQ(requests().size(), 1u);
    }
    // 99,999 bytes is still accepted.
    writeFile("d:\\WendlowScratch\\version_manifest.json",
              manifest("9.0.0", "1", "local") + std::string(99999 - manifest("9.0.0", "1", "local").size(), ' '));
    // The two rounds above have logged requests, so the log is emptied before checking that the
    // local file caused none.
    writeFile(env("FENROW_TEST_REQUEST_LOG"), "");
    std::unique_ptr<FenrowUpdateClient> client(newClient());
    check(*client);
    EXPECT_EQ(client->info.latestNotes, "local");
    EXPECT_TRUE(requests().empty());
}

// ======================================================================================
// verifyUpdaterSignature and downloadFile
// ======================================================================================

class Signature : public UpdateWine {};

TEST_F(Signature, OnlyTheAcceptedPublisherUnderATrustedRootPasses) {
    const std::string folder = work() + "\\plain-folder";
    // A folder with no signature at all is one of the cases: the check must answer false for it,
    // just as for a missing file.
    makeFolders(folder);
    struct Case {
        std::string path;
        bool accepted;
    };
    const Case cases[] = {
        {updaterVariant("signed"), true},
        {updaterVariant("unsigned"), false},
        {updaterVariant("other-publisher"), false},  // trusted root, wrong signer
        {updaterVariant("rogue-ca"), false},         // right name, untrusted root
        {updaterVariant("self-signed"), false},
        {updaterVariant("tampered"), false},
        {work() + "\\no-such-file.exe", false},
        {folder, false},
    };
    for (const Case& c : cases) EXPECT_EQ(verifyUpdaterSignature(c.path), c.accepted) << c.path;
    // The publisher name is compared as a whole. The signed updater fails under another name, and
    // the updater of the other publisher passes once its exact name is asked for, so its rejection
    // above was due to the name alone.
    EXPECT_FALSE(verifyUpdaterSignatureOf(updaterVariant("signed"), "Someone Else"));
    EXPECT_TRUE(verifyUpdaterSignatureOf(updaterVariant("other-publisher"), "Someone Else Ltd"));
}

class Download : public UpdateWine {};

// The steps share one target file, and each builds on what the step before left there. Its size
// tells whether a failed download touched it: unchanged, replaced by a short page, or gone.
// Reordering the steps would change the expected sizes.
TEST_F(Download, BodyRulesAndBounds) {
    const std::string target = work() + "\\dl\\FenrowUpdater.exe";
    makeFolders(work() + "\\dl");
    const std::string signedBytes = readFile(updaterVariant("signed"));
    serve("m/precompiled/FenrowUpdater.exe", signedBytes);

    ASSERT_TRUE(downloadFile(http() + "/files/m/precompiled/FenrowUpdater.exe", target));
    EXPECT_EQ(readFile(target), signedBytes);

    // A refused request leaves an earlier file untouched.
    EXPECT_FALSE(downloadFile(http() + "/status/404/precompiled/FenrowUpdater.exe", target));
    EXPECT_EQ(readFile(target), signedBytes);

    // A 900-byte error page with status 200 counts as failure and stays in the file.
    EXPECT_FALSE(downloadFile(http() + "/page900/precompiled/FenrowUpdater.exe", target));
    EXPECT_EQ(readFile(target).size(), 900u);

    // A length announced over the bound is refused before the file is touched.
    serve("big/precompiled/FenrowUpdater.exe", std::string(8192, 'b'));
    EXPECT_FALSE(downloadFileWithLimit(http() + "/files/big/precompiled/FenrowUpdater.exe", target, 4096));
    EXPECT_EQ(readFile(target).size(), 900u);
    // A body that streams past the bound without a length: failure, the partial file is gone.
    EXPECT_FALSE(downloadFileWithLimit(http() + "/stream8k/precompiled/FenrowUpdater.exe", target, 4096));
    EXPECT_FALSE(exists(target));
    // 8192 bytes under a limit of 8192 must pass, so the limit itself is still allowed. This holds
    // for a body without a length as well as for one that announces it.
    EXPECT_TRUE(downloadFileWithLimit(http() + "/stream8k/precompiled/FenrowUpdater.exe", target, 8192));
    EXPECT_TRUE(downloadFileWithLimit(http() + "/files/big/precompiled/FenrowUpdater.exe", target, 8192));

    // A server announcing more than 256 MiB is refused before the file is touched.
    EXPECT_FALSE(downloadFile(http() + "/announced-huge/precompiled/FenrowUpdater.exe", target));
    // The 8192 bytes are those of the last successful download, so the refused one did not open
    // the file for writing.
    EXPECT_EQ(readFile(target).size(), 8192u);

    // The real bound on a body that streams past it without announcing a length.
    EXPECT_FALSE(downloadFile(http() + "/huge-updater/precompiled/FenrowUpdater.exe", target));
    EXPECT_FALSE(exists(target));

    // The parent folder does not exist and is not created by the download, so the call fails
    // although the server has the file.
    EXPECT_FALSE(downloadFile(http() + "/files/m/precompiled/FenrowUpdater.exe", work() + "\\no\\such\\folder\\x.exe"));
}

// ======================================================================================
// launchUpdater: only verified updaters start, with the exact command line
// ======================================================================================

class Launch : public UpdateWine {
protected:
    // The recorded start of the updater at `path`: the shell calls and the updater's own log.
    void expectStarted(const std::string& path, const std::string& pluginFolder) {
        // The expected command line is built by the client's own function from this program's path
        // and the plugin folder. This helper therefore checks that the text is passed on
        // unchanged, not how it is put together.
        const std::string parameters = updaterParameters(thisExecutable(), pluginFolder);
        ASSERT_FALSE(gShellCalls.empty());
        EXPECT_EQ(gShellCalls[0].verb, "runas");
        // There may be a second call when elevation was refused. It must name the same file and
        // the same parameters as the first.
        for (const ShellCall& call : gShellCalls) {
            EXPECT_EQ(call.file, path);
            EXPECT_EQ(call.parameters, parameters);
        }
        const std::vector<std::string> started = waitForLines(updaterLog(), 1);
        ASSERT_EQ(started.size(), 1u) << "the updater did not start exactly once";
        const std::string& line = started[0];
        EXPECT_EQ(line.rfind("\"" + path + "\"", 0), 0u) << line;
        // Keeps the subtraction below from wrapping around when the line is shorter than the
        // parameters.
        ASSERT_GE(line.size(), parameters.size());
        EXPECT_EQ(line.substr(line.size() - parameters.size()), parameters) << line;
    }
    // The last resort when no updater can be started. Exactly one shell call must open the release
    // page, the shell's own log must show the same address, and the updater's log must still be
    // empty.
    void expectReleasePageOpened() {
        ASSERT_EQ(gShellCalls.size(), 1u);
        EXPECT_EQ(gShellCalls[0].verb, "open");
        EXPECT_EQ(gShellCalls[0].file, SuiteSettings::updateAddress(kAddressReleasePage));
        const std::vector<std::string> opened = waitForLines(shellLog(), 1);
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_NE(opened[0].find(SuiteSettings::updateAddress(kAddressReleasePage)), std::string::npos) << opened[0];
        EXPECT_TRUE(lines(readFile(updaterLog())).empty());
    }
    // These are initialised for each test object, after the driver has set the environment. The
    // DLL need not exist; its path only tells the launcher which folder the plugin is in.
    std::string pluginFolder = work() + "\\plugins";
    std::string modulePath = pluginFolder + "\\FenrowDesigner.dll";
};

TEST_F(Launch, InstalledBesideThePluginInVstPlugins) {
    // The copy lies in the folder of the plugin itself, so the folder passed to the updater and
    // the folder of the updater are the same here.
    copyUpdater("signed", kVstPluginsUpdater);
    launchUpdaterFor("C:\\Program Files\\VstPlugins\\FenrowDesigner.dll", nullptr);
    expectStarted(kVstPluginsUpdater, "C:\\Program Files\\VstPlugins");
}

TEST_F(Launch, PlantedUnsignedCopiesAreSkippedAndKept) {
    // Three copies lie along the search: an unsigned one beside the plugin, one from an unaccepted
    // root in VstPlugins and a signed one in VST3. The search must go on past the first two to the
    // third. It may not delete files that it did not download, so both must still be there.
    const std::string own = copyUpdater("unsigned", pluginFolder + "\\FenrowUpdater.exe");
    copyUpdater("rogue-ca", kVstPluginsUpdater);
    copyUpdater("signed", kVst3Updater);
    launchUpdaterFor(modulePath, nullptr);
    expectStarted(kVst3Updater, pluginFolder);
    EXPECT_TRUE(exists(own));
    EXPECT_TRUE(exists(kVstPluginsUpdater));
}

TEST_F(Launch, AFolderNamedLikeTheUpdaterIsSkipped) {
    // The folder has the exact name the launcher looks for. Existence alone must not end the
    // search, and the signed copy in the next place has to be started.
    makeFolders(pluginFolder + "\\FenrowUpdater.exe");
    copyUpdater("signed", kVstPluginsUpdater);
    launchUpdaterFor(modulePath, nullptr);
    expectStarted(kVstPluginsUpdater, pluginFolder);
}

TEST_F(Launch, DevFolderCopyIsNeverUsed) {
    for (const char* dev : {"\\Dev", "\\dev", "\\DEV"}) {
        // The fixture's reset runs once per test, so each round clears the recorded calls and the
        // updater's log itself; otherwise the check for exactly one start would fail in the second
        // round.
        SCOPED_TRACE(dev);
        gShellCalls.clear();
        writeFile(updaterLog(), "");
        removeAny(kVst3Updater);
        // For "\\Dev" this gives plugins\Dev-root\Dev. The last folder is named Dev, in three
        // spellings, and holds a properly signed copy, so only the folder rule can be the reason
        // for passing over it.
        const std::string folder = work() + "\\plugins" + dev + "-root" + dev;
        copyUpdater("signed", folder + "\\FenrowUpdater.exe");
        copyUpdater("signed", kVst3Updater);
        launchUpdaterFor(folder + "\\FenrowDesigner.dll", nullptr);
        expectStarted(kVst3Updater, folder);
    }
}

TEST_F(Launch, NoInstalledCopyDownloadsFromTheMirrorAndVerifies) {
    // Replaces any copy left in the plugin folder with one that fails verification, so a download
    // is needed.
    copyUpdater("unsigned", pluginFolder + "\\FenrowUpdater.exe");
    serve("mirror/precompiled/FenrowUpdater.exe", readFile(updaterVariant("signed")));
    writeSettings("TunnelUrl=" + http() + "/files/mirror\r\n");
    launchUpdaterFor(modulePath, nullptr);
    const std::string target = suite() + "\\FenrowUpdater.exe";
    expectStarted(target, pluginFolder);
    // The downloaded file must equal the served one byte for byte and stay in the suite folder,
    // where a later launch without network can use it.
    EXPECT_EQ(readFile(target), readFile(updaterVariant("signed")));
}

TEST_F(Launch, AShortMirrorPageSendsTheDownloadToTheDefaultUrl) {
    serve("raw/precompiled/FenrowUpdater.exe", readFile(updaterVariant("signed")));
    // The mirror answers with a 900-byte page and status 200. That is too short for an updater, so
    // the download goes on to the default source, here the HTTPS server.
    writeFile(suite() + "\\settings.ini", "[Updates]\r\nRawHost=" + env("FENROW_TEST_HTTPS_HOST") +
                                              "\r\nTunnelUrl=" + http() + "/page900\r\n");
    launchUpdaterFor(modulePath, nullptr);
    expectStarted(suite() + "\\FenrowUpdater.exe", pluginFolder);
    const std::vector<std::string> seen = requests();
    ASSERT_EQ(seen.size(), 2u);
    // The order in the log is part of the rule: mirror first, default source second.
    EXPECT_EQ(seen[0].rfind("http GET /page900/precompiled/FenrowUpdater.exe", 0), 0u) << seen[0];
    EXPECT_EQ(seen[1].rfind("https GET /quillon/fenrow-release/main/precompiled/FenrowUpdater.exe", 0), 0u) << seen[1];
}

TEST_F(Launch, ADownloadThatFailsVerificationIsDeletedAndNeverStarted) {
    for (const char* variant : {"unsigned", "other-publisher", "tampered"}) {
        SCOPED_TRACE(variant);
        // The release page is expected once per round, so the calls and the shell's log are
        // emptied each time.
        gShellCalls.clear();
        writeFile(shellLog(), "");
        serve("mirror/precompiled/FenrowUpdater.exe", readFile(updaterVariant(variant)));
        writeSettings("TunnelUrl=" + http() + "/files/mirror\r\n");
        launchUpdaterFor(modulePath, nullptr);
        // A file that fails verification must not stay in the suite folder, where a later launch
        // would look for it. The default source is a closed port here, so nothing else can provide
        // an updater.
        EXPECT_FALSE(exists(suite() + "\\FenrowUpdater.exe"));
        expectReleasePageOpened();
    }
}

TEST_F(Launch, WithoutNetworkAnEarlierVerifiedDownloadStarts) {
    // Stands for a download from an earlier session. A request that fails leaves the existing file
    // alone, so it is still there to be verified and started.
    copyUpdater("signed", suite() + "\\FenrowUpdater.exe");
    launchUpdaterFor(modulePath, nullptr);  // mirror unset, default source a closed port
    expectStarted(suite() + "\\FenrowUpdater.exe", pluginFolder);
}

TEST_F(Launch, WithoutNetworkAnEarlierUnverifiedDownloadIsDeleted) {
    copyUpdater("unsigned", suite() + "\\FenrowUpdater.exe");
    launchUpdaterFor(modulePath, nullptr);
    // An earlier download gets no credit for being in the suite folder: it is verified again, and
    // unlike a copy in a plugin folder it is deleted when that fails.
    EXPECT_FALSE(exists(suite() + "\\FenrowUpdater.exe"));
    expectReleasePageOpened();
}

TEST_F(Launch, RefusedElevationStartsOnceMoreWithoutIt) {
    copyUpdater("signed", kVstPluginsUpdater);
    gRefuseElevation = true;
    launchUpdaterFor(modulePath, nullptr);
    // The first call asks for elevation and is refused by the recorder without starting anything.
    // The second uses "open" and really starts the updater, which is why its log holds one line
    // and not two.
    ASSERT_EQ(gShellCalls.size(), 2u);
    EXPECT_EQ(gShellCalls[0].verb, "runas");
    EXPECT_EQ(gShellCalls[1].verb, "open");
    expectStarted(kVstPluginsUpdater, pluginFolder);
}

TEST_F(Launch, EmptyModulePathGivesNoSeedPart) {
    copyUpdater("signed", kVstPluginsUpdater);
    launchUpdaterFor("", nullptr);
    expectStarted(kVstPluginsUpdater, "");
    // With no module path there is no plugin folder to pass on, so the whole option must be
    // missing instead of being followed by an empty value.
    EXPECT_EQ(gShellCalls[0].parameters.find("--seed-dir"), std::string::npos);
}

TEST_F(Launch, TheHostsCurrentFolderIsNotAPlace) {
    const std::string cwd = work() + "\\host-cwd";
    copyUpdater("signed", cwd + "\\FenrowUpdater.exe");
    char previous[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, previous);
    // The current folder belongs to the whole process, so it is put back right after the launch,
    // before any check. The copy there is properly signed; if the launcher looked in the current
    // folder, it would start it.
    ASSERT_TRUE(SetCurrentDirectoryA(cwd.c_str()));
    launchUpdaterFor(modulePath, nullptr);
    SetCurrentDirectoryA(previous);
    expectReleasePageOpened();
}

class ScratchLaunch : public UpdateWine {};

TEST_F(ScratchLaunch, ScratchFolderCopyIsVerifiedLikeTheOthers) {
    const std::string pluginFolder = work() + "\\plugins";
    copyUpdater("unsigned", "d:\\WendlowScratch\\FenrowUpdater.exe");
    // First round: the scratch copy is unsigned, so the signed VST3 copy is started and the
    // scratch file is left in place. Second round: with a signed copy, the scratch folder wins
    // over VST3.
    copyUpdater("signed", kVst3Updater);
    launchUpdaterFor(pluginFolder + "\\FenrowDesigner.dll", nullptr);
    ASSERT_FALSE(gShellCalls.empty());
    EXPECT_EQ(gShellCalls[0].file, kVst3Updater);
    EXPECT_TRUE(exists("d:\\WendlowScratch\\FenrowUpdater.exe"));

    gShellCalls.clear();
    copyUpdater("signed", "d:\\WendlowScratch\\FenrowUpdater.exe");
    launchUpdaterFor(pluginFolder + "\\FenrowDesigner.dll", nullptr);
    ASSERT_FALSE(gShellCalls.empty());
    EXPECT_EQ(gShellCalls[0].file, "d:\\WendlowScratch\\FenrowUpdater.exe");
    // The log is not emptied between the rounds, so two lines mean that each launch started one
    // updater.
    EXPECT_EQ(waitForLines(updaterLog(), 2).size(), 2u);
}

// ======================================================================================
// The panel, driven by messages and keys from a thread timer inside its own loop
// ======================================================================================

using Step = std::function<void(HWND panel)>;
// The state of one scripted run. It lives on the stack of withScript, and the timer callback
// reaches it through gScript, which is null outside a run.
struct Script {
    std::vector<Step> steps;
    size_t next = 0;
    // Set while a step runs. A step can enter a message loop of its own, such as the system's move
    // loop, and the timer would otherwise start the next step inside it.
    bool busy = false;
    int ticks = 0;
};
Script* gScript = nullptr;

HWND findPanel() { return FindWindowW(kUpdatePanelClass, nullptr); }
UpdatePanelRecord* recordOf(HWND panel) {
    // The panel keeps a pointer to its record in the window's user data. The record belongs to the
    // panel, so the pointer must not be used after the window is gone.
    return reinterpret_cast<UpdatePanelRecord*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
}

void CALLBACK scriptTick(HWND, UINT, UINT_PTR, DWORD) {
    if (!gScript || gScript->busy) return;
    HWND panel = findPanel();
    // At one tick every 30 ms, 400 ticks are about 12 s. Ticks are counted even before a panel
    // exists, so the time of a check that runs first is included. A close message is posted on
    // each later tick until the panel goes away.
    if (++gScript->ticks > 400) {  // watchdog: never leave a panel open
        if (panel) PostMessageW(panel, WM_CLOSE, 0, 0);
        return;
    }
    // Until a panel exists the steps wait, so a script can be started before a command that first
    // runs a check.
    if (!panel || gScript->next >= gScript->steps.size()) return;
    gScript->busy = true;
    // One step runs per tick, which lets the panel handle its own messages between steps. The
    // index moves on before the step is called.
    gScript->steps[gScript->next++](panel);
    gScript->busy = false;
}

// Runs `body` (which opens a panel or a command) while the script drives whatever opens.
void withScript(std::vector<Step> steps, const std::function<void()>& body) {
    Script script;
    script.steps = std::move(steps);
    gScript = &script;
    // A timer without a window is delivered to this thread's message queue. It fires only while
    // something pumps messages, which here is the panel's own loop inside body().
    const UINT_PTR timer = SetTimer(nullptr, 0, 30, scriptTick);
    body();
    KillTimer(nullptr, timer);
    gScript = nullptr;
    // If the panel closes early or never opens, some steps do not run, and their checks would be
    // lost without this test.
    EXPECT_EQ(script.next, script.steps.size()) << "not every step ran";
}

LPARAM at(const UpdatePanelRecord* record, int x, int y) {
    // Turns logical units into the pixel position a mouse message carries, rounded to the nearest.
    // At scale 1.5 the point (300, 288) becomes (450, 432).
    return MAKELPARAM(int(float(x) * record->scale + 0.5f), int(float(y) * record->scale + 0.5f));
}

Step press(int x, int y) {
    // Sent, not posted, so the panel has handled the press when the step returns. The position is
    // worked out when the step runs, because the scale is known only once the panel exists.
    return [x, y](HWND p) { SendMessageW(p, WM_LBUTTONDOWN, MK_LBUTTON, at(recordOf(p), x, y)); };
}
Step key(WPARAM vk) {
    return [vk](HWND p) { SendMessageW(p, WM_KEYDOWN, vk, 0); };
}

ReleaseInfo facts(const char* latestVersion = "", uint32_t latestBuild = 0, const char* notes = "") {
    ReleaseInfo info;
    info.productName = "FenrowDesigner";
    info.installedVersion = "3.0.0";
    info.installedBuild = 20261121;
    info.latestVersion = latestVersion;
    info.latestBuild = latestBuild;
    info.latestNotes = notes;
    return info;
}

float expectedScale() { return env("FENROW_TEST_DPI") == "144" ? 1.5f : 1.0f; }

class Panel : public UpdateWine {};

TEST_F(Panel, EveryWayToChoose) {
    struct Case {
        const char* what;
        UpdateState state;
        std::vector<Step> steps;
        UpdateChoice choice;
    };
    // Each row opens a new panel, plays its steps and names the expected choice. The two corner
    // presses, (20, 270) and (232, 306), pin down the extent of the primary button. Rows where an
    // input must do nothing end with a key that closes the panel, so the final choice shows that
    // the earlier input had no effect.
    const Case cases[] = {
        {"Enter with an update", UpdateState::UpdateAvailable, {key(VK_RETURN)}, UpdateChoice::Launch},
        {"Enter when up to date", UpdateState::UpToDate, {key(VK_RETURN)}, UpdateChoice::Launch},
        {"Escape", UpdateState::UpToDate, {key(VK_ESCAPE)}, UpdateChoice::Close},
        {"primary button, near corner", UpdateState::UpToDate, {press(20, 270)}, UpdateChoice::Launch},
        {"primary button, far corner", UpdateState::UpdateAvailable, {press(232, 306)}, UpdateChoice::Launch},
        {"portal button", UpdateState::UpToDate, {press(300, 288)}, UpdateChoice::OpenPortal},
        {"close button", UpdateState::UpdateAvailable, {press(436, 288)}, UpdateChoice::Close},
        {"close box", UpdateState::UpdateAvailable, {press(476, 22)}, UpdateChoice::Close},
        {"window closed", UpdateState::UpToDate, {[](HWND p) { SendMessageW(p, WM_CLOSE, 0, 0); }}, UpdateChoice::Close},
        {"destroyed by someone else", UpdateState::UpToDate, {[](HWND p) { DestroyWindow(p); }}, UpdateChoice::Close},
        {"other keys do nothing", UpdateState::UpToDate, {key('A'), key(VK_SPACE), key(VK_ESCAPE)}, UpdateChoice::Close},
        {"press between the boxes does nothing", UpdateState::UpToDate,
         {press(250, 50), press(250, 140),
          [](HWND p) {
              EXPECT_TRUE(IsWindow(p));
              // The window may still exist although a choice has been made, so the done flag is
              // checked as well.
              EXPECT_FALSE(recordOf(p)->done);
              SendMessageW(p, WM_KEYDOWN, VK_RETURN, 0);
          }},
         UpdateChoice::Launch},
        {"press in the drag strip keeps the panel", UpdateState::UpdateAvailable,
         {[](HWND p) {
              // The system's move loop ends at the button-up already queued.
              PostMessageW(p, WM_LBUTTONUP, 0, 0);
              SendMessageW(p, WM_LBUTTONDOWN, MK_LBUTTON, at(recordOf(p), 250, 40));
              EXPECT_TRUE(IsWindow(p));
              EXPECT_FALSE(recordOf(p)->done);
          },
          key(VK_ESCAPE)},
         UpdateChoice::Close},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The variable starts with a value other than the expected one: Close when Launch is
        // expected, otherwise Launch. A panel that never writes its result cannot pass by chance.
        UpdateChoice choice = UpdateChoice::Launch == c.choice ? UpdateChoice::Close : UpdateChoice::Launch;
        bool shown = false;
        withScript(c.steps, [&] { shown = showUpdatePanel(nullptr, facts("3.0.1", 20261130), c.state, choice); });
        EXPECT_TRUE(shown);
        EXPECT_EQ(choice, c.choice);
        // The window must be gone when the call returns; otherwise the next row's script could
        // find the old panel.
        EXPECT_EQ(findPanel(), nullptr);
    }
}

TEST_F(Panel, HoverFollowsTheMouseInLogicalUnits) {
    struct Hover {
        int x, y;
        int32_t element;
    };
    // The numbers stand for the primary button (0), the portal button (1), the close button (2)
    // and the close box (3); -1 means none of them. The points are logical, and at() scales them,
    // so the list holds at any DPI.
    const Hover hovers[] = {{470, 20, 3}, {100, 290, 0}, {300, 290, 1}, {430, 290, 2}, {250, 200, -1}, {462, 10, 3}};
    std::vector<Step> steps;
    for (const Hover& h : hovers) {
        steps.push_back([h](HWND p) {
            SendMessageW(p, WM_MOUSEMOVE, 0, at(recordOf(p), h.x, h.y));
            EXPECT_EQ(recordOf(p)->hovered, h.element) << h.x << "," << h.y;
        });
    }
    steps.push_back(key(VK_ESCAPE));
    UpdateChoice choice;
    withScript(steps, [&] { showUpdatePanel(nullptr, facts(), UpdateState::UpToDate, choice); });
}

TEST_F(Panel, WindowShapeAndPlace) {
    const float scale = expectedScale();
    // A real owner with a known place: 900 by 700 at (100, 80). The centring can then be worked
    // out exactly.
    HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP | WS_VISIBLE, 100, 80, 900, 700, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(owner, nullptr);
    std::vector<Step> steps = {[&](HWND p) {
        const UpdatePanelRecord* record = recordOf(p);
        EXPECT_FLOAT_EQ(record->scale, scale);
        RECT r{};
        GetWindowRect(p, &r);
        const int w = scaledPixels(scale, 500), h = scaledPixels(scale, 326);
        EXPECT_EQ(r.right - r.left, w);
        EXPECT_EQ(r.bottom - r.top, h);
        // At scale 1 the panel of 500 by 326 comes to (300, 267). At scale 1.5 it is 750 by 489
        // and comes to (175, 185).
        EXPECT_EQ(r.left, 100 + (900 - w) / 2);
        EXPECT_EQ(r.top, 80 + (700 - h) / 2);
        EXPECT_EQ(GetWindow(p, GW_OWNER), owner);
        EXPECT_TRUE(GetWindowLongW(p, GWL_EXSTYLE) & WS_EX_TOPMOST);
        EXPECT_TRUE(GetWindowLongW(p, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
        EXPECT_TRUE(GetWindowLongW(p, GWL_STYLE) & WS_POPUP);
        wchar_t title[64] = {};
        GetWindowTextW(p, title, 64);
        EXPECT_STREQ(title, kUpdatePanelTitle);
        // Rounded corners: the region leaves the very corner pixel out.
        HRGN region = CreateRectRgn(0, 0, 0, 0);
        // GetWindowRgn copies into a region that must already exist, hence the empty one above.
        // The copy belongs to the test and is deleted below.
        ASSERT_NE(GetWindowRgn(p, region), ERROR);
        EXPECT_FALSE(PtInRegion(region, 0, 0));
        EXPECT_TRUE(PtInRegion(region, w / 2, h / 2));
        EXPECT_TRUE(PtInRegion(region, int(scale * 12), 0));
        DeleteObject(region);
        // Mouse positions are divided by the scale: the far corner of the close button.
        SendMessageW(p, WM_MOUSEMOVE, 0, MAKELPARAM(int(480 * scale), int(306 * scale)));
        // The close button reaches to logical 480 but not to 482. At scale 1.5 the two positions
        // are sent as 720 and 723, and both must be divided back before they are compared.
        EXPECT_EQ(recordOf(p)->hovered, 2);
        SendMessageW(p, WM_MOUSEMOVE, 0, MAKELPARAM(int(482 * scale), int(306 * scale)));
        EXPECT_EQ(recordOf(p)->hovered, -1);
    }, key(VK_ESCAPE)};
    UpdateChoice choice;
    withScript(steps, [&] { EXPECT_TRUE(showUpdatePanel(owner, facts(), UpdateState::UpToDate, choice)); });
    // The owner is destroyed after the panel has closed; doing it earlier would take the owned
    // panel with it.
    DestroyWindow(owner);
}

TEST_F(Panel, AQuitMessageEndsThePanelAndIsPassedOn) {
    UpdateChoice choice = UpdateChoice::Launch;
    // The quit message arrives in the panel's loop but is meant for the host's. The panel must
    // close without a choice to act on and put the message back with its exit code.
    withScript({[](HWND) { PostQuitMessage(3); }}, [&] {
        EXPECT_TRUE(showUpdatePanel(nullptr, facts(), UpdateState::UpdateAvailable, choice));
    });
    EXPECT_EQ(choice, UpdateChoice::Close);
    EXPECT_EQ(findPanel(), nullptr);
    MSG msg;
    // This also takes the message out of the queue. Left there, it would end the message loop of
    // the next test on this thread.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 3u);
}

class PanelScaled : public Panel {};
TEST_F(PanelScaled, WindowShapeAndPlace) {
    // This test needs a run with the driver's DPI set to 144. The sizes are therefore written as
    // plain numbers: 500 and 326 times 1.5 are 750 and 489.
    ASSERT_EQ(expectedScale(), 1.5f);
    UpdateChoice choice;
    withScript({[](HWND p) {
                    RECT r{};
                    GetWindowRect(p, &r);
                    EXPECT_EQ(r.right - r.left, 750);
                    EXPECT_EQ(r.bottom - r.top, 489);
                    HRGN region = CreateRectRgn(0, 0, 0, 0);
                    GetWindowRgn(p, region);
                    EXPECT_TRUE(PtInRegion(region, 18, 0));   // corner ellipse of 18
                    EXPECT_FALSE(PtInRegion(region, 2, 0));
                    DeleteObject(region);
                },
                press(300, 288)},  // the portal button at 450, 432 pixels
               [&] { EXPECT_TRUE(showUpdatePanel(nullptr, facts(), UpdateState::UpToDate, choice)); });
    EXPECT_EQ(choice, UpdateChoice::OpenPortal);
}

// ======================================================================================
// runUpdateCommand end to end
// ======================================================================================

// Answers the fallback message box and records what it showed. A CBT hook sees the box
// activate; a thread timer (running inside the box's modal loop) also looks for it, in case
// the activation never comes.
struct BoxAnswer {
    int answer = IDCANCEL;
    int shown = 0;
    std::string title, text;
    // Remembers the box already answered. The timer keeps firing until the box has closed, and
    // without this the same box would be counted several times.
    HWND answered = nullptr;
    HWND owner = nullptr;
};
BoxAnswer* gBox = nullptr;
HHOOK gHook = nullptr;

BOOL CALLBACK collectStatic(HWND child, LPARAM) {
    char cls[32] = {}, text[1024] = {};
    GetClassNameA(child, cls, sizeof cls);
    GetWindowTextA(child, text, sizeof text);
    // A message box may have more than one static control, for example for its icon. The longest
    // text is kept, which is the message.
    if (lstrcmpiA(cls, "Static") == 0 && std::strlen(text) > gBox->text.size()) gBox->text = text;
    return TRUE;
}

void answerBox(HWND box) {
    char cls[16] = {};
    GetClassNameA(box, cls, sizeof cls);
    // Message boxes have the system's dialog class, whose name is #32770. The thread's other
    // windows are skipped by this test, and so is a box that was answered before.
    if (!gBox || gBox->answered == box || std::string(cls) != "#32770") return;
    gBox->answered = box;
    ++gBox->shown;
    char title[256] = {};
    GetWindowTextA(box, title, sizeof title);
    gBox->title = title;
    gBox->owner = GetWindow(box, GW_OWNER);
    EnumChildWindows(box, collectStatic, 0);
    // The button's command is posted, so this function returns before the box acts on it and
    // closes. By then the title, owner and text have been read.
    PostMessageW(box, WM_COMMAND, WPARAM(gBox->answer), 0);
}

HWND gActivatedBox = nullptr;

// The hook only notes the box; it is read and answered from the timer, once its set-up
// (text, topmost placement) is complete.
LRESULT CALLBACK boxHook(int code, WPARAM wParam, LPARAM lParam) {
    // The hook runs in the middle of the activation and must return quickly and pass the call on,
    // so nothing else happens here.
    if (code == HCBT_ACTIVATE) gActivatedBox = reinterpret_cast<HWND>(wParam);
    return CallNextHookEx(gHook, code, wParam, lParam);
}

BOOL CALLBACK findBox(HWND window, LPARAM) {
    if (IsWindowVisible(window)) answerBox(window);
    return TRUE;
}

void CALLBACK boxTick(HWND, UINT, UINT_PTR, DWORD) {
    // The noted handle is not cleared when a box closes, so it is checked before use. The search
    // over the thread's windows then covers a box whose activation was not seen; answerBox ignores
    // the second find of the same box.
    if (gActivatedBox && IsWindow(gActivatedBox)) answerBox(gActivatedBox);
    EnumThreadWindows(GetCurrentThreadId(), findBox, 0);
}

LRESULT CALLBACK refuseCreation(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    // Returning FALSE to this message makes CreateWindowEx give up and return null, which is the
    // failure the command has to handle.
    if (m == WM_NCCREATE) return FALSE;
    return DefWindowProcW(w, m, wp, lp);
}

// Makes the panel's window creation fail: its class already exists and refuses windows.
struct PanelCannotOpen {
    PanelCannotOpen() {
        // The real class may still be registered from an earlier panel, and a second registration
        // under the same name would fail. It is removed first so that the refusing one can take
        // its place.
        UnregisterClassW(kUpdatePanelClass, GetModuleHandleW(nullptr));
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = refuseCreation;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kUpdatePanelClass;
        RegisterClassExW(&wc);
    }
    // Frees the name again, so that later panels can register the real class.
    ~PanelCannotOpen() { UnregisterClassW(kUpdatePanelClass, GetModuleHandleW(nullptr)); }
};

class Command : public UpdateWine {};

TEST_F(Command, PanelPortalOpensThePortalPageOnly) {
    serve("m/version_manifest.json", manifest("3.0.1", "20261130", "x"));
    writeSettings("TunnelUrl=" + http() + "/files/m\r\nPortalPage=" + http() + "/portal-page\r\n");
    // A launchable updater is in place on purpose: if the portal button started it, its log would
    // show that.
    copyUpdater("signed", kVstPluginsUpdater);
    std::unique_ptr<FenrowUpdateClient> client(newClient(work() + "\\plugins\\FenrowDesigner.dll"));
    withScript({[](HWND p) {
                    // The check is over before the panel opens, and the panel shows its verdict.
                    EXPECT_EQ(recordOf(p)->state, UpdateState::UpdateAvailable);
                    EXPECT_EQ(recordOf(p)->info.latestVersion, "3.0.1");
                },
                press(300, 288)},
               [&] { runUpdateCommand(client.get(), nullptr); });
    ASSERT_EQ(gShellCalls.size(), 1u);
    EXPECT_EQ(gShellCalls[0].verb, "open");
    EXPECT_EQ(gShellCalls[0].file, http() + "/portal-page");
    const std::vector<std::string> opened = waitForLines(shellLog(), 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].find(http() + "/portal-page"), std::string::npos);
    // A wrongly started updater would need a moment to write its log. Without the wait, the empty
    // log would prove little.
    Sleep(300);
    EXPECT_TRUE(lines(readFile(updaterLog())).empty());
}

TEST_F(Command, PanelLaunchStartsTheVerifiedUpdater) {
    const std::string folder = work() + "\\plugins";
    const std::string updater = copyUpdater("signed", folder + "\\FenrowUpdater.exe");
    std::unique_ptr<FenrowUpdateClient> client(newClient(folder + "\\FenrowDesigner.dll"));
    withScript({key(VK_RETURN)}, [&] { runUpdateCommand(client.get(), nullptr); });
    // The mirror is unset and the default host is closed, so the check fails. The launch has to
    // work all the same, as the updater beside the plugin needs no network.
    EXPECT_EQ(readState(*client), UpdateState::CheckFailed);  // nothing answered
    ASSERT_FALSE(gShellCalls.empty());
    EXPECT_EQ(gShellCalls[0].file, updater);
    EXPECT_EQ(gShellCalls[0].parameters, updaterParameters(thisExecutable(), folder));
    EXPECT_EQ(waitForLines(updaterLog(), 1).size(), 1u);
}

TEST_F(Command, MessageBoxWhenThePanelCannotOpen) {
    const std::string folder = work() + "\\plugins";
    const std::string updater = copyUpdater("signed", folder + "\\FenrowUpdater.exe");
    writeSettings("PortalPage=" + http() + "/portal-page\r\n");
    struct Case {
        int answer;
        const char* verb;
        std::string file;
    };
    // Yes launches the updater, No opens the portal page and Cancel does nothing; an empty file
    // name marks the row that expects no shell call. Both logs are read only after the loop, so
    // over all three answers each may hold one line.
    const Case cases[] = {{IDYES, "runas", updater}, {IDNO, "open", http() + "/portal-page"}, {IDCANCEL, "", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        gShellCalls.clear();
        // Declared inside the loop, so the refusing class is registered afresh for each answer and
        // removed at the end of the round, even if a check returns early.
        PanelCannotOpen refuse;
        BoxAnswer box;
        box.answer = c.answer;
        gBox = &box;
        // The hook covers this thread only, which is the one that shows the box. It must be in
        // place before the command runs.
        gHook = SetWindowsHookExW(WH_CBT, boxHook, nullptr, GetCurrentThreadId());
        const UINT_PTR timer = SetTimer(nullptr, 0, 50, boxTick);
        std::unique_ptr<FenrowUpdateClient> client(newClient(folder + "\\FenrowDesigner.dll"));
        // The previous answer's shell call leaves a console of another process in front,
        // closing any moment: it must not become the box's owner.
        runUpdateCommand(client.get(), nullptr);
        KillTimer(nullptr, timer);
        UnhookWindowsHookEx(gHook);
        gBox = nullptr;
        EXPECT_EQ(box.shown, 1);
        EXPECT_EQ(box.title, kFallbackMessageTitle);
        EXPECT_EQ(box.text, fallbackMessageText("FenrowDesigner", "3.0.0"));
        // Starts as this process, so a box without an owner passes. Only an owner belonging to
        // another process fails.
        DWORD ownerProcess = GetCurrentProcessId();
        if (box.owner) GetWindowThreadProcessId(box.owner, &ownerProcess);
        EXPECT_EQ(ownerProcess, GetCurrentProcessId()) << "owned by a window of another process";
        // (Wine's message box does not show MB_TOPMOST in its styles, so it is not checked here.)
        if (c.file.empty()) {
            EXPECT_TRUE(gShellCalls.empty());
        } else {
            ASSERT_FALSE(gShellCalls.empty());
            EXPECT_EQ(gShellCalls[0].verb, c.verb);
            EXPECT_EQ(gShellCalls[0].file, c.file);
        }
    }
    EXPECT_EQ(waitForLines(updaterLog(), 1).size(), 1u);
    EXPECT_EQ(waitForLines(shellLog(), 1).size(), 1u);
}

// The editor window handed in may close while the check runs: the panel, or the box when the
// panel cannot open, still comes up (without an owner) instead of silently failing.
TEST_F(Command, AnOwnerThatClosedMeanwhileIsNotUsed) {
    HWND gone = CreateWindowExW(0, L"STATIC", L"editor", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(gone, nullptr);
    // The handle's value is kept but no longer names a window, which is what the command sees when
    // the editor closes during the check.
    DestroyWindow(gone);
    std::unique_ptr<FenrowUpdateClient> client(newClient(work() + "\\plugins\\FenrowDesigner.dll"));
    {
        SCOPED_TRACE("panel");
        // Starts as the old handle. It can become null only if the step ran and found a panel
        // without an owner.
        HWND panelOwner = gone;
        withScript({[&](HWND p) { panelOwner = GetWindow(p, GW_OWNER); }, key(VK_ESCAPE)},
                   [&] { runUpdateCommand(client.get(), gone); });
        EXPECT_EQ(panelOwner, nullptr);
    }
    {
        SCOPED_TRACE("message box");
        PanelCannotOpen refuse;
        // No hook is used here; the timer's search over the thread's windows has to find the box.
        // The default answer is Cancel, so no shell call may follow.
        BoxAnswer box;
        box.owner = gone;
        gBox = &box;
        const UINT_PTR timer = SetTimer(nullptr, 0, 50, boxTick);
        runUpdateCommand(client.get(), gone);
        KillTimer(nullptr, timer);
        gBox = nullptr;
        EXPECT_EQ(box.shown, 1);
        EXPECT_EQ(box.owner, nullptr);
    }
    EXPECT_TRUE(gShellCalls.empty());
}

TEST_F(Command, TheClientMayBeDestroyedWhileThePanelIsOpen) {
    const std::string folder = work() + "\\plugins";
    const std::string updater = copyUpdater("signed", folder + "\\FenrowUpdater.exe");
    PluginInstance instance;
    createUpdateClient(instance);
    // The plugin folder is set only in this client. The updater in that folder can be found after
    // the client is gone only if the command took the path over before it opened the panel.
    instance.updateClient->info.modulePath = folder + "\\FenrowDesigner.dll";
    // The first step destroys the client while the panel is open, and the second chooses to
    // launch. The command must not touch the client after the panel returns.
    withScript({[&](HWND) { destroyUpdateClient(instance); }, key(VK_RETURN)},
               [&] { runUpdateCommandFromEditor(instance, nullptr); });
    EXPECT_EQ(instance.updateClient, nullptr);
    ASSERT_FALSE(gShellCalls.empty());
    EXPECT_EQ(gShellCalls[0].file, updater);
}

// ======================================================================================
// Badge and banner pixels, and pictures
// ======================================================================================

struct Canvas {
    int width, height;
    HDC dc = nullptr;
    HBITMAP dib = nullptr;
    HGDIOBJ previous = nullptr;
    uint32_t* pixels = nullptr;
    Gdiplus::GpGraphics* g = nullptr;
    // Creates the bitmap, clears it to the background and then attaches GDI+ with the given scale.
    // The smoothing and text settings are fixed, so the probed colours do not depend on the
    // defaults of GDI+.
    Canvas(int w, int h, float scale, uint32_t background) : width(w), height(h) {
        BITMAPINFO bmi{};
        bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
        bmi.bmiHeader.biWidth = w;
        // Top-down rows, so that pixel (x, y) lies at y * width + x. At width 760 the point (5,
        // 51) is index 38,765.
        bmi.bmiHeader.biHeight = -h;
        bmi.bmiHeader.biPlanes = 1;
        bmi.bmiHeader.biBitCount = 32;
        bmi.bmiHeader.biCompression = BI_RGB;
        HDC screen = GetDC(nullptr);
        dib = CreateDIBSection(screen, &bmi, DIB_RGB_COLORS, reinterpret_cast<void**>(&pixels), nullptr, 0);
        dc = CreateCompatibleDC(screen);
        ReleaseDC(nullptr, screen);
        previous = SelectObject(dc, dib);
        for (int i = 0; i < w * h; ++i) pixels[i] = background;
        Gdiplus::DllExports::GdipCreateFromHDC(dc, &g);
        Gdiplus::DllExports::GdipScaleWorldTransform(g, scale, scale, Gdiplus::MatrixOrderPrepend);
        Gdiplus::DllExports::GdipSetSmoothingMode(g, Gdiplus::SmoothingModeAntiAlias);
        Gdiplus::DllExports::GdipSetTextRenderingHint(g, Gdiplus::TextRenderingHintClearTypeGridFit);
    }
    ~Canvas() {
        if (g) Gdiplus::DllExports::GdipDeleteGraphics(g);
        // The bitmap has to leave the DC before it can be deleted, and the graphics object must be
        // gone before its DC.
        SelectObject(dc, previous);
        DeleteObject(dib);
        DeleteDC(dc);
    }
    uint32_t at(int x, int y) {
        Gdiplus::DllExports::GdipFlush(g, Gdiplus::FlushIntentionSync);
        GdiFlush();
        // Setting the alpha byte makes the result comparable with the opaque colour constants,
        // whatever GDI left in that byte.
        return pixels[y * width + x] | 0xFF000000u;
    }
    void save(const std::string& name) {
        const std::string folder = env("FENROW_TEST_PICTURES");
        // Pictures are optional output for looking at; no check depends on them.
        if (folder.empty()) return;
        GdiFlush();
        BITMAPFILEHEADER file{};
        BITMAPINFOHEADER info{};
        info.biSize = sizeof info;
        info.biWidth = width;
        info.biHeight = -height;
        info.biPlanes = 1;
        info.biBitCount = 32;
        info.biCompression = BI_RGB;
        file.bfType = 0x4D42;
        file.bfOffBits = sizeof file + sizeof info;
        file.bfSize = file.bfOffBits + DWORD(width * height * 4);
        std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
        bytes.append(reinterpret_cast<const char*>(&info), sizeof info);
        bytes.append(reinterpret_cast<const char*>(pixels), size_t(width * height * 4));
        writeFile(folder + "\\" + name + ".bmp", bytes);
    }
};

struct GdiplusSession : testing::Environment {
    ULONG_PTR token = 0;
    void SetUp() override {
        // Hosts are DPI aware; an unaware process is always told 96 dpi.
        if (!env("FENROW_TEST_DPI").empty()) SetProcessDPIAware();
        Gdiplus::GdiplusStartupInput input;
        Gdiplus::GdiplusStartup(&token, &input, nullptr);
    }
    void TearDown() override { Gdiplus::GdiplusShutdown(token); }
};
// Registered before main runs the tests, so GDI+ is up for all of them. gtest owns and deletes the
// object.
testing::Environment* const gGdiplus = testing::AddGlobalTestEnvironment(new GdiplusSession);

constexpr uint32_t kEditorBackground = 0xFF0A0D12u;

class Status : public UpdateWine {};

TEST_F(Status, BadgeColoursByStateAndBannerOnlyWhenAvailable) {
    struct Case {
        UpdateState state;
        bool hovered;
    };
    const Case cases[] = {{UpdateState::NoVerdict, false}, {UpdateState::NoVerdict, true},
                          {UpdateState::UpToDate, false},  {UpdateState::CheckFailed, false},
                          {UpdateState::CheckFailed, true}, {UpdateState::UpdateAvailable, false},
                          {UpdateState::UpdateAvailable, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.state) * 2 + c.hovered);
        PluginInstance instance;
        createUpdateClient(instance);
        // The state is set directly, without a check, so each colour can be tested without a
        // server.
        instance.updateClient->state = c.state;
        instance.updateClient->info.latestVersion = "3.0.1";
        Canvas canvas(760, 90, 1.f, kEditorBackground);
        paintUpdateStatus(instance, canvas.g, c.hovered);
        const BadgeLook look = badgeLookFor(c.state, c.hovered);
        EXPECT_EQ(canvas.at(680, 35), look.fill);     // inside, clear of the text
        EXPECT_EQ(canvas.at(650, 38), look.border);   // bottom edge
        EXPECT_EQ(canvas.at(625, 25), look.dot);      // dot centre (625.5, 25)
        EXPECT_EQ(canvas.at(700, 25), kEditorBackground);
        // Only an available update shows the banner. updateAvailable and the painted pixels must
        // agree, because a banner that is visible but not reported, or the reverse, would mislead
        // the editor.
        const bool banner = c.state == UpdateState::UpdateAvailable;
        EXPECT_EQ(updateAvailable(instance), banner);
        EXPECT_EQ(canvas.at(5, 64), banner ? (c.hovered ? 0xFF181D26u : 0xFF0E1219u) : kEditorBackground);
        EXPECT_EQ(canvas.at(5, 51), banner ? 0xFFEAB308u : kEditorBackground);
        EXPECT_EQ(canvas.at(755, 77), banner ? 0xFFEAB308u : kEditorBackground);
        EXPECT_EQ(canvas.at(5, 79), kEditorBackground);
        destroyUpdateClient(instance);
    }
}

TEST_F(Status, NoClientDrawsTheNeutralBadge) {
    PluginInstance instance;  // no update client
    Canvas canvas(760, 90, 1.f, kEditorBackground);
    paintUpdateStatus(instance, canvas.g, false);
    // Without a client the badge must look the same as for a client that has no verdict yet.
    EXPECT_EQ(canvas.at(680, 35), badgeLookFor(UpdateState::NoVerdict, false).fill);
    EXPECT_FALSE(updateAvailable(instance));
    runUpdateCommandFromEditor(instance, nullptr);  // nothing to run
}

class Pictures : public UpdateWine {};

TEST_F(Pictures, BadgeBannerAndPanel) {
    const char* stateNames[] = {"noverdict", "uptodate", "available", "failed"};
    for (float scale : {1.0f, 1.5f}) {
        const std::string suffix = scale == 1.0f ? "-1.0" : "-1.5";
        // The editor's header strip with the badge (and the banner when available).
        for (int s = 0; s < 4; ++s) {
            for (bool hovered : {false, true}) {
                PluginInstance instance;
                createUpdateClient(instance);
                // The cast relies on stateNames being in the order of the enum's values; a new or
                // moved state needs the same change in both.
                instance.updateClient->state = UpdateState(s);
                instance.updateClient->info.latestVersion = "3.0.1";
                Canvas canvas(scaledPixels(scale, 760), scaledPixels(scale, 90), scale, kEditorBackground);
                paintUpdateStatus(instance, canvas.g, hovered);
                canvas.save(std::string("status-") + stateNames[s] + (hovered ? "-hover" : "") + suffix);
                destroyUpdateClient(instance);
            }
        }
        // Banner with an empty version text.
        {
            // The canvas size and the world scale grow together, so the strip always shows the
            // full 760 by 90 logical units.
            Canvas canvas(scaledPixels(scale, 760), scaledPixels(scale, 90), scale, kEditorBackground);
            drawUpdateBanner(canvas.g, "", false);
            canvas.save("banner-latest" + suffix);
        }
        // The panel in both states.
        struct PanelCase {
            const char* name;
            UpdateState state;
            ReleaseInfo info;
            int hovered;
        };
        const std::string longNotes =
            "Faster meters; lower CPU at 96 kHz; the sidechain filter no longer clicks when switched while "
            "audio plays; typed entry accepts a decimal comma. Also: a much longer line of notes that has to wrap "
            "over several lines and must finally be clipped by the notes box because it goes on and on and on "
            "past the bottom edge of the box where nothing may be drawn at all. Fixed: the panel now opens centred "
            "on the editor; the meters no longer freeze after the host changes its block size; the factory "
            "programs load with their saved mix; the crash vault keeps the last good state after a host crash.";
        const PanelCase panels[] = {
            {"panel-uptodate", UpdateState::UpToDate, facts(), -1},
            {"panel-available", UpdateState::UpdateAvailable, facts("3.0.1", 20261130, "Faster meters; lower CPU"), 0},
            {"panel-available-longnotes", UpdateState::UpdateAvailable, facts("3.1.0", 20270101, longNotes.c_str()), 3},
        };
        for (const PanelCase& p : panels) {
            // Painting needs only this record, not a window. The hovered value selects the
            // highlighted element, with -1 for none, as in the mouse test.
            UpdatePanelRecord record;
            record.info = p.info;
            record.state = p.state;
            record.scale = scale;
            record.hovered = p.hovered;
            const int w = scaledPixels(scale, 500), h = scaledPixels(scale, 326);
            // The magenta fill is not a panel colour at the probed corner, so finding it there
            // would mean that the painting stopped short of the edge.
            Canvas canvas(w, h, 1.f, 0xFFFF00FFu);
            paintUpdatePanel(canvas.dc, w, h, record);
            // Every pixel painted; the header dot carries the status colour.
            EXPECT_NE(canvas.at(w - 2, h - 2), 0xFFFF00FFu);
            EXPECT_EQ(canvas.at(int(23 * scale), int(22 * scale)), panelStatusColour(p.state)) << p.name;
            canvas.save(std::string(p.name) + suffix);
        }
    }
}

}  // namespace
