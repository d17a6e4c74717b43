// Screenshot of the editor's last composed frame and the host-shield log tail.
// UI thread, inside the FEEDBACK action.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "feedback/feedback_files_win.h"
#include "feedback/feedback_reporter_win.h"
#include "update/suite_settings.h"

// The bitmap supplies only the dimensions; the pixels are read through the DC, so dib must be the
// bitmap selected in dc. Returns false if a handle is null, the size is unusable, a GDI object
// cannot be made, no rows come back or the file cannot be written.
bool captureBackBufferToBmp(HBITMAP dib, HDC dc, const std::wstring& path) {
    if (!dib || !dc) return false;
    BITMAP bm{};
    if (GetObjectW(dib, sizeof bm, &bm) == 0) return false;
    const int width = bm.bmWidth;
    const int height = std::abs(bm.bmHeight);
    if (width <= 0 || height <= 0) return false;

    // Copy through a bitmap of our own: the frame's DIB stays selected in the editor's DC,
    // and GetDIBits wants a bitmap that no DC holds.
    HDC copyDc = CreateCompatibleDC(dc);
    // Made from dc, not copyDc: a new memory DC holds a monochrome bitmap, and a bitmap compatible
    // with it would lose the colours.
    HBITMAP copy = copyDc ? CreateCompatibleBitmap(dc, width, height) : nullptr;
    if (!copyDc || !copy) {
        if (copy) DeleteObject(copy);
        if (copyDc) DeleteDC(copyDc);
        return false;
    }
    HGDIOBJ previous = SelectObject(copyDc, copy);
    BitBlt(copyDc, 0, 0, width, height, dc, 0, 0, SRCCOPY);
    // Frees the copy for GetDIBits, and lets DeleteObject succeed later.
    SelectObject(copyDc, previous);

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // positive: bottom row first, as the file stores it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    // GetDIBits pads each row to a multiple of 4 bytes: 5 pixels of 24 bits take 16 bytes, not 15.
    // The buffer must be sized with that padding or the rows would overrun it.
    info.bmiHeader.biSizeImage = static_cast<DWORD>(height) * bmpStride(width);
    std::vector<uint8_t> image(info.bmiHeader.biSizeImage, 0);
    const int rows = GetDIBits(copyDc, copy, 0, static_cast<UINT>(height), image.data(), &info,
                               DIB_RGB_COLORS);
    DeleteObject(copy);
    DeleteDC(copyDc);
    // Tested only after the cleanup, so a failed read leaks neither the bitmap nor the DC.
    if (rows <= 0) return false;

    const auto headers = bmpHeaders(width, height);
    std::string bytes(reinterpret_cast<const char*>(headers.data()), headers.size());
    bytes.append(reinterpret_cast<const char*>(image.data()), image.size());
    return FeedbackFiles::replaceFile(path, bytes);
}

bool captureBackBufferToBmp(HBITMAP dib, HDC dc, const std::string& path) {
    // A length of -1 makes the count include the closing null: "a.bmp" gives 6 units, and the
    // resize below cuts the string back to 5.
    const int units = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    if (units <= 0) return false;
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], units);
    wide.resize(static_cast<std::size_t>(units - 1));
    return captureBackBufferToBmp(dib, dc, wide);
}

std::string readShieldLogTail() {
    const std::wstring suite = SuiteSettings::suiteFolderWide();
    if (suite.empty()) return kShieldLogTailNoFolder;
    // Sharing read, write and delete lets the log be opened while another handle is writing to it,
    // and does not stop others from writing or deleting it meanwhile.
    HANDLE file = FeedbackFiles::openPlainFile(suite + L"\\CrashReports\\host_shield_log.txt", GENERIC_READ,
                                               OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (file == INVALID_HANDLE_VALUE) return kShieldLogTailNoFaults;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart <= 0) {
        CloseHandle(file);
        return kShieldLogTailNoFaults;
    }
    const long long n = size.QuadPart < static_cast<long long>(kShieldLogTailMaxBytes)
                            ? size.QuadPart
                            : static_cast<long long>(kShieldLogTailMaxBytes);
    std::string tail(static_cast<std::size_t>(n), '\0');
    std::size_t got = 0;
    LARGE_INTEGER start{};
    // Starts n bytes before the end. With 1000 bytes and a limit of 300 that is offset 700, which
    // may fall in the middle of a line.
    start.QuadPart = size.QuadPart - n;
    if (SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
        // ReadFile may deliver less than asked, so reading goes on until the tail is full, an
        // error occurs or the file ends. A failed seek skips the loop and gives an empty string.
        while (got < tail.size()) {
            DWORD read = 0;
            if (!ReadFile(file, &tail[got], static_cast<DWORD>(tail.size() - got), &read, nullptr) || read == 0) break;
            got += read;
        }
    }
    CloseHandle(file);
    tail.resize(got);  // a log that shrank meanwhile gives what was there
    return tail;
}
