// Helpers of the Windows feedback tests: a painted frame buffer like the editor's, file
// reading, the requests the local servers recorded, and the message-box answerer.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "feedback/feedback_rules.h"
#include "tests/wine/app_data_redirect_win.h"

namespace fbtest {

// An unset variable and an empty one both come back as "", which recordedRequests and
// clearRequests take to mean that there is no folder to look at.
inline std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// False means the file could not be opened, and bytes then keeps its old content. Otherwise the
// old content is replaced, with line ends left as they are on disk because of the binary mode.
inline bool readFile(const std::string& path, std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bytes.clear();
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
    return true;
}

// A missing file and an empty one look the same here; use exists or readFile where the difference
// matters.
inline std::string fileBytes(const std::string& path) {
    std::string bytes;
    readFile(path, bytes);
    return bytes;
}

// A w x h, 32-bit, top-down (first row first) RGB bitmap for CreateDIBSection.
inline BITMAPINFO topDownRgb32(int w, int h) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    // The negative height is what puts the top row first in memory. With a positive one, row 0 of
    // the buffer would be the bottom line and the pictures would come out upside down.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    // At 4 bytes a pixel the rows need no padding, so the stride is exactly w * 4, which set,
    // expectedBmp and savePicture rely on.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// True for folders as well as for files.
inline bool exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline void writeFileBytes(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// What a text-mode write of `text` leaves on disk.
inline std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        // "a\nb" becomes "a\r\nb". A '\r' already in the text stays, so "\r\n" turns into
        // "\r\r\n", just as a text-mode write would do.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Empties the folder depth first, since RemoveDirectoryA refuses one that still has entries. The
// path may also name a single file: the search then finds nothing and the last call deletes it.
inline void removeTree(const std::string& path) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((path + "\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = data.cFileName;
            // Without this skip the recursion would enter the same folder again through "." and
            // climb into the parent through "..".
            if (name == "." || name == "..") continue;
            const std::string child = path + "\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                removeTree(child);
            } else {
                // DeleteFileA refuses read-only files, so the attributes are reset first.
                SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(child.c_str());
            }
        } while (FindNextFileA(find, &data));
        // The search handle has to be closed before RemoveDirectoryA, because an open search keeps
        // the folder in use.
        FindClose(find);
    }
    RemoveDirectoryA(path.c_str());
    DeleteFileA(path.c_str());
}

// Returns bare names without the folder, leaves subfolders out, and gives an empty list when
// nothing matches.
inline std::vector<std::string> listFiles(const std::string& folder, const char* pattern = "*") {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((folder + "\\" + pattern).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = data.cFileName;
        if (name != "." && name != ".." && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(name);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    // The order in which FindNextFileA reports names depends on the file system; sorting gives
    // recordedRequests a stable order by file name.
    std::sort(names.begin(), names.end());
    return names;
}

// A 32-bit top-down DIB selected into a memory DC: the editor's frame buffer layout.
struct TestFrame {
    HDC dc = nullptr;
    HBITMAP dib = nullptr;
    // The bitmap the DC was created with, kept so that the destructor can select it back.
    HGDIOBJ previous = nullptr;
    // Points into the memory of dib, so it is valid only as long as that bitmap exists.
    uint8_t* bits = nullptr;
    int width = 0, height = 0;

    TestFrame(int w, int h) : width(w), height(h) {
        // The screen DC serves only as a model and is released at once. The DIB stays selected in
        // dc, so GDI drawing and direct writes through bits reach the same pixels.
        HDC screen = GetDC(nullptr);
        BITMAPINFO info = topDownRgb32(w, h);
        void* pixels = nullptr;
        dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
        dc = CreateCompatibleDC(screen);
        ReleaseDC(nullptr, screen);
        bits = static_cast<uint8_t*>(pixels);
        previous = SelectObject(dc, dib);
    }
    ~TestFrame() {
        // The DIB must leave the DC before it is deleted: GDI does not delete a bitmap that is
        // still selected.
        SelectObject(dc, previous);
        DeleteObject(dib);
        DeleteDC(dc);
    }
    void set(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        // x and y must lie inside the frame, as nothing is checked here. In a frame 100 wide,
        // pixel (3, 2) starts at byte (2 * 100 + 3) * 4 = 812.
        uint8_t* p = bits + (static_cast<std::size_t>(y) * width + x) * 4;
        // A 32-bit BI_RGB pixel is stored blue first, the reverse of the parameter order.
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = 0xFF;
    }
    // A picture whose orientation and colours can be seen and checked: a dark body, a red
    // band at the top, a blue band at the bottom, a green square top-left, a yellow square
    // top-right, a grey ramp from left to right in the middle, and a caption near the top.
    void paintOrientationPicture() {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Later conditions overwrite earlier ones. With height 480 the red band covers
                // rows 0 to 47, the squares 48 to 127, the ramp 220 to 259 and the blue band 432
                // to 479.
                uint8_t r = 0x1C, g = 0x22, b = 0x2A;
                if (y < height / 10) r = 0xE0, g = 0x20, b = 0x20;
                if (y >= height - height / 10) r = 0x20, g = 0x40, b = 0xE0;
                if (y >= height / 10 && y < height / 10 + 80 && x < 80) r = 0x20, g = 0xD0, b = 0x40;
                if (y >= height / 10 && y < height / 10 + 80 && x >= width - 80) r = 0xF0, g = 0xE0, b = 0x20;
                if (y >= height / 2 - 20 && y < height / 2 + 20) {
                    // Runs from 0 at the left edge to 255 at the right: with width 101, x = 50
                    // gives 255 * 50 / 100 = 127. The width must be at least 2, or the divisor is
                    // zero.
                    const uint8_t v = static_cast<uint8_t>(255 * x / (width - 1));
                    r = g = b = v;
                }
                set(x, y, r, g, b);
            }
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 255));
        HFONT font = CreateFontW(28, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
        HGDIOBJ old = SelectObject(dc, font);
        const wchar_t caption[] = L"TOP: FENROW FEEDBACK FRAME";
        TextOutW(dc, 100, height / 10 + 20, caption, lstrlenW(caption));
        SelectObject(dc, old);
        DeleteObject(font);
        // GDI may batch its drawing; the flush makes sure the caption is in the pixels before
        // anyone reads bits directly.
        GdiFlush();
    }
    // The file a capture of this frame must produce.
    std::string expectedBmp() const {
        // Headers first, then the rows converted from the current pixels, so call this after the
        // last drawing into the frame.
        const auto headers = bmpHeaders(width, height);
        const std::vector<uint8_t> rows =
            bmpRowsFromTopDown32(bits, width, height, static_cast<std::size_t>(width) * 4);
        std::string file(reinterpret_cast<const char*>(headers.data()), headers.size());
        file.append(reinterpret_cast<const char*>(rows.data()), rows.size());
        return file;
    }
};

// One request a local server recorded: "METHOD PATH", header lines, empty line, body.
struct RecordedRequest {
    std::string method, path, body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Names are compared without regard to case and the first match wins. A header that is absent
    // gives "", the same as one with an empty value.
    std::string header(const std::string& name) const {
        for (const auto& h : headers)
            if (_stricmp(h.first.c_str(), name.c_str()) == 0) return h.second;
        return "";
    }
};

inline std::vector<RecordedRequest> recordedRequests(const std::string& folder) {
    std::vector<RecordedRequest> requests;
    // With an empty folder the search pattern would become "\*.req" and look in the root of the
    // current drive.
    if (folder.empty()) return requests;
    for (const std::string& name : listFiles(folder, "*.req")) {
        const std::string text = fileBytes(folder + "\\" + name);
        RecordedRequest r;
        // Only the first empty line separates head and body, so a body may contain empty lines
        // itself. Without one, the whole text is the head and the body stays empty.
        const std::size_t headEnd = text.find("\n\n");
        const std::string head = text.substr(0, headEnd);
        r.body = headEnd == std::string::npos ? "" : text.substr(headEnd + 2);
        std::size_t pos = 0;
        bool first = true;
        while (pos <= head.size()) {
            std::size_t eol = head.find('\n', pos);
            // The last head line has no '\n'. Setting eol to the end of head makes pos one past
            // the size, which ends the loop.
            if (eol == std::string::npos) eol = head.size();
            const std::string line = head.substr(pos, eol - pos);
            pos = eol + 1;
            if (first) {
                // "POST /a" gives the method "POST" and the path "/a"; without a space the whole
                // line is the method.
                const std::size_t space = line.find(' ');
                r.method = line.substr(0, space);
                r.path = space == std::string::npos ? "" : line.substr(space + 1);
                first = false;
            } else if (!line.empty()) {
                // The split is at the first colon, and the value starts after the colon and one
                // space: "X-A: b:c" gives "X-A" and "b:c".
                const std::size_t colon = line.find(':');
                r.headers.emplace_back(line.substr(0, colon),
                                       colon == std::string::npos ? "" : line.substr(colon + 2));
            }
        }
        requests.push_back(r);
    }
    return requests;
}

inline void clearRequests(const std::string& folder) {
    if (folder.empty()) return;
    for (const std::string& name : listFiles(folder, "*.req")) DeleteFileA((folder + "\\" + name).c_str());
}

// Waits (bounded) until `folder` holds at least `count` requests.
inline std::vector<RecordedRequest> waitForRequests(const std::string& folder, std::size_t count,
                                                    DWORD timeoutMs = 15000) {
    // On a time-out the requests found so far are returned, so the caller has to check the size.
    // There may also be more than count, since old files in the folder are included.
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    std::vector<RecordedRequest> requests = recordedRequests(folder);
    while (requests.size() < count && GetTickCount64() < end) {
        Sleep(50);
        requests = recordedRequests(folder);
    }
    return requests;
}

// Message boxes of this thread are answered shortly after they are shown (from a timer
// inside their modal loop, when their styles are final); their title, text, styles and
// owner are kept for the test.
struct BoxAnswerer {
    struct Seen {
        std::wstring title, text;
        LONG exStyle = 0;
        HWND owner = nullptr;
        bool hasYes = false, hasNo = false, hasIcon = false;
    };
    // Hook and timer callbacks carry no user pointer, so they find the object through this static.
    // That allows one BoxAnswerer at a time.
    static BoxAnswerer*& current() {
        static BoxAnswerer* instance = nullptr;
        return instance;
    }
    // The button id that is reported to each box as clicked, for example IDYES.
    int answer;
    std::string picturePath;  // when set, the first box is saved there as a BMP before it is answered
    std::vector<Seen> seen;
    HHOOK hook = nullptr;
    // The box that was activated but not yet answered. While it is set, further activations start
    // no second timer.
    HWND pending = nullptr;
    UINT_PTR timer = 0;

    explicit BoxAnswerer(int answerWith) : answer(answerWith) {
        current() = this;
        // The hook covers the constructing thread only, so create the object on the thread that
        // will show the boxes.
        hook = SetWindowsHookExW(WH_CBT, &BoxAnswerer::proc, nullptr, GetCurrentThreadId());
    }
    ~BoxAnswerer() {
        if (timer) KillTimer(nullptr, timer);
        UnhookWindowsHookEx(hook);
        current() = nullptr;
    }
    static LRESULT CALLBACK proc(int code, WPARAM wParam, LPARAM lParam) {
        BoxAnswerer* self = current();
        if (code == HCBT_ACTIVATE && self && !self->pending) {
            HWND box = reinterpret_cast<HWND>(wParam);
            wchar_t cls[64] = {};
            GetClassNameW(box, cls, 64);
            // This is the window class of standard dialogs, so other dialogs of that class are
            // answered too, not message boxes alone.
            if (lstrcmpW(cls, L"#32770") == 0) {
                self->pending = box;
                // A timer without a window is dispatched by whichever message loop the thread
                // runs, here the box's own modal loop. That lets onTimer run while the test is
                // blocked in the message-box call.
                self->timer = SetTimer(nullptr, 0, 30, &BoxAnswerer::onTimer);
            }
        }
        // The hook result is passed on, because a nonzero return for HCBT_ACTIVATE would stop the
        // box from being activated.
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }
    // The box as it shows on the screen (Xvfb), frame included.
    static void savePicture(HWND box, const std::string& path) {
        RECT r{};
        GetWindowRect(box, &r);
        const int w = r.right - r.left, h = r.bottom - r.top;
        if (w <= 0 || h <= 0) return;
        // Paints the box, its children and its frame at once, so the copy below does not catch a
        // half-drawn window.
        RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        BITMAPINFO info = topDownRgb32(w, h);
        void* bits = nullptr;
        HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(dc, dib);
        // Copying from the screen DC at the window's screen position brings the frame along, but
        // also anything that covers the box.
        BitBlt(dc, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
        GdiFlush();
        SelectObject(dc, old);
        const auto headers = bmpHeaders(w, h);
        const std::vector<uint8_t> rows =
            bmpRowsFromTopDown32(static_cast<uint8_t*>(bits), w, h, static_cast<std::size_t>(w) * 4);
        std::string file(reinterpret_cast<const char*>(headers.data()), headers.size());
        file.append(reinterpret_cast<const char*>(rows.data()), rows.size());
        writeFileBytes(path, file);
        // The bitmap may go only now: bits belongs to it and was read by the row conversion above.
        DeleteObject(dib);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
    }
    static void CALLBACK onTimer(HWND, UINT, UINT_PTR id, DWORD) {
        BoxAnswerer* self = current();
        // SetTimer repeats until killed, so it is stopped first, even when there is no box left to
        // answer.
        KillTimer(nullptr, id);
        if (!self || !self->pending) return;
        self->timer = 0;
        HWND box = self->pending;
        self->pending = nullptr;
        Seen s;
        wchar_t buffer[4096] = {};
        GetWindowTextW(box, buffer, 4096);
        s.title = buffer;
        // Cleared so that a failed read of the text leaves it empty instead of repeating the
        // title.
        buffer[0] = 0;
        GetDlgItemTextW(box, 0xFFFF, buffer, 4096);
        s.text = buffer;
        s.exStyle = GetWindowLongW(box, GWL_EXSTYLE);
        s.owner = GetWindow(box, GW_OWNER);
        s.hasYes = GetDlgItem(box, IDYES) != nullptr;
        s.hasNo = GetDlgItem(box, IDNO) != nullptr;
        // An icon counts only if a direct Static child has the icon style and really holds an icon
        // handle.
        for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            wchar_t childClass[32] = {};
            GetClassNameW(child, childClass, 32);
            if (lstrcmpiW(childClass, L"Static") == 0 &&
                (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
                SendMessageW(child, STM_GETICON, 0, 0) != 0)
                s.hasIcon = true;
        }
        // Stored before the answer is posted, so the record is there when the message-box call
        // returns.
        self->seen.push_back(s);
        if (!self->picturePath.empty()) {
            savePicture(box, self->picturePath);
            self->picturePath.clear();
        }
        // Looks like a click on the answer button. It is posted, not sent, so the box handles it
        // after this callback has returned.
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(self->answer, BN_CLICKED), 0);
    }
};

using wineTest::AppDataRedirect;

inline std::wstring fromUtf8(const std::string& text) {
    // The length -1 makes the count include the terminating zero: "ab" gives n = 3, and the resize
    // below cuts the result back to 2. If the conversion fails, n is 0 and the result is empty.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &w[0], n);
    w.resize(w.size() - 1);
    return w;
}

// Returns "" when the clipboard cannot be opened or holds no text.
inline std::string clipboardText() {
    std::string text;
    if (!OpenClipboard(nullptr)) return text;
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        if (const char* p = static_cast<const char*>(GlobalLock(data))) {
            // Copied while locked, because the handle belongs to the clipboard: it is unlocked
            // here but must not be freed.
            text = p;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

inline void setClipboardText(HWND owner, const std::string& text) {
    if (!OpenClipboard(owner)) return;
    EmptyClipboard();
    // The clipboard requires movable memory; the extra byte holds the terminating zero that
    // CF_TEXT needs.
    HGLOBAL m = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    std::memcpy(GlobalLock(m), text.c_str(), text.size() + 1);
    GlobalUnlock(m);
    // On success the system owns the block, so it is freed here only when the hand-over failed.
    if (!SetClipboardData(CF_TEXT, m)) GlobalFree(m);
    CloseClipboard();
}

}  // namespace fbtest
