// Shared by the editor's Wine tests: a throw-away APPDATA, the files the plug-in writes
// there, a fixture with the editor open in a host window, and leak counters.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/editor-picture/editor_harness.h"

// APPDATA of this test process (set before any plug-in is loaded).
std::wstring testAppData();
std::string readFileBytes(const std::wstring& path);
bool fileExists(const std::wstring& path);
std::wstring sessionFilePath();
std::wstring crashLogPath();
// Removes the session file and the crash log.
void clearPluginFiles();

// audioMaster calls of one opcode.
std::vector<HostCall> callsWithOpcode(const LoadedPlugin& plugin, int32_t opcode);

// How many more GDI objects this process could still create (exact, fast under Wine).
size_t gdiHeadroom();
// Bytes allocated in all the process's heaps.
size_t heapBytesInUse();

// The editor of the built plug-in (or of `dll`) open in a visible host window.
class EditorFixture : public ::testing::Test {
protected:
    EditorHarness h;
    void openWith(const std::string& dll, int frameWidth = 1000, int frameHeight = 900, bool childParent = false);
    void SetUp() override;
    void TearDown() override;
    float param(int index) { return getParameter(*h.plugin, index); }
    EditorFrame frame() { return captureEditorFrame(h.editor); }
};
