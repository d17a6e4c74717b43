/*
 * Makes and frees the off-screen surface. Creation first releases what the buffer held and fills
 * the struct only once both the bitmap and its DC exist, so a refused size or a GDI failure leaves
 * it empty.
 */
#include "editor/back_buffer_win.h"

bool createBackBuffer(BackBuffer& buffer, HDC target, int32_t width, int32_t height) {
    releaseBackBuffer(buffer);
    if (width < 1 || height < 1) return false;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    HBITMAP dib = CreateDIBSection(target, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (!dib) return false;
    HDC dc = CreateCompatibleDC(target);
    if (!dc) {
        DeleteObject(dib);
        return false;
    }
    buffer.dc = dc;
    buffer.dib = dib;
    buffer.pixels = pixels;
    buffer.previousBitmap = SelectObject(dc, dib);
    buffer.width = width;
    buffer.height = height;
    return true;
}

void releaseBackBuffer(BackBuffer& buffer) {
    if (buffer.dc) {
        // GDI does not delete a bitmap that is still selected into a DC, so the DC's first bitmap
        // goes back in before the DIB is deleted.
        if (buffer.previousBitmap) SelectObject(buffer.dc, buffer.previousBitmap);
        DeleteDC(buffer.dc);
    }
    if (buffer.dib) DeleteObject(buffer.dib);
    buffer = BackBuffer{};
}
