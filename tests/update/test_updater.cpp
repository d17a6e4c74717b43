// Stands in for the suite's updater program: appends its own command line to the file named
// by FENROW_UPDATER_LOG and exits. Copies of it are signed (or not) by the test build.
#include <windows.h>

#include <cstdio>

int main() {
    char logPath[1024];
    const DWORD n = GetEnvironmentVariableA("FENROW_UPDATER_LOG", logPath, sizeof logPath);
    if (n == 0 || n >= sizeof logPath) return 0;
    std::FILE* log = std::fopen(logPath, "ab");
    if (!log) return 0;
    std::fprintf(log, "%s\n", GetCommandLineA());
    std::fclose(log);
    return 0;
}
