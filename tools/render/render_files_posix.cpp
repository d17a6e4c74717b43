// Renderer files on Linux and other POSIX systems: inputs opened with O_NONBLOCK and
// checked with fstat; outputs through O_TMPFILE + linkat, or an O_EXCL|O_NOFOLLOW
// temporary with a random name; SIGINT, SIGTERM and SIGHUP remove a named temporary,
// SIGXFSZ is ignored so that a file size limit shows as a failed write.
#include "tools/render/render_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The named temporary the interrupt handlers remove; written with the signals blocked.
char gTemporary[4096] = {};

extern "C" void removeTemporaryAndDie(int signal) {
    if (gTemporary[0]) unlink(gTemporary);
    // SA_RESETHAND restored the default action: end the way the signal would have.
    raise(signal);
}

void installInterruptHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = removeTemporaryAndDie;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG, and we say so
}

struct BlockedInterrupts {
    sigset_t previous;
    BlockedInterrupts() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, &previous);
    }
    ~BlockedInterrupts() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
};

std::string reason() { return std::strerror(errno); }

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A name no other process can guess: 16 random hexadecimal digits, the same length
// whatever the output's name is.
bool randomName(const std::string& folder, std::string& name) {
    unsigned char bytes[8];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
    char text[17];
    for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    name = folder + "/.fenrow-render-" + text + ".tmp";
    return true;
}

// The file system has no O_TMPFILE (or a test asks to do without it).
bool tmpfileUnsupported(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// The tests' switches: set and not empty.
bool testSeam(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0];
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

}  // namespace

bool openInputFile(const std::string& path, InputFile& file, std::string& error) {
    file = InputFile{};
    file.path = path;
    int fd;
    do {
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // a FIFO must not hold us up
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = "cannot open " + path + ": " + reason();
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        error = "cannot read " + path + ": " + reason();
        close(fd);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "cannot read " + path + ": it is " + kindOf(info.st_mode) + ", not an audio file";
        close(fd);
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.handle = fd;
    file.size = static_cast<uint64_t>(info.st_size);
    return true;
}

bool readInputInto(InputFile& file, std::vector<uint8_t>& bytes, std::string& error) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pread(static_cast<int>(file.handle), bytes.data() + done, bytes.size() - done,
                                static_cast<off_t>(done));
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else if (n == 0) break;  // the file shrank meanwhile: what is there
        else {
            error = "cannot read " + file.path + ": " + reason();
            return false;
        }
    }
    bytes.resize(done);
    return true;
}

void closeInputFile(InputFile& file) {
    if (file.handle >= 0) close(static_cast<int>(file.handle));
    file.handle = -1;
}

bool checkOutputPath(const std::string& output, const std::vector<std::string>& inputs, std::string& error) {
    struct stat out {};
    if (stat(output.c_str(), &out) != 0) return true;  // a new file; creating it will tell
    if (!S_ISREG(out.st_mode)) {
        error = "cannot write " + output + ": it is " + kindOf(out.st_mode) + "; not replaced";
        return false;
    }
    for (const std::string& input : inputs) {
        struct stat in {};
        if (!input.empty() && stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            error = "cannot write " + output + ": it is the input file " + input + "; choose another output";
            return false;
        }
    }
    if ((out.st_mode & 0222) == 0 || access(output.c_str(), W_OK) != 0) {
        error = "cannot write " + output + ": the file is read-only; not replaced";
        return false;
    }
    return true;
}

bool createOutputFile(const std::string& path, OutputFile& file, std::string& error) {
    file = OutputFile{};
    file.path = path;
    installInterruptHandlers();
    const std::string folder = folderOf(path);
    int fd = -1;
    if (!testSeam("FENROW_RENDER_TEST_NO_TMPFILE")) {  // test seam: the fallback path
        fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0 && !tmpfileUnsupported(errno)) {
            error = "cannot write " + path + ": " + reason();
            return false;
        }
    }
    if (fd < 0) {
        BlockedInterrupts blocked;  // the name is known to the handlers before the file exists
        for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
            std::string name;
            if (!randomName(folder, name) || name.size() >= sizeof gTemporary) {
                error = "cannot write " + path + ": no temporary name";
                return false;
            }
            std::snprintf(gTemporary, sizeof gTemporary, "%s", name.c_str());
            fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) file.temporary = name;
            else if (errno != EEXIST) break;
        }
        if (fd < 0) {
            gTemporary[0] = 0;
            error = "cannot write " + path + ": " + reason();
            return false;
        }
    }
    file.handle = fd;
    // Test seam: stop with the output open, so that a test can interrupt exactly here.
    if (testSeam("FENROW_RENDER_TEST_STOP_WHILE_WRITING")) raise(SIGSTOP);
    return true;
}

bool writeOutputBytes(OutputFile& file, const void* bytes, std::size_t size) {
    const char* p = static_cast<const char*>(bytes);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(static_cast<int>(file.handle), p + done, size - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else {
            file.error = n < 0 ? reason() : "nothing was written";
            return false;
        }
    }
    return true;
}

bool commitOutputFile(OutputFile& file, std::string& error) {
    const int fd = static_cast<int>(file.handle);
    // Errors a full disk or a quota hold back until now show here.
    if (fsync(fd) != 0 && errno != EINVAL) {
        error = "cannot write " + file.path + ": " + reason();
        discardOutputFile(file);
        return false;
    }
    BlockedInterrupts blocked;
    if (file.temporary.empty()) {
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        // A new output gets its name in one step; an existing one is replaced through a
        // named link (the only window in which SIGKILL could leave a temporary).
        if (linkat(AT_FDCWD, self, AT_FDCWD, file.path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno != EEXIST) {
                error = "cannot write " + file.path + ": " + reason();
                discardOutputFile(file);
                return false;
            }
            std::string name;
            bool linked = false;
            for (int attempt = 0; attempt < 16 && !linked; ++attempt) {
                if (!randomName(folderOf(file.path), name)) break;
                std::snprintf(gTemporary, sizeof gTemporary, "%s", name.c_str());
                linked = linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
                if (!linked && errno != EEXIST) break;
            }
            if (!linked) {
                gTemporary[0] = 0;
                error = "cannot write " + file.path + ": " + reason();
                discardOutputFile(file);
                return false;
            }
            file.temporary = name;
        } else {
            close(fd);
            file.handle = -1;
            return true;
        }
    }
    if (close(fd) != 0) {
        file.handle = -1;
        error = "cannot write " + file.path + ": " + reason();
        discardOutputFile(file);
        return false;
    }
    file.handle = -1;
    if (rename(file.temporary.c_str(), file.path.c_str()) != 0) {
        error = "cannot rename the finished file to " + file.path + ": " + reason();
        discardOutputFile(file);
        return false;
    }
    file.temporary.clear();
    gTemporary[0] = 0;
    return true;
}

void discardOutputFile(OutputFile& file) {
    BlockedInterrupts blocked;
    if (file.handle >= 0) close(static_cast<int>(file.handle));
    file.handle = -1;
    if (!file.temporary.empty()) unlink(file.temporary.c_str());
    file.temporary.clear();
    gTemporary[0] = 0;
}
