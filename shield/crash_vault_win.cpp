// Crash-vault file seam for Windows: APPDATA, wide paths, CreateFileW/WriteFile and an
// atomic MoveFileExW replacement. Opens never follow a link or junction planted at the
// session file's or the temporary's path, and read only plain disk files.
#include <windows.h>

#include <atomic>

#include "shield/crash_vault_platform.h"
#include "shield/crash_vault_testing.h"

namespace {

// A handle to a plain disk file, not a reparse point, folder, pipe or device.
bool isPlainDiskFile(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
           !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
}

constexpr DWORD kEnvUnits = 260;  // terminator included
std::atomic<unsigned> gTemporaryCounter{0};

// <path>.<process id>-<counter>.tmp: unique across the processes and threads that share
// the session file.
VaultPath temporaryPathFor(const VaultPath& path) {
    return path + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(gTemporaryCounter.fetch_add(1, std::memory_order_relaxed)) + L".tmp";
}

bool writeAll(HANDLE file, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(
            bytes.size() - done > 0x40000000u ? 0x40000000u : bytes.size() - done);
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

}  // namespace

VaultPath vaultBaseFolder() {
    wchar_t buffer[kEnvUnits] = {};
    const DWORD length = GetEnvironmentVariableW(L"APPDATA", buffer, kEnvUnits);
    if (length == 0 || length >= kEnvUnits) return VaultPath();  // missing or too long
    return VaultPath(buffer, length);
}

VaultPath vaultJoin(const VaultPath& folder, const char* name) {
    VaultPath path = folder;
    path += L'\\';
    for (const char* p = name; *p; ++p) path += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return path;
}

void vaultCreateFolder(const VaultPath& folder) { CreateDirectoryW(folder.c_str(), nullptr); }

bool vaultReplaceFile(const VaultPath& path, const std::string& bytes) {
    // A session file the user marked read-only stays as it is (Windows refuses to open or
    // replace it; Wine's rename would not, so say it here).
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return false;
    const VaultPath temporary = temporaryPathFor(path);
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = isPlainDiskFile(file) && vaultStepAllowed(VaultSaveStep::Write) && writeAll(file, bytes);
    // On disk before the rename, so a crash right after it cannot leave an empty file.
    ok = ok && vaultStepAllowed(VaultSaveStep::Flush) && FlushFileBuffers(file);
    const bool closeAllowed = vaultStepAllowed(VaultSaveStep::Close);
    ok = (CloseHandle(file) != FALSE) && closeAllowed && ok;
    ok = ok && vaultStepAllowed(VaultSaveStep::Replace) &&
         MoveFileExW(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) DeleteFileW(temporary.c_str());
    return ok;
}

std::string vaultReadFile(const VaultPath& path, uint64_t maxBytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    std::string content;
    LARGE_INTEGER size{};
    if (isPlainDiskFile(file) && GetFileSizeEx(file, &size) && size.QuadPart > 0 &&
        static_cast<uint64_t>(size.QuadPart) <= maxBytes) {
        content.resize(static_cast<size_t>(size.QuadPart));
        size_t done = 0;
        while (done < content.size()) {
            DWORD read = 0;
            if (!ReadFile(file, &content[done], static_cast<DWORD>(content.size() - done), &read,
                          nullptr) || read == 0)
                break;
            done += read;
        }
        content.resize(done);
    }
    CloseHandle(file);
    return content;
}

bool vaultFileSize(const VaultPath& path, uint64_t& size) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}
