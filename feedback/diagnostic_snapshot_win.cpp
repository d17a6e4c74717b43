// Screenshot of the editor's last composed frame and the host-shield log tail.
// UI thread, inside the FEEDBACK action.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "feedback/feedback_reporter_win.h"
#include "update/suite_settings.h"

bool captureBackBufferToBmp(HBITMAP dib, HDC dc, const std::string& path) {
    if (!dib || !dc) return false;
    BITMAP bm{};
    if (GetObjectW(dib, sizeof bm, &bm) == 0) return false;
    const int width = bm.bmWidth;
    const int height = std::abs(bm.bmHeight);
    if (width <= 0 || height <= 0) return false;

    // Copy through a bitmap of our own: the frame's DIB stays selected in the editor's DC,
    // and GetDIBits wants a bitmap that no DC holds.
    HDC copyDc = CreateCompatibleDC(dc);
    HBITMAP copy = copyDc ? CreateCompatibleBitmap(dc, width, height) : nullptr;
    if (!copyDc || !copy) {
        if (copy) DeleteObject(copy);
        if (copyDc) DeleteDC(copyDc);
        return false;
    }
    HGDIOBJ previous = SelectObject(copyDc, copy);
    BitBlt(copyDc, 0, 0, width, height, dc, 0, 0, SRCCOPY);
    SelectObject(copyDc, previous);

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // positive: bottom row first, as the file stores it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    info.bmiHeader.biSizeImage = static_cast<DWORD>(height) * bmpStride(width);
    std::vector<uint8_t> image(info.bmiHeader.biSizeImage, 0);
    const int rows = GetDIBits(copyDc, copy, 0, static_cast<UINT>(height), image.data(), &info,
                               DIB_RGB_COLORS);
    DeleteObject(copy);
    DeleteDC(copyDc);
    if (rows <= 0) return false;

    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const auto headers = bmpHeaders(width, height);
    std::fwrite(headers.data(), 1, headers.size(), file);
    std::fwrite(image.data(), 1, image.size(), file);
    std::fclose(file);
    return true;
}

std::string readShieldLogTail() {
    const std::string suite = SuiteSettings::suiteFolder();
    if (suite.empty()) return kShieldLogTailNoFolder;
    const std::string logPath = suite + "\\CrashReports\\host_shield_log.txt";
    FILE* file = std::fopen(logPath.c_str(), "rb");
    if (!file) return kShieldLogTailNoFaults;
    if (_fseeki64(file, 0, SEEK_END) != 0) {
        std::fclose(file);
        return kShieldLogTailNoFaults;
    }
    const long long size = _ftelli64(file);
    if (size <= 0) {
        std::fclose(file);
        return kShieldLogTailNoFaults;
    }
    const long long n = size < static_cast<long long>(kShieldLogTailMaxBytes)
                            ? size
                            : static_cast<long long>(kShieldLogTailMaxBytes);
    std::string tail(static_cast<std::size_t>(n), '\0');
    std::size_t got = 0;
    if (_fseeki64(file, size - n, SEEK_SET) == 0) got = std::fread(&tail[0], 1, tail.size(), file);
    std::fclose(file);
    tail.resize(got);  // a log that shrank meanwhile gives what was there
    return tail;
}
