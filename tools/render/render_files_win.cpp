// Renderer files on Windows: inputs opened only when they are disk files; outputs under
// a random, exclusively created temporary name (never through a link or junction) moved
// over the output with MoveFileExA; Ctrl+C and closing the console remove the
// temporary. Windows has no nameless temporary, so a process killed outright (Task
// Manager, TerminateProcess) can leave ".fenrow-render-*.tmp" in the output's folder.
#define _CRT_RAND_S
#include "tools/render/render_files.h"

#include <stdlib.h>
#include <windows.h>

#include <cstdio>

namespace {

// Name of the temporary in progress, kept where the console handler can read it; an empty string
// means there is none.
char gTemporary[MAX_PATH * 4] = {};

BOOL WINAPI removeTemporaryOnInterrupt(DWORD) {
    if (gTemporary[0]) DeleteFileA(gTemporary);
    return FALSE;  // the default handler ends the process
}

// Takes the code as an argument because a later system call may overwrite GetLastError(). Line end
// and full stop are trimmed to fit a one-line error: "Access is denied.\r\n" becomes "Access is
// denied". A code without a system text gives n = 0 and comes out as "error " and its number.
std::string systemReason(DWORD code) {
    char text[512] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                   0, text, sizeof text, nullptr);
    std::string reason(text, n);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' ||
                               reason.back() == '.'))
        reason.pop_back();
    return reason.empty() ? "error " + std::to_string(code) : reason;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\:");
    if (slash == std::string::npos) return ".";
    return path.substr(0, slash + (path[slash] == ':' ? 1 : 0));
}

std::string randomName(const std::string& folder) {
    unsigned int a = 0, b = 0;
    rand_s(&a);
    rand_s(&b);
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", a, b);
    return folder + (folder.empty() || folder.back() == ':' ? "" : "\\") + ".fenrow-render-" + text + ".tmp";
}

// Volume serial number and file index together identify a file, so two hard links to it match
// although their paths differ. A failed query counts as "not the same", and && keeps x and y from
// being read then.
bool sameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x, y;
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

// Access 0 asks for metadata only, which is enough for sameFile and GetFileType. Links are
// followed to their target, and the caller closes the handle.
HANDLE openForIdentity(const std::string& path) {
    return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

bool openInputFile(const std::string& path, InputFile& file, std::string& error) {
    file = InputFile{};
    file.path = path;
    // Folders are caught first because CreateFileA would refuse them with a mere access error.
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so it is ruled out before
    // the bit test; a missing path then gets its reason from CreateFileA.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = "cannot read " + path + ": it is a folder, not an audio file";
        return false;
    }
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot open " + path + ": " + systemReason(GetLastError());
        return false;
    }
    LARGE_INTEGER size{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) {
        CloseHandle(h);
        error = "cannot read " + path + ": it is not a regular file, not an audio file";
        return false;
    }
    file.handle = reinterpret_cast<intptr_t>(h);
    file.size = static_cast<uint64_t>(size.QuadPart);
    return true;
}

// Reads on from the handle's position, so it expects one fresh from openInputFile. ReadFile counts
// in a DWORD, hence pieces of at most 0x40000000 bytes (1 GiB): 2.5 GiB takes at least three
// calls.
bool readInputInto(InputFile& file, std::vector<uint8_t>& bytes, std::string& error) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t left = bytes.size() - done;
        DWORD got = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(file.handle), bytes.data() + done,
                      static_cast<DWORD>(left > 0x40000000u ? 0x40000000u : left), &got, nullptr)) {
            error = "cannot read " + file.path + ": " + systemReason(GetLastError());
            return false;
        }
        // End of file before bytes is full: the file shrank since its size was taken, and the
        // resize below drops the unread tail.
        if (got == 0) break;
        done += got;
    }
    bytes.resize(done);
    return true;
}

// -1 is INVALID_HANDLE_VALUE as well as the default of InputFile, so closing twice or closing a
// file that never opened does nothing.
void closeInputFile(InputFile& file) {
    if (file.handle != -1) CloseHandle(reinterpret_cast<HANDLE>(file.handle));
    file.handle = -1;
}

bool checkOutputPath(const std::string& output, const std::vector<std::string>& inputs, std::string& error) {
    const DWORD attributes = GetFileAttributesA(output.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;  // a new file; creating it will tell
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        error = "cannot write " + output + ": it is a folder; not replaced";
        return false;
    }
    HANDLE out = openForIdentity(output);
    if (out != INVALID_HANDLE_VALUE) {
        const bool disk = GetFileType(out) == FILE_TYPE_DISK;
        for (const std::string& input : inputs) {
            // The list may hold an empty string, for a sidechain that was not given; it matches
            // nothing.
            HANDLE in = input.empty() ? INVALID_HANDLE_VALUE : openForIdentity(input);
            const bool same = in != INVALID_HANDLE_VALUE && sameFile(in, out);
            if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
            if (same) {
                CloseHandle(out);
                error = "cannot write " + output + ": it is the input file " + input + "; choose another output";
                return false;
            }
        }
        CloseHandle(out);
        if (!disk) {
            error = "cannot write " + output + ": it is not a regular file; not replaced";
            return false;
        }
    }
    // MoveFileExA cannot replace a read-only file, so this is reported before the rendering and
    // not after it.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        error = "cannot write " + output + ": the file is read-only; not replaced";
        return false;
    }
    return true;
}

bool createOutputFile(const std::string& path, OutputFile& file, std::string& error) {
    file = OutputFile{};
    file.path = path;
    static bool installed = false;
    // Installed once per process; if that fails, the flag stays false and the next output tries
    // again.
    if (!installed) installed = SetConsoleCtrlHandler(removeTemporaryOnInterrupt, TRUE) != FALSE;
    const std::string folder = folderOf(path);
    HANDLE h = INVALID_HANDLE_VALUE;
    // Starts as "exists" so that the loop is entered. Only a name collision leads to another
    // attempt, 16 at most; any other code ends the loop and is the one reported.
    DWORD code = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 16 && h == INVALID_HANDLE_VALUE && code == ERROR_FILE_EXISTS; ++attempt) {
        const std::string name = randomName(folder);
        std::snprintf(gTemporary, sizeof gTemporary, "%s", name.c_str());
        // CREATE_NEW never opens what is there, a link included.
        h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h != INVALID_HANDLE_VALUE) file.temporary = name;
        else code = GetLastError();
    }
    if (h == INVALID_HANDLE_VALUE) {
        gTemporary[0] = 0;
        error = "cannot write " + path + ": " + systemReason(code);
        return false;
    }
    file.handle = reinterpret_cast<intptr_t>(h);
    return true;
}

bool writeOutputBytes(OutputFile& file, const void* bytes, std::size_t size) {
    const char* p = static_cast<const char*>(bytes);
    std::size_t done = 0;
    while (done < size) {
        const std::size_t left = size - done;
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(file.handle), p + done,
                       static_cast<DWORD>(left > 0x40000000u ? 0x40000000u : left), &written, nullptr) ||
            written == 0) {
            // The reason is left in file.error, as there is no error parameter here; the caller
            // puts it into its own message.
            file.error = systemReason(GetLastError());
            return false;
        }
        done += written;
    }
    return true;
}

bool commitOutputFile(OutputFile& file, std::string& error) {
    HANDLE h = reinterpret_cast<HANDLE>(file.handle);
    const bool flushed = FlushFileBuffers(h) != FALSE;
    // Saved at once, since CloseHandle may replace the last error.
    const DWORD flushCode = GetLastError();
    CloseHandle(h);
    file.handle = -1;
    if (!flushed) {
        error = "cannot write " + file.path + ": " + systemReason(flushCode);
        discardOutputFile(file);
        return false;
    }
    // The handle must be closed by now: it was opened without sharing, which would block the move.
    // WRITE_THROUGH makes the call return only when the move has reached the disk.
    if (!MoveFileExA(file.temporary.c_str(), file.path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = "cannot rename the finished file to " + file.path + ": " + systemReason(GetLastError());
        discardOutputFile(file);
        return false;
    }
    file.temporary.clear();
    gTemporary[0] = 0;
    return true;
}

// Also called by commitOutputFile with the handle already closed, hence the -1 test. The close
// comes before the delete because a file opened without sharing cannot be deleted. After a
// successful commit nothing is left to do here.
void discardOutputFile(OutputFile& file) {
    if (file.handle != -1) CloseHandle(reinterpret_cast<HANDLE>(file.handle));
    file.handle = -1;
    if (!file.temporary.empty()) DeleteFileA(file.temporary.c_str());
    file.temporary.clear();
    gTemporary[0] = 0;
}
