// Hosts the editor of a loaded plug-in in a real window, sends it mouse and key input,
// and reads back its composed frame. Shared by the editor's Wine tests and the picture
// tool. Windows only; everything runs on the calling thread, which owns the windows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vsthost/loaded_plugin.h"

struct EditorHarness {
    LoadedPluginPtr plugin;
    HWND frame = nullptr;   // the host's top-level window
    HWND parent = nullptr;  // the window handed to effEditOpen (frame or a child of it)
    HWND editor = nullptr;  // the plug-in's editor window, found under parent
};

// Loads the plug-in (path) with the recording host; false and a reason in error.
bool loadEditorPlugin(EditorHarness& harness, const std::string& path, std::string& error);

// A visible top-level host window with a client area of clientWidth x clientHeight. With
// childParent the editor's parent is a child window filling that client area.
bool createHostFrame(EditorHarness& harness, int clientWidth, int clientHeight, bool childParent);
void destroyHostFrame(EditorHarness& harness);

// effEditOpen on the parent; finds the editor window. False when none appeared.
bool openEditor(EditorHarness& harness);
void closeEditor(EditorHarness& harness);  // effEditClose
HWND findEditorWindow(HWND parent);

// Runs the message loop for about ms milliseconds (timers fire, paints happen).
void pumpMessages(int ms);
// Dispatches what is queued right now.
void drainMessages();

// Logical editor units -> client pixels of the editor window, from its client width.
POINT clientPointFor(HWND editor, float logicalX, float logicalY);
void sendMouseMove(HWND editor, float x, float y, WPARAM keys = 0);
void sendLeftDown(HWND editor, float x, float y);
void sendLeftUp(HWND editor, float x, float y);
void sendClick(HWND editor, float x, float y);
void sendDoubleClick(HWND editor, float x, float y);
void sendWheel(HWND editor, float x, float y, int delta);
// WM_KEYDOWN; answers the window procedure's result (0 when handled).
LRESULT sendKeyDown(HWND editor, UINT virtualKey);
// Presses or releases Shift in this thread's keyboard state (what GetKeyState reads).
void setShiftState(bool down);

// The editor's composed frame as BGRA pixels (WM_PRINTCLIENT into a DIB).
struct EditorFrame {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB as stored by a 32-bit DIB
    uint32_t at(int x, int y) const;
    // The pixel under a logical point of the 760 x 740 canvas.
    uint32_t atLogical(float x, float y) const;
};
EditorFrame captureEditorFrame(HWND editor);

// Writes a frame as PNG (through the GDI+ encoder). False when it could not be written.
bool saveFramePng(const EditorFrame& frame, const std::wstring& path);

// Colour helpers for pixel checks (alpha ignored).
inline int redOf(uint32_t c) { return static_cast<int>((c >> 16) & 0xFF); }
inline int greenOf(uint32_t c) { return static_cast<int>((c >> 8) & 0xFF); }
inline int blueOf(uint32_t c) { return static_cast<int>(c & 0xFF); }
// Largest per-channel difference.
int colourDistance(uint32_t a, uint32_t b);
