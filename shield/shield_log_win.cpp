// Crash-log file seam for Windows: %APPDATA%\FenrowAudio\CrashReports\host_shield_log.txt,
// appended through CreateFileW/WriteFile (no CRT stream, no heap), CR LF line ends.
#include <windows.h>

#include <initializer_list>

#include "shield/shield_log_platform.h"

const char* const kShieldLogLineEnd = "\r\n";

namespace {

constexpr DWORD kPathUnits = 260;  // terminator included

// Process-wide path buffers, owned by the holder of the writer flag.
wchar_t gAppData[kPathUnits];
wchar_t gFolder[kPathUnits];
wchar_t gFile[kPathUnits];
HANDLE gFileHandle = INVALID_HANDLE_VALUE;

void clear(wchar_t* buffer) {
    for (DWORD i = 0; i < kPathUnits; ++i) buffer[i] = 0;
}

// buffer = a + b, bounded; false (and an empty buffer) when it does not fit.
bool join(wchar_t* buffer, const wchar_t* a, const wchar_t* b) {
    DWORD n = 0;
    for (const wchar_t* part : {a, b}) {
        for (; *part; ++part) {
            if (n + 1 >= kPathUnits) {
                buffer[0] = 0;
                return false;
            }
            buffer[n++] = *part;
        }
    }
    buffer[n] = 0;
    return true;
}

}  // namespace

bool shieldLogOpen() {
    clear(gAppData);
    clear(gFolder);
    clear(gFile);
    const DWORD length = GetEnvironmentVariableW(L"APPDATA", gAppData, kPathUnits);
    if (length == 0 || length >= kPathUnits) return false;  // missing, or too long to use
    if (!join(gFolder, gAppData, L"\\FenrowAudio")) return false;
    CreateDirectoryW(gFolder, nullptr);  // an existing folder is no error
    if (!join(gFolder, gAppData, L"\\FenrowAudio\\CrashReports")) return false;
    CreateDirectoryW(gFolder, nullptr);
    if (!join(gFile, gFolder, L"\\host_shield_log.txt")) return false;
    // FILE_APPEND_DATA only: every write lands at the end, never truncates. The writer runs
    // on the faulting thread (often the host's audio thread): a link or junction planted at
    // the log's path is opened as itself, not followed, and refused below; only a plain
    // disk file is written, so nothing here can wait on a pipe or a device.
    gFileHandle = CreateFileW(gFile, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (gFileHandle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(gFileHandle) != FILE_TYPE_DISK || !GetFileInformationByHandle(gFileHandle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        CloseHandle(gFileHandle);
        gFileHandle = INVALID_HANDLE_VALUE;
        return false;
    }
    return true;
}

void shieldLogWriteAndClose(const char* bytes, size_t size) {
    if (gFileHandle == INVALID_HANDLE_VALUE) return;
    // One write for the whole entry: appends from other processes cannot split it.
    DWORD written = 0;
    if (size > 0) WriteFile(gFileHandle, bytes, static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(gFileHandle);
    gFileHandle = INVALID_HANDLE_VALUE;
}

void shieldLogCloseIfOpen() {
    if (gFileHandle == INVALID_HANDLE_VALUE) return;
    CloseHandle(gFileHandle);
    gFileHandle = INVALID_HANDLE_VALUE;
}

ShieldLogTime shieldLogLocalTime() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

uint64_t shieldLogThreadId() { return GetCurrentThreadId(); }
