// Safe opens for the feedback reporter's files (see feedback_files_win.h).
#include "feedback/feedback_files_win.h"
#include "update/suite_settings.h"

#include <algorithm>

namespace FeedbackFiles {

// Returns either a handle the caller must close or INVALID_HANDLE_VALUE. The checks run on the
// open handle, not on the path, so they describe the very file that will be read or written.
HANDLE openPlainFile(const std::wstring& path, DWORD access, DWORD disposition, DWORD share) {
    if (path.empty()) return INVALID_HANDLE_VALUE;
    // FILE_FLAG_OPEN_REPARSE_POINT: a symbolic link or junction at the path is opened as
    // itself (and then refused below), never followed to wherever it points.
    HANDLE file = CreateFileW(path.c_str(), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return file;
    BY_HANDLE_FILE_INFORMATION info{};
    // A pipe, console or other device is not a disk file: reading or writing it may block.
    const bool plain = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                       (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                                 FILE_ATTRIBUTE_DEVICE)) == 0;
    if (!plain) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

namespace {

// Writes from the current position in pieces of at most 1 MiB, which keeps each length within a
// DWORD. A write that reports success but zero bytes counts as failure; otherwise the loop would
// never end.
bool writeAll(HANDLE file, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

}  // namespace

// Needs a handle with write access and leaves it open. After a failed write the file may hold new
// bytes at the front and old ones behind.
bool rewriteOpenFile(HANDLE file, std::string_view bytes) {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN)) return false;
    if (!writeAll(file, bytes)) return false;
    // Cuts off what remains of longer old content: 200 bytes written over 500 leave a file of 200.
    return SetEndOfFile(file) != 0;
}

bool replaceFile(const std::wstring& path, std::string_view bytes) {
    // OPEN_ALWAYS creates a missing file but does not empty an existing one, so nothing is erased
    // before openPlainFile has accepted it.
    HANDLE file = openPlainFile(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool ok = rewriteOpenFile(file, bytes);
    CloseHandle(file);
    return ok;
}

bool appendToFile(const std::wstring& path, std::string_view bytes) {
    HANDLE file = openPlainFile(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER zero{};
    // A failed seek stops the write, which would otherwise land on the start of the file.
    const bool ok = SetFilePointerEx(file, zero, nullptr, FILE_END) && writeAll(file, bytes);
    CloseHandle(file);
    return ok;
}

// Reads from the start whatever the handle's position, and returns at most maxBytes; a longer file
// is cut without notice. A failed seek looks the same as an empty file.
std::string readOpenFile(HANDLE file, std::size_t maxBytes) {
    std::string bytes(maxBytes, '\0');
    std::size_t got = 0;
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN)) return {};
    while (got < maxBytes) {
        DWORD n = 0;
        if (!ReadFile(file, &bytes[got], static_cast<DWORD>(maxBytes - got), &n, nullptr) || n == 0) break;
        got += n;
    }
    bytes.resize(got);
    return bytes;
}

bool ensurePlainFolder(const std::wstring& path) {
    if (path.empty()) return false;
    // The result is ignored because an existing folder also makes the call fail; the attributes
    // read next decide. Only the last part of the path is created, so its parent must exist.
    CreateDirectoryW(path.c_str(), nullptr);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

std::wstring fromUtf8(const std::string& text) { return SuiteSettings::wideOf(text); }

std::string toUtf8(const std::wstring& text) { return SuiteSettings::utf8Of(text); }

}  // namespace FeedbackFiles
