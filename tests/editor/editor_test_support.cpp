/*
 * Gives the editor's window tests a private APPDATA, access to the files written there, leak
 * counters and the fixture that opens the editor. A global environment redirects APPDATA before
 * the first test loads a plug-in. Each fixture then starts without old session or log files, opens
 * the editor in a host frame and takes everything down in reverse.
 */
#include "tests/editor/editor_test_support.h"

#include <cstdio>
#include <cstdlib>

#include "tests/host/test_host.h"

namespace {

// Converts char by char without a code page, so the text must be plain ASCII.
std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Runs before any test: the plug-in reads APPDATA when it builds its paths.
struct AppDataEnvironment : ::testing::Environment {
    void SetUp() override {
        const std::wstring folder = testAppData();
        CreateDirectoryW(folder.c_str(), nullptr);
        SetEnvironmentVariableW(L"APPDATA", folder.c_str());
        // The C runtime keeps its own copy of the environment; setting both makes either way of
        // reading APPDATA agree.
        _wputenv_s(L"APPDATA", folder.c_str());
        clearPluginFiles();
    }
    void TearDown() override {
        clearPluginFiles();
        const std::wstring root = testAppData();
        // RemoveDirectoryW takes only empty folders, hence the files first, then the deepest
        // folders, and the root (L"") last.
        for (const wchar_t* folder : {L"\\FenrowAudio\\CrashVault", L"\\FenrowAudio\\CrashReports", L"\\FenrowAudio", L""})
            RemoveDirectoryW((root + folder).c_str());
    }
};
// The variable exists only so that its initialiser registers the environment before main runs;
// googletest owns and deletes the object.
const auto* const kAppDataEnvironment = ::testing::AddGlobalTestEnvironment(new AppDataEnvironment);

}  // namespace

// One folder per test process: the two editor test runs may go side by side.
std::wstring testAppData() {
    return widen(nativePath(FENROW_EDITOR_TEST_DIR)) + L"\\appdata-" + std::to_wstring(GetCurrentProcessId());
}

// A file that cannot be opened reads as empty, so use fileExists to tell the two apart.
std::string readFileBytes(const std::wstring& path) {
    std::string bytes;
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f) return bytes;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    fclose(f);
    return bytes;
}

bool fileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring sessionFilePath() { return testAppData() + L"\\FenrowAudio\\CrashVault\\FenrowDesigner_session.chnk"; }
std::wstring crashLogPath() { return testAppData() + L"\\FenrowAudio\\CrashReports\\host_shield_log.txt"; }

void clearPluginFiles() {
    DeleteFileW(sessionFilePath().c_str());
    DeleteFileW(crashLogPath().c_str());
}

std::vector<HostCall> callsWithOpcode(const LoadedPlugin& plugin, int32_t opcode) {
    std::vector<HostCall> selected;
    for (const HostCall& c : recordedCalls(plugin))
        if (c.opcode == opcode) selected.push_back(c);
    return selected;
}

// Creates pens until GDI refuses, then deletes them all; leaked objects lower the next count by as
// many.
size_t gdiHeadroom() {
    std::vector<HGDIOBJ> objects;
    objects.reserve(70000);
    while (objects.size() < 200000) {
        HPEN pen = CreatePen(PS_SOLID, 1, RGB(objects.size() & 0xFF, 0, 0));
        if (!pen) break;
        objects.push_back(pen);
    }
    for (HGDIOBJ o : objects) DeleteObject(o);
    return objects.size();
}

size_t heapBytesInUse() {
    HANDLE heaps[256];
    const DWORD count = GetProcessHeaps(256, heaps);
    size_t busy = 0;
    for (DWORD i = 0; i < count && i < 256; ++i) {
        if (!HeapLock(heaps[i])) continue;
        // A zeroed entry starts the walk at the heap's first block; the lock keeps other threads
        // from changing the heap meanwhile.
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += entry.cbData;
        HeapUnlock(heaps[i]);
    }
    return busy;
}

void EditorFixture::openWith(const std::string& dll, int frameWidth, int frameHeight, bool childParent) {
    std::string error;
    ASSERT_TRUE(loadEditorPlugin(h, dll, error)) << error;
    startPlugin(*h.plugin, 44100.f, 256);
    ASSERT_TRUE(createHostFrame(h, frameWidth, frameHeight, childParent));
    ASSERT_TRUE(openEditor(h));
    // Last, so tests see only the host calls they cause themselves.
    clearRecordedCalls(*h.plugin);
}

void EditorFixture::SetUp() {
    clearPluginFiles();
    openWith(pluginUnderTest());
}

void EditorFixture::TearDown() {
    // A test may have closed the plug-in already, and its editor with it.
    if (h.plugin && !h.plugin->closed) closeEditor(h);
    if (h.plugin) unloadPlugin(*h.plugin);
    h.plugin.reset();
    destroyHostFrame(h);
}
