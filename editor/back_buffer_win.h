// Off-screen drawing surfaces shared by the editor and the update panel.
#pragma once

#include <windows.h>

#include <cstdint>

// An off-screen 32-bit top-down DIB selected into its own memory DC.
struct BackBuffer {
    HDC dc = nullptr;
    HBITMAP dib = nullptr;
    HGDIOBJ previousBitmap = nullptr;  // selected back on release
    void* pixels = nullptr;            // BGRA rows, top row first
    int32_t width = 0;
    int32_t height = 0;
};

// Creates the buffer against target (the DC it will be copied to). False when GDI refuses.
bool createBackBuffer(BackBuffer& buffer, HDC target, int32_t width, int32_t height);
// Releasing an empty buffer does nothing.
void releaseBackBuffer(BackBuffer& buffer);
