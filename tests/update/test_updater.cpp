// Stands in for the suite's updater program: appends its own command line (UTF-8) to the file
// named by FENROW_UPDATER_LOG and exits. Copies of it are signed (or not) by the test build.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
    wchar_t logPath[1024];
    const DWORD n = GetEnvironmentVariableW(L"FENROW_UPDATER_LOG", logPath, 1024);
    if (n == 0 || n >= 1024) return 0;
    const wchar_t* line = GetCommandLineW();
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    std::string text(size_t(bytes > 0 ? bytes : 1), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, line, -1, &text[0], bytes, nullptr, nullptr);
    std::FILE* log = _wfopen(logPath, L"ab");
    if (!log) return 0;
    std::fprintf(log, "%s\n", text.c_str());
    std::fclose(log);
    return 0;
}
