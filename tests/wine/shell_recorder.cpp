// Stands in for the browser and the folder explorer inside the test prefix: whatever the
// shell was asked to open is appended, one line per call, to the file named by
// FENROW_SHELL_LOG, and nothing is opened.
#include <windows.h>

#include <cstdio>

int wmain(int, wchar_t**) {
    wchar_t logPath[1024];
    DWORD n = GetEnvironmentVariableW(L"FENROW_SHELL_LOG", logPath, 1024);
    if (n == 0 || n >= 1024) return 0;
    FILE* log = _wfopen(logPath, L"ab");
    if (!log) return 0;
    const wchar_t* line = GetCommandLineW();
    int bytes = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    if (bytes > 1) {
        char* utf8 = new char[bytes];
        WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, bytes, nullptr, nullptr);
        std::fprintf(log, "%s\n", utf8);
        delete[] utf8;
    }
    std::fclose(log);
    return 0;
}
