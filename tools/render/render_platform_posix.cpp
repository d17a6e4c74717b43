#include "tools/render/render_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

bool stderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

int currentProcessId() { return static_cast<int>(getpid()); }

bool replaceFile(const std::string& from, const std::string& to, std::string& error) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    error = "cannot rename the finished file to " + to + ": " + std::strerror(errno);
    return false;
}
