// Crash-vault file seam for Linux and other POSIX systems: the XDG configuration
// folder, open/write/fsync and an atomic rename. No open follows a link planted at the
// session file's or the temporary's path, and none waits on a FIFO placed there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "shield/crash_vault_platform.h"
#include "shield/crash_vault_testing.h"

namespace {

std::atomic<unsigned> gTemporaryCounter{0};

// <path>.<process id>-<counter>.tmp: unique across the processes and threads that share
// the session file.
VaultPath temporaryPathFor(const VaultPath& path) {
    return path + "." + std::to_string(static_cast<long>(getpid())) + "-" +
           std::to_string(gTemporaryCounter.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else return false;
    }
    return true;
}

VaultPath parentOf(const VaultPath& path) {
    const size_t slash = path.find_last_of('/');
    return slash == VaultPath::npos ? VaultPath(".") : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

VaultPath vaultBaseFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    VaultPath base;
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return VaultPath();
        base = std::string(home) + "/.config";
    }
    mkdir(base.c_str(), 0700);  // a fresh account may not have it yet
    return base;
}

VaultPath vaultJoin(const VaultPath& folder, const char* name) { return folder + "/" + name; }

void vaultCreateFolder(const VaultPath& folder) { mkdir(folder.c_str(), 0755); }

bool vaultReplaceFile(const VaultPath& path, const std::string& bytes) {
    const VaultPath temporary = temporaryPathFor(path);
    int fd;
    do {
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    bool ok = vaultStepAllowed(VaultSaveStep::Write) && writeAll(fd, bytes);
    // On disk before the rename, so a crash right after it cannot leave an empty file.
    ok = ok && vaultStepAllowed(VaultSaveStep::Flush) && fsync(fd) == 0;
    const bool closeAllowed = vaultStepAllowed(VaultSaveStep::Close);
    ok = (close(fd) == 0) && closeAllowed && ok;
    ok = ok && vaultStepAllowed(VaultSaveStep::Replace) &&
         rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temporary.c_str());
        return false;
    }
    // Make the rename itself durable; the new file is in place either way.
    const int folder = open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return true;
}

std::string vaultReadFile(const VaultPath& path, uint64_t maxBytes) {
    int fd;
    do {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::string();
    std::string content;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        static_cast<uint64_t>(info.st_size) <= maxBytes) {
        content.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (done < content.size()) {
            const ssize_t n = read(fd, &content[done], content.size() - done);
            if (n > 0) done += static_cast<size_t>(n);
            else if (n < 0 && errno == EINTR) continue;
            else break;
        }
        content.resize(done);
    }
    close(fd);
    return content;
}

bool vaultFileSize(const VaultPath& path, uint64_t& size) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;  // a link is no snapshot
    size = static_cast<uint64_t>(info.st_size);
    return true;
}
