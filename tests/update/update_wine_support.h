// Shared pieces of the update client's Wine tests: files and environment of the session the
// driver (run_update_wine_tests.py) prepared, the recorded shell, the common fixture. Each
// *_test.cpp file holds one or two fixtures; the driver runs them group by group.
#pragma once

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

using namespace FenrowUpdate;

namespace UpdateWineTest {

// ---- Files and environment ------------------------------------------------------------

inline std::string env(const char* name) {
    // An unset variable gives 0. A value that does not fit gives the size it would need, which is
    // not below the buffer size. Both end as an empty string, so a value can have at most 2047
    // characters and is never returned cut.
    char value[2048];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

// True for folders as well as files.
inline bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A file that cannot be opened reads as empty, so callers that must tell the two apart use
// exists(). Binary mode keeps CR bytes and lets updater images be compared byte for byte.
inline std::string readFile(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

inline void makeFolders(const std::string& path) {
    // Starts at 3 to skip the drive part. For C:\a\b it creates C:\a at index 4 and C:\a\b at the
    // end. A folder that already exists just makes the call fail, which is ignored.
    for (size_t i = 3; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '\\') CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
}

// Replaces the whole file, so writing an empty string is how logs are reset. The assertion leaves
// only this helper; the calling test goes on with the failure recorded.
inline void writeFile(const std::string& path, const std::string& bytes) {
    const size_t cut = path.find_last_of('\\');
    if (cut != std::string::npos) makeFolders(path.substr(0, cut));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline void removeAny(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return;
    // Folders need their own call, because a test may create a folder under the updater's file
    // name. Only an empty folder can be removed this way.
    if (a & FILE_ATTRIBUTE_DIRECTORY)
        RemoveDirectoryA(path.c_str());
    else
        DeleteFileA(path.c_str());
}

// The same for UTF-16 paths (folders and files whose names the ANSI code page cannot hold).
inline void makeFoldersWide(const std::wstring& path) {
    for (size_t i = 3; i <= path.size(); ++i)
        if (i == path.size() || path[i] == L'\\') CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
}

inline void writeFileWide(const std::wstring& path, const std::string& bytes) {
    const size_t cut = path.find_last_of(L'\\');
    if (cut != std::wstring::npos) makeFoldersWide(path.substr(0, cut));
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size());
    CloseHandle(file);
}

inline bool existsWide(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Accepts both line endings and drops blank lines: "a\r\n\r\nb" gives "a" and "b". A last line
// without a line end counts too, so a line still being written can be seen in part.
inline std::vector<std::string> lines(const std::string& text) {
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
inline std::vector<std::string> waitForLines(const std::string& path, size_t count, DWORD timeoutMs = 15000) {
    // The file is read before the time is checked, so it is read at least once. On time-out the
    // lines found so far are returned, and the caller must check their number.
    const ULONGLONG until = GetTickCount64() + timeoutMs;
    for (;;) {
        std::vector<std::string> got = lines(readFile(path));
        if (got.size() >= count || GetTickCount64() > until) return got;
        Sleep(50);
    }
}

inline std::string suite() { return SuiteSettings::suiteFolder(); }
inline std::string http() { return env("FENROW_TEST_HTTP"); }
inline std::string serveDir() { return env("FENROW_TEST_SERVE_DIR"); }
inline std::string work() { return env("FENROW_TEST_WORK"); }
inline std::string updaterVariant(const char* name) { return env("FENROW_TEST_UPDATERS") + "\\updater-" + name + ".exe"; }
inline std::string updaterLog() { return env("FENROW_UPDATER_LOG"); }
inline std::string shellLog() { return env("FENROW_SHELL_LOG"); }
inline bool driveDMapped() { return env("FENROW_TEST_DRIVE_D") == "1"; }

// Takes a path with URL slashes below the server's folder. What is stored as m/x is then requested
// as /files/m/x.
inline void serve(const std::string& relative, const std::string& bytes) {
    std::string path = serveDir() + "\\";
    for (char c : relative) path.push_back(c == '/' ? '\\' : c);
    writeFile(path, bytes);
}

inline std::vector<std::string> requests() { return lines(readFile(env("FENROW_TEST_REQUEST_LOG"))); }

// Developer mode for the settings written by writeSettings (reset by the fixture).
inline bool gDeveloperMode = false;
// Rewrites the whole file. The default host points at a closed port, so a check cannot reach a
// real server. The extra lines continue the [Updates] section and therefore have to come before
// the other sections.
inline void writeSettings(const std::string& updatesExtra, const std::string& otherSections = "") {
    writeFile(suite() + "\\settings.ini", "[Updates]\r\nRawHost=" + env("FENROW_TEST_CLOSED_HOST") + "\r\n" +
                                              updatesExtra + otherSections +
                                              (gDeveloperMode ? "[Developer]\r\nEnabled=1\r\n" : ""));
}

// The build is inserted without quotes so that it is a JSON number. Notes are not escaped, so they
// must not hold quotes or backslashes.
inline std::string manifest(const char* version, const char* build, const char* notes) {
    return std::string("{\n  \"FenrowDesigner\": {\n    \"version\": \"") + version + "\",\n    \"build\": " + build +
           ",\n    \"notes\": \"" + notes + "\"\n  }\n}\n";
}

inline std::string copyUpdater(const char* variant, const std::string& destination) {
    const size_t cut = destination.find_last_of('\\');
    makeFolders(destination.substr(0, cut));
    // FALSE lets the copy replace an updater that an earlier step left there.
    EXPECT_TRUE(CopyFileA(updaterVariant(variant).c_str(), destination.c_str(), FALSE)) << destination;
    return destination;
}

inline std::string thisExecutable() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

inline const char* const kVstPluginsUpdater = "C:\\Program Files\\VstPlugins\\FenrowUpdater.exe";
inline const char* const kVst3Updater = "C:\\Program Files\\Common Files\\VST3\\FenrowUpdater.exe";
inline const char* const kScratch = "d:\\WendlowScratch";

// ---- The shell, recorded and passed on -------------------------------------------------

struct ShellCall {
    std::string verb, file, parameters;  // UTF-8
    // Stays false when elevation was refused, since the real shell is not called then.
    bool ok;
};
inline std::vector<ShellCall> gShellCalls;
inline bool gRefuseElevation = false;
// Runs just before the real shell call (a test may rename folders at the moment of start).
inline std::function<void(const ShellCall&)> gBeforeShell;

inline std::string utf8(const wchar_t* wide) {
    if (!wide || !*wide) return {};
    // With length -1 the count includes the terminator: "runas" gives 6 and a string of 5. The
    // second call writes all 6 bytes, the last one over the string's own terminator.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(size_t(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, &text[0], n, nullptr, nullptr);
    return text;
}

inline std::wstring utf16Of(const std::string& text) {
    if (text.empty()) return {};
    // The length is passed explicitly here, so the count has no terminator and no character is
    // taken off.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &wide[0], n);
    return wide;
}

// Stands in for the shell call of the update client. A refused "runas" gets the error Windows
// reports when the user cancels, and neither the hook nor the real shell runs. Every other call is
// passed on, and each call is recorded afterwards with its result.
inline BOOL WINAPI recordingShell(SHELLEXECUTEINFOW* info) {
    ShellCall call{utf8(info->lpVerb), utf8(info->lpFile), utf8(info->lpParameters), false};
    if (gRefuseElevation && call.verb == "runas") {
        SetLastError(ERROR_CANCELLED);  // the user said no
    } else {
        if (gBeforeShell) gBeforeShell(call);
        call.ok = ShellExecuteExW(info) != FALSE;
    }
    gShellCalls.push_back(call);
    return call.ok;
}

// ---- Fixture ---------------------------------------------------------------------------

class UpdateWine : public testing::Test {
protected:
    // Gives each test the same starting point. The developer flag is reset before the settings are
    // written, because writeSettings reads it. The recorder goes in last, after the old calls are
    // cleared. A failed assertion here keeps the test body from running.
    void SetUp() override {
        ASSERT_FALSE(http().empty()) << "run through run_update_wine_tests.py";
        ASSERT_FALSE(suite().empty());
        makeFolders(suite());
        for (const char* name : {"settings.ini", "release_url.txt", "FenrowUpdater.exe"}) removeAny(suite() + "\\" + name);
        gDeveloperMode = false;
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
        gShellCalls.clear();
        gRefuseElevation = false;
        gBeforeShell = nullptr;
        setUpdateShellExecute(&recordingShell);
    }
    void TearDown() override {
        // Null takes the recorder out again, so calls made after the test are not recorded.
        setUpdateShellExecute(nullptr);
        gBeforeShell = nullptr;
    }
};

// The caller owns the client. Build facts come from the running module; a given path replaces only
// the module path, which lets a test pretend the plugin sits in another folder.
inline FenrowUpdateClient* newClient(const std::string& modulePath = "") {
    auto* client = new FenrowUpdateClient();
    discoverInstalledBuild(*client);
    if (!modulePath.empty()) client->info.modulePath = modulePath;
    return client;
}

inline void check(FenrowUpdateClient& client) {
    // The host is read from the settings at each call, so a test can rewrite settings.ini between
    // two checks.
    checkForUpdate(&client, client.info.productName, client.info.installedBuild,
                   SuiteSettings::updateAddress(kAddressRawHost), kDefaultManifestPath);
}

// Release facts as the client holds them after a check.
inline ReleaseInfo facts(const char* latestVersion = "", uint32_t latestBuild = 0, const char* notes = "") {
    ReleaseInfo info;
    info.productName = "FenrowDesigner";
    info.installedVersion = "3.0.0";
    info.installedBuild = 20261121;
    info.latestVersion = latestVersion;
    info.latestBuild = latestBuild;
    info.latestNotes = notes;
    return info;
}

inline float expectedScale() { return env("FENROW_TEST_DPI") == "144" ? 1.5f : 1.0f; }

// GDI+ for the whole run; DPI awareness when the driver set a DPI.
struct GdiplusSession : testing::Environment {
    // Filled at startup and needed for the matching shutdown. Awareness is set before GDI+ starts
    // and before any window exists.
    ULONG_PTR token = 0;
    void SetUp() override {
        // Hosts are DPI aware; an unaware process is always told 96 dpi.
        if (!env("FENROW_TEST_DPI").empty()) SetProcessDPIAware();
        Gdiplus::GdiplusStartupInput input;
        Gdiplus::GdiplusStartup(&token, &input, nullptr);
    }
    void TearDown() override { Gdiplus::GdiplusShutdown(token); }
};
// Being an inline variable, it is one object however many test files include this header, so the
// session is registered once. gtest takes ownership and deletes it.
inline testing::Environment* const gGdiplus = testing::AddGlobalTestEnvironment(new GdiplusSession);

}  // namespace UpdateWineTest
