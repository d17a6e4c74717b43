#include "tools/render/render_platform.h"

#include <io.h>
#include <stdio.h>
#include <windows.h>

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

int currentProcessId() { return static_cast<int>(GetCurrentProcessId()); }

bool replaceFile(const std::string& from, const std::string& to, std::string& error) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    error = "cannot rename the finished file to " + to + " (error " + std::to_string(GetLastError()) + ")";
    return false;
}
