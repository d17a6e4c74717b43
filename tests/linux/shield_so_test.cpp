// The host shield and the crash vault in the Linux .so, seen from a host process:
// faults inside a guarded entry point are contained and logged to the XDG crash log,
// signals that are not ours still reach the host, and the vault lives under
// XDG_CONFIG_HOME. Two modules are loaded, as in a host that runs two of the suite's
// plug-ins: the production FenrowDesigner.so (FENROW_SO_PATH), and
// FenrowDesigner_faults.so (FENROW_FAULT_SO_PATH), the same core, engine, shield and
// entry point with a services seam that faults on request (services_faults.cpp).
#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/vst2_abi.h"

namespace {

using Entry = Vst2PluginEntry;

intptr_t VST2_CALL quietHost(Vst2Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == kAudioMasterVersion ? 2400 : 0;
}

// ---- the host's own fault handler -------------------------------------------------
// A host may handle SIGSEGV itself (a crash reporter, a JIT). Ours unprotects the one
// page a test protected and counts the fault; anything else crashes as usual.
std::atomic<char*> gProtectedPage{nullptr};
size_t gPageSize = 4096;
std::atomic<int> gHostHandled{0};

void hostFaultHandler(int sig, siginfo_t* info, void*) {
    char* page = gProtectedPage.load();
    char* address = static_cast<char*>(info->si_addr);
    if (sig == SIGSEGV && page && address >= page && address < page + gPageSize) {
        mprotect(page, gPageSize, PROT_READ | PROT_WRITE);
        gHostHandled.fetch_add(1);
        return;
    }
    signal(sig, SIG_DFL);  // the fault recurs on return and ends the process
}

std::string scratchFolder() { return FENROW_TEST_SCRATCH; }

// Before anything else in the process: the host's handler goes in first (so the
// plug-ins find it and chain to it), and HOME/XDG_CONFIG_HOME point into the build
// tree even when the test is run by hand.
struct ProcessSetUp {
    ProcessSetUp() {
        gPageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = hostFaultHandler;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, nullptr);
        mkdir(scratchFolder().c_str(), 0755);
        mkdir((scratchFolder() + "/home").c_str(), 0755);
        setenv("HOME", (scratchFolder() + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (scratchFolder() + "/config").c_str(), 1);
    }
} gProcessSetUp;

// ---- modules and effects ------------------------------------------------------------
struct Module {
    void* handle = nullptr;
    Entry entry = nullptr;
    explicit Module(const char* path) {
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle) entry = reinterpret_cast<Entry>(dlsym(handle, "VSTPluginMain"));
    }
};

Module& productionModule() {
    static Module module(FENROW_SO_PATH);
    return module;
}
Module& faultsModule() {
    static Module module(FENROW_FAULT_SO_PATH);
    return module;
}

struct Effect {
    Vst2Effect* effect = nullptr;
    explicit Effect(Module& module) {
        if (module.entry) effect = module.entry(quietHost);
        if (!effect) return;
        dispatch(kEffOpen);
        dispatch(kEffSetSampleRate, 0, 0, nullptr, 48000.f);
        dispatch(kEffSetBlockSize, 0, 256);
        dispatch(kEffMainsChanged, 0, 1);
    }
    ~Effect() {
        if (effect) dispatch(kEffClose);
    }
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.f) {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }
    intptr_t request(const char* what) { return dispatch(kEffEditOpen, 0, 0, const_cast<char*>(what)); }
    std::string chunk() {
        char* data = nullptr;
        const intptr_t size = dispatch(kEffGetChunk, 0, 0, &data);
        return size > 0 && data ? std::string(data, static_cast<size_t>(size)) : std::string();
    }
};

// A drum-like block: loud enough that the default program audibly changes it.
void fillBlock(std::vector<float>& left, std::vector<float>& right, int block) {
    for (size_t i = 0; i < left.size(); ++i) {
        const double t = double(block * left.size() + i);
        left[i] = static_cast<float>(0.6 * std::sin(t * 0.031) * std::exp(-std::fmod(t, 4000.0) / 900.0));
        right[i] = left[i] * 0.8f;
    }
}

// Processes one block; true when the output equals the input bit for bit.
bool processBlockPassesThrough(Effect& e, float* outL, float* outR, int block) {
    std::vector<float> left(256), right(256);
    fillBlock(left, right, block);
    float* inputs[4] = {left.data(), right.data(), nullptr, nullptr};
    float* outputs[2] = {outL, outR};
    e.effect->processReplacing(e.effect, inputs, outputs, 256);
    return std::memcmp(outL, left.data(), 256 * sizeof(float)) == 0 &&
           std::memcmp(outR, right.data(), 256 * sizeof(float)) == 0;
}

// ---- the crash log --------------------------------------------------------------------
std::string configBase() { return std::getenv("XDG_CONFIG_HOME"); }
std::string logPath(const std::string& base) { return base + "/FenrowAudio/CrashReports/host_shield_log.txt"; }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct LogEntry {
    std::vector<std::string> lines;
};

std::vector<LogEntry> readLog(const std::string& path) {
    std::vector<LogEntry> entries;
    std::istringstream in(readFile(path));
    std::string line;
    LogEntry current;
    while (std::getline(in, line)) {
        if (line.empty()) {
            if (!current.lines.empty()) entries.push_back(current);
            current = {};
        } else {
            current.lines.push_back(line);
        }
    }
    if (!current.lines.empty()) entries.push_back(current);
    return entries;
}

bool hasPrefix(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// One entry, line by line, as the shield writes it on Linux (LF line ends).
void expectEntry(const LogEntry& entry, const char* component, const char* exception, long threadId) {
    ASSERT_EQ(entry.lines.size(), 7u);
    const std::string& stamp = entry.lines[0];
    EXPECT_EQ(stamp.size(), 49u) << stamp;
    EXPECT_TRUE(stamp[0] == '[' && stamp[5] == '-' && stamp[8] == '-' && stamp[11] == ' ' && stamp[14] == ':' &&
                stamp[17] == ':' && stamp[20] == ']')
        << stamp;
    EXPECT_EQ(stamp.substr(21), " [FENROW HOST SHIELD ACTIVE]");
    EXPECT_EQ(entry.lines[1], "  Plugin:    FenrowDesigner");
    EXPECT_EQ(entry.lines[2], std::string("  Component: ") + component);
    EXPECT_EQ(entry.lines[3], std::string("  Exception: ") + exception);
    const std::string& address = entry.lines[4];
    ASSERT_TRUE(hasPrefix(address, "  Address:   0x")) << address;
    const std::string digits = address.substr(15);
    EXPECT_EQ(digits.size(), 16u) << address;
    EXPECT_EQ(digits.find_first_not_of("0123456789ABCDEF"), std::string::npos) << address;
    char thread[96];
    std::snprintf(thread, sizeof thread, "  Thread ID: %ld (0x%lX)", threadId, threadId);
    EXPECT_EQ(entry.lines[5], thread);
    EXPECT_EQ(entry.lines[6], "  Action:    DAW SHIELDED. Auto-bypassed cleanly without host crash.");
}

long currentThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

class LinuxShield : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The production module installs its handlers first, then the test module:
        // each chains to the one before, down to the host's.
        ASSERT_NE(productionModule().entry, nullptr) << dlerror();
        { Effect first(productionModule()); }
        ASSERT_NE(faultsModule().entry, nullptr) << dlerror();
        { Effect first(faultsModule()); }
    }
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (scratchFolder() + "/config").c_str(), 1);
        std::remove(logPath(configBase()).c_str());
        gHostHandled = 0;
    }
};

// ---- faults inside the dispatcher -------------------------------------------------------
TEST_F(LinuxShield, FaultsInTheDispatcherAreContainedLoggedAndChangeNothingElse) {
    struct Row {
        const char* request;
        const char* exception;
    } rows[] = {
        // A C++ exception from GCC-built code carries GCC's code 0x20474343, which the
        // exception table does not name (as in the DLL).
        {"throw", "UNKNOWN_EXCEPTION"},
        {"throw-int", "UNKNOWN_EXCEPTION"},
        {"segv", "0xC0000005 (EXCEPTION_ACCESS_VIOLATION)"},
        {"fpe", "0xC0000094 (INT_DIVIDE_BY_ZERO)"},
        {"ill", "0xC000001D (ILLEGAL_INSTRUCTION)"},
    };
    Effect e(faultsModule());
    ASSERT_NE(e.effect, nullptr);
    e.effect->setParameter(e.effect, 2, 0.25f);
    const std::string before = e.chunk();
    size_t expected = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        EXPECT_EQ(e.request(row.request), 0) << "the host receives 0 after a fault";
        const auto log = readLog(logPath(configBase()));
        ASSERT_EQ(log.size(), ++expected) << "one entry per fault, appended";
        expectEntry(log.back(), "HostDispatcher", row.exception, currentThreadId());
        // The instance is untouched and keeps working; audio is not bypassed.
        EXPECT_EQ(e.chunk(), before);
        EXPECT_FLOAT_EQ(e.effect->getParameter(e.effect, 2), 0.25f);
        std::vector<float> outL(256), outR(256);
        EXPECT_FALSE(processBlockPassesThrough(e, outL.data(), outR.data(), 0)) << "a dispatcher fault trips nothing";
    }
    EXPECT_EQ(e.request("nothing"), 1) << "the seam itself answers when nothing goes wrong";
    EXPECT_EQ(gHostHandled.load(), 0) << "no fault escaped to the host";
}

// A real host bug: a bad pointer handed to the production .so's dispatcher.
TEST_F(LinuxShield, BadHostPointersInTheProductionModuleAreContained) {
    Effect e(productionModule());
    ASSERT_NE(e.effect, nullptr);
    char* const wild = reinterpret_cast<char*>(16);
    EXPECT_EQ(e.dispatch(kEffGetParamName, 2, 0, wild), 0);
    // A chunk that ends in an inaccessible page.
    char* pages = static_cast<char*>(mmap(nullptr, 2 * gPageSize, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    const std::string text = "FENROWDESIGNER_V1:4:0.000000,1.000000,0.300000,";
    char* start = pages + gPageSize - text.size();
    std::memcpy(start, text.data(), text.size());
    mprotect(pages + gPageSize, gPageSize, PROT_NONE);
    EXPECT_EQ(e.dispatch(kEffSetChunk, 0, static_cast<intptr_t>(text.size() + 64), start), 0)
        << "the host claimed 64 bytes more than it mapped";
    munmap(pages, 2 * gPageSize);

    const auto log = readLog(logPath(configBase()));
    ASSERT_EQ(log.size(), 2u);
    for (const LogEntry& entry : log)
        expectEntry(entry, "HostDispatcher", "0xC0000005 (EXCEPTION_ACCESS_VIOLATION)", currentThreadId());
    char name[16] = {};
    EXPECT_EQ(e.dispatch(kEffGetParamName, 2, 0, name), 1);
    EXPECT_STREQ(name, "Attack");
    EXPECT_EQ(gHostHandled.load(), 0);
}

// ---- a fault in processing ------------------------------------------------------------
// The host's audio thread hands over an output buffer it cannot write. The guard logs
// "HostProcessReplacing" once; the pass-through copy of that block meets the same
// buffer and is guarded too, so nothing reaches the host; from the next block on the
// audio passes through.
TEST_F(LinuxShield, AFaultInProcessingPassesTheAudioThroughFromThenOn) {
    Effect e(productionModule());
    ASSERT_NE(e.effect, nullptr);
    char* page = static_cast<char*>(mmap(nullptr, gPageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(page, MAP_FAILED);
    ASSERT_GE(gPageSize, 256 * sizeof(float));
    std::vector<float> outL(256), outR(256);
    bool laterPassedThrough = true;
    long audioThread = 0;
    std::thread audio([&] {
        audioThread = currentThreadId();
        EXPECT_FALSE(processBlockPassesThrough(e, outL.data(), outR.data(), 0)) << "processing before the fault";
        processBlockPassesThrough(e, reinterpret_cast<float*>(page), outR.data(), 1);
        for (int block = 2; block < 6; ++block)
            laterPassedThrough = processBlockPassesThrough(e, outL.data(), outR.data(), block) && laterPassedThrough;
    });
    audio.join();
    munmap(page, gPageSize);

    const auto log = readLog(logPath(configBase()));
    ASSERT_EQ(log.size(), 1u) << "one fault, one entry";
    expectEntry(log[0], "HostProcessReplacing", "0xC0000005 (EXCEPTION_ACCESS_VIOLATION)", audioThread);
    EXPECT_TRUE(laterPassedThrough) << "later blocks pass the input through unchanged";
    EXPECT_EQ(gHostHandled.load(), 0) << "the fault in the pass-through copy reached the host";
}

// ---- signals that are not the plug-in's -------------------------------------------------
TEST_F(LinuxShield, FaultsOutsideThePlugInStillReachTheHostsHandler) {
    char* page = static_cast<char*>(mmap(nullptr, gPageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(page, MAP_FAILED);
    gProtectedPage = page;
    *static_cast<char volatile*>(page) = 7;  // the host's own fault, both plug-ins' handlers installed
    gProtectedPage = nullptr;
    EXPECT_EQ(gHostHandled.load(), 1);
    EXPECT_EQ(page[0], 7);
    munmap(page, gPageSize);
    EXPECT_TRUE(readLog(logPath(configBase())).empty()) << "not our fault, not our log";
}

// ---- where the files go -----------------------------------------------------------------
TEST_F(LinuxShield, CrashLogFollowsXdgConfigHomeAndFallsBackToDotConfig) {
    Effect e(faultsModule());
    ASSERT_NE(e.effect, nullptr);
    const std::string home = scratchFolder() + "/home";
    struct Row {
        const char* xdg;  // nullptr: unset
        std::string expectedBase;
    } rows[] = {
        {"/set-below", scratchFolder() + "/xdg-absolute"},
        {nullptr, home + "/.config"},
        {"relative/config", home + "/.config"},  // XDG: a relative value is ignored
        {"", home + "/.config"},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.xdg ? row.xdg : "(unset)");
        if (!row.xdg) unsetenv("XDG_CONFIG_HOME");
        else if (!std::strcmp(row.xdg, "/set-below")) setenv("XDG_CONFIG_HOME", row.expectedBase.c_str(), 1);
        else setenv("XDG_CONFIG_HOME", row.xdg, 1);
        std::remove(logPath(row.expectedBase).c_str());
        EXPECT_EQ(e.request("segv"), 0);
        const auto log = readLog(logPath(row.expectedBase));
        ASSERT_EQ(log.size(), 1u) << "expected the log at " << logPath(row.expectedBase);
        expectEntry(log[0], "HostDispatcher", "0xC0000005 (EXCEPTION_ACCESS_VIOLATION)", currentThreadId());
    }
    struct stat info {};
    EXPECT_NE(stat((scratchFolder() + "/relative").c_str(), &info), 0) << "nothing relative to the working folder";
}

TEST_F(LinuxShield, CrashVaultLivesUnderXdgConfigHome) {
    const std::string session = configBase() + "/FenrowAudio/CrashVault/FenrowDesigner_session.chnk";
    std::remove(session.c_str());
    Effect e(faultsModule());
    ASSERT_NE(e.effect, nullptr);
    EXPECT_EQ(e.request("snapshot?"), 0) << "no session file yet";
    e.dispatch(kEffSetProgram, 0, 7);
    e.effect->setParameter(e.effect, 3, 0.125f);
    ASSERT_EQ(e.request("save"), 1);
    const std::string saved = e.chunk();
    EXPECT_EQ(readFile(session), saved) << "the session file holds exactly the chunk";
    EXPECT_EQ(e.request("snapshot?"), 1);

    e.dispatch(kEffSetProgram, 0, 0);
    ASSERT_NE(e.chunk(), saved);
    ASSERT_EQ(e.request("recover"), 1);
    EXPECT_EQ(e.chunk(), saved) << "RECOVER brings the saved state back";

    Effect later(faultsModule());
    EXPECT_EQ(later.request("snapshot?"), 1) << "a new instance finds the session file";
    // Only the session file is left behind, no temporary files.
    std::vector<std::string> names;
    if (DIR* dir = opendir((configBase() + "/FenrowAudio/CrashVault").c_str())) {
        while (dirent* d = readdir(dir))
            if (d->d_name[0] != '.') names.push_back(d->d_name);
        closedir(dir);
    }
    EXPECT_EQ(names, std::vector<std::string>{"FenrowDesigner_session.chnk"});

    // Without XDG_CONFIG_HOME the vault is under ~/.config.
    unsetenv("XDG_CONFIG_HOME");
    const std::string fallback = scratchFolder() + "/home/.config/FenrowAudio/CrashVault/FenrowDesigner_session.chnk";
    std::remove(fallback.c_str());
    ASSERT_EQ(e.request("save"), 1);
    EXPECT_EQ(readFile(fallback), saved);
}

}  // namespace
