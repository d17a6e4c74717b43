// Unix symbolic links for the Wine tests. Wine 8 makes no Windows links: CreateSymbolicLinkW
// returns TRUE and creates nothing, and FSCTL_SET_REPARSE_POINT fails with
// ERROR_NOT_SUPPORTED. A Unix symbolic link is what it shows as a link (GetFileAttributesW
// gives FILE_ATTRIBUTE_REPARSE_POINT, GetFinalPathNameByHandleW resolves it), so the tests
// make, re-point and remove Unix ones with Wine's own calls.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace wineTest {

// The Unix name of a Windows path (the last part need not exist).
inline std::string unixName(const std::wstring& path) {
    using UnixFileName = char*(CDECL*)(const WCHAR*);
    const auto name = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!name) return {};
    char* unix = name(path.c_str());
    if (!unix) return {};
    std::string text = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return text;
}

// Runs a Unix program to its end; true when it could be started and reported success.
inline bool runUnix(std::vector<std::string> args) {
    using Spawn = LONG(CDECL*)(char* const*, int);
    const auto spawn = reinterpret_cast<Spawn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "__wine_unix_spawnvp")));
    if (!spawn) return false;
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    return spawn(argv.data(), TRUE) == 0;
}

}  // namespace wineTest
