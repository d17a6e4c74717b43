// Helpers shared by the shield tests: a throw-away configuration folder per test (never
// the user's), the crash log's path and parsed entries, and memory that faults on access.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#include <cstdlib>
#endif

namespace shieldtest {

namespace fs = std::filesystem;

// The folder all tests of this binary put their configuration folders in: beside the
// test program on Windows (the build folder), below XDG_CONFIG_HOME natively (ctest
// points it into the build folder).
inline fs::path testRoot() {
#if defined(_WIN32)
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    return fs::path(exe).parent_path() / "shield-test-appdata";
#else
    static const fs::path root = [] {
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        if (xdg && xdg[0] == '/') return fs::path(xdg) / "shield-tests";
        char pattern[] = "/tmp/fenrow-shield-XXXXXX";  // never the user's ~/.config
        const char* made = mkdtemp(pattern);
        return fs::path(made ? made : "/tmp/fenrow-shield") / "shield-tests";
    }();
    return root;
#endif
}

// Points APPDATA (Windows) or XDG_CONFIG_HOME (elsewhere) at an empty folder of its own.
inline fs::path useFreshConfigFolder(const std::string& name) {
    const fs::path folder = testRoot() / name;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder);
#if defined(_WIN32)
    SetEnvironmentVariableW(L"APPDATA", folder.wstring().c_str());
#else
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
#endif
    return folder;
}

inline void unsetConfigFolder() {
#if defined(_WIN32)
    SetEnvironmentVariableW(L"APPDATA", nullptr);
#else
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
#endif
}

inline fs::path logPathIn(const fs::path& configFolder) {
    return configFolder / "FenrowAudio" / "CrashReports" / "host_shield_log.txt";
}

inline fs::path sessionPathIn(const fs::path& configFolder) {
    return configFolder / "FenrowAudio" / "CrashVault" / "FenrowDesigner_session.chnk";
}

inline bool fileExists(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

inline std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

#if defined(_WIN32)
constexpr const char* kLineEnd = "\r\n";
#else
constexpr const char* kLineEnd = "\n";
#endif

struct LogEntry {
    std::string time, plugin, component, exception, address;
    uint64_t threadId = 0;
    std::string action;
};

// Splits the log into entries, checking each against the seven-line format and the
// platform's line end. Failures are reported through gtest; parsing goes on.
inline std::vector<LogEntry> parseLog(const std::string& bytes) {
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
#if defined(_WIN32)
        if (bytes[i] == '\n') {
            EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare line feed at byte " << i;
        }
        if (bytes[i] == '\r') continue;
#endif
        text += bytes[i];
    }
    static const std::regex pattern(
        "\\[(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2})\\] \\[FENROW HOST SHIELD ACTIVE\\]\n"
        "  Plugin:    (.*)\n"
        "  Component: (.*)\n"
        "  Exception: (.*)\n"
        "  Address:   0x([0-9A-F]{16})\n"
        "  Thread ID: (\\d+) \\(0x([0-9A-F]+)\\)\n"
        "  Action:    (.*)\n"
        "\n");
    std::vector<LogEntry> entries;
    auto it = text.cbegin();
    std::smatch match;
    while (it != text.cend()) {
        if (!std::regex_search(it, text.cend(), match, pattern,
                               std::regex_constants::match_continuous)) {
            ADD_FAILURE() << "malformed log text from byte " << (it - text.cbegin()) << ":\n"
                          << std::string(it, text.cend()).substr(0, 400);
            break;
        }
        LogEntry e;
        e.time = match[1];
        e.plugin = match[2];
        e.component = match[3];
        e.exception = match[4];
        e.address = match[5];
        e.threadId = std::stoull(match[6].str());
        EXPECT_EQ(std::stoull(match[7].str(), nullptr, 16), e.threadId) << "decimal and hex id differ";
        e.action = match[8];
        EXPECT_EQ(e.plugin, "FenrowDesigner");
        EXPECT_EQ(e.action, "DAW SHIELDED. Auto-bypassed cleanly without host crash.");
        entries.push_back(e);
        it += match.length(0);
    }
    return entries;
}

inline std::vector<LogEntry> readLog(const fs::path& configFolder) {
    return parseLog(readBytes(logPathIn(configFolder)));
}

// A page-sized region that faults on every access (reserved, never committed / PROT_NONE).
class InaccessiblePage {
public:
    InaccessiblePage() {
#if defined(_WIN32)
        base_ = VirtualAlloc(nullptr, 65536, MEM_RESERVE, PAGE_NOACCESS);
#else
        base_ = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base_ == MAP_FAILED) base_ = nullptr;
#endif
    }
    ~InaccessiblePage() {
#if defined(_WIN32)
        if (base_) VirtualFree(base_, 0, MEM_RELEASE);
#else
        if (base_) munmap(base_, 4096);
#endif
    }
    InaccessiblePage(const InaccessiblePage&) = delete;
    InaccessiblePage& operator=(const InaccessiblePage&) = delete;
    template <typename T> T* as() const { return static_cast<T*>(base_); }

private:
    void* base_ = nullptr;
};

// A fault abandons the frames between it and the guard, destructors included, so what
// they had allocated is leaked by design. Tests that fault inside allocating code say so.
class FaultLeaksExpected {
public:
#if defined(__SANITIZE_ADDRESS__)
    FaultLeaksExpected() { __lsan_disable(); }
    ~FaultLeaksExpected() { __lsan_enable(); }
#else
    FaultLeaksExpected() {}
#endif
    FaultLeaksExpected(const FaultLeaksExpected&) = delete;
    FaultLeaksExpected& operator=(const FaultLeaksExpected&) = delete;
};

inline uint64_t currentThreadId() {
#if defined(_WIN32)
    return GetCurrentThreadId();
#else
    return static_cast<uint64_t>(gettid());
#endif
}

}  // namespace shieldtest
