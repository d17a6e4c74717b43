// Crash-log file seam for Linux and other POSIX systems:
// $XDG_CONFIG_HOME/FenrowAudio/CrashReports/host_shield_log.txt (~/.config when unset),
// appended with open/write/close. Text mode here means plain LF line ends.
// The writer runs on the faulting thread, often the host's audio thread: the open never
// follows a link planted at the log's path and never waits (a FIFO there fails at once
// or is refused), and only a regular file is written.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

#include "shield/shield_log_platform.h"

const char* const kShieldLogLineEnd = "\n";

namespace {

constexpr size_t kPathBytes = 4096;  // terminator included

// Process-wide path buffers, owned by the holder of the writer flag.
char gBase[kPathBytes];
char gFolder[kPathBytes];
char gFile[kPathBytes];
int gFd = -1;

void clear(char* buffer) {
    for (size_t i = 0; i < kPathBytes; ++i) buffer[i] = 0;
}

// buffer = a + b, bounded; false (and an empty buffer) when it does not fit.
bool join(char* buffer, const char* a, const char* b) {
    size_t n = 0;
    for (const char* part : {a, b}) {
        for (; *part; ++part) {
            if (n + 1 >= kPathBytes) {
                buffer[0] = 0;
                return false;
            }
            buffer[n++] = *part;
        }
    }
    buffer[n] = 0;
    return true;
}

// The XDG configuration folder: $XDG_CONFIG_HOME when it is absolute, else ~/.config.
bool configBase(char* buffer) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return join(buffer, xdg, "");
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return join(buffer, home, "/.config");
    return false;
}

}  // namespace

bool shieldLogOpen() {
    clear(gBase);
    clear(gFolder);
    clear(gFile);
    if (!configBase(gBase)) return false;
    mkdir(gBase, 0700);  // errors, an existing folder included, are ignored
    if (!join(gFolder, gBase, "/FenrowAudio")) return false;
    mkdir(gFolder, 0755);
    if (!join(gFolder, gBase, "/FenrowAudio/CrashReports")) return false;
    mkdir(gFolder, 0755);
    if (!join(gFile, gFolder, "/host_shield_log.txt")) return false;
    do {
        gFd = open(gFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    } while (gFd < 0 && errno == EINTR);
    if (gFd < 0) return false;
    struct stat info {};
    if (fstat(gFd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(gFd);
        gFd = -1;
        return false;
    }
    return true;
}

void shieldLogWriteAndClose(const char* bytes, size_t size) {
    if (gFd < 0) return;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(gFd, bytes + done, size - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    close(gFd);
    gFd = -1;
}

void shieldLogCloseIfOpen() {
    if (gFd < 0) return;
    close(gFd);
    gFd = -1;
}

ShieldLogTime shieldLogLocalTime() {
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour, local.tm_min, local.tm_sec};
}

uint64_t shieldLogThreadId() {
#if defined(SYS_gettid)
    return static_cast<uint64_t>(syscall(SYS_gettid));
#else
    return static_cast<uint64_t>(getpid());
#endif
}
