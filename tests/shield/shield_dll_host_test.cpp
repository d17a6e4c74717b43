// A small host that loads FenrowDesigner.dll through VSTPluginMain under Wine and makes
// its entry points fault the way a misbehaving host can: buffers and pointers into
// memory that is reserved but not committed, or a guard page. The DLL must answer
// safely, pass the audio through and log each fault once: a "[date time] [FENROW HOST
// SHIELD ACTIVE]" line, then Plugin, Component, Exception, Address, Thread ID and Action
// lines and an empty line.
#include <windows.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/vst2_abi.h"
#include "tests/shield/shield_test_support.h"

using namespace shieldtest;

namespace {

// Used for the block size told to the plug-in, the length of the buffers and each processing call,
// so the three agree.
constexpr int kFrames = 128;
// The test knows the DLL only through its VST2 interface, so these indices are repeated here and
// must follow the plug-in's own parameter order.
constexpr int32_t kParamScOn = 10, kParamScExt = 11;

// The DLL's path as the build names it (a Unix path under Wine: reach it through Z:).
std::wstring dllPath() {
    std::string path = FENROW_SHIELD_TEST_DLL;
    // A path such as /build/x.dll becomes Z:\build\x.dll; one that does not start with a slash is
    // used as it stands.
    if (!path.empty() && path[0] == '/') {
        for (char& c : path)
            if (c == '/') c = '\\';
        path = "Z:" + path;
    }
    // Widens byte by byte, which gives the right path only while it is plain ASCII.
    return std::wstring(path.begin(), path.end());
}

// The version request gets 2400, the value of a VST 2.4 host; everything else gets 0.
intptr_t VST2_CALL hostCallback(Vst2Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == kAudioMasterVersion ? 2400 : 0;
}

// Holds one load of the DLL and one effect made from it. When any step of loading fails, the
// constructor returns early with effect still null, so a test must check effect before it uses the
// object.
class LoadedPlugin {
public:
    LoadedPlugin() {
        module_ = LoadLibraryW(dllPath().c_str());
        if (!module_) return;
        using Entry = Vst2PluginEntry;
        auto entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module_, "VSTPluginMain")));
        if (!entry) return;
        effect = entry(hostCallback);
        if (!effect) return;
        call(kEffOpen);
        call(kEffSetSampleRate, 0, 0, nullptr, 44100.f);
        call(kEffSetBlockSize, 0, kFrames);
        // Switches processing on, after the sample rate and block size have been set.
        call(kEffMainsChanged, 0, 1);
        // The external sidechain feeds the detector: the engine reads inputs 3 and 4.
        effect->setParameter(effect, kParamScOn, 1.f);
        effect->setParameter(effect, kParamScExt, 1.f);
        // The plug-in gets these pointers and not the vectors directly. A test can therefore aim
        // one at bad memory while process() goes on filling the real buffers, and the host side
        // itself never faults.
        for (int c = 0; c < 4; ++c) inputs[c] = in[c].data();
        for (int c = 0; c < 2; ++c) outputs[c] = out[c].data();
    }
    // The effect is closed first, because its code is gone once the module is freed. Two objects
    // in one test each hold their own reference to the module.
    ~LoadedPlugin() {
        if (effect) call(kEffClose);
        if (module_) FreeLibrary(module_);
    }
    // A copy would close the effect and free the module twice, and its pointers would still aim at
    // the buffers of the original.
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    intptr_t call(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                  float opt = 0.f) {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }

    // The signal depends only on the block number, so two plug-ins given the same number receive
    // identical input and their outputs can be compared exactly.
    void process(int block) {
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < kFrames; ++i) {
                // Restarts the decay every 50 samples and carries on across blocks: block 1 begins
                // at 128 % 50 = 28.
                const int t = (block * kFrames + i) % 50;
                // The main inputs peak at 0.9 and the sidechain at 0.4. Even samples are negative
                // and scaled by 0.8, so the very first main sample is -0.72.
                in[c][i] = (c < 2 ? 0.9f : 0.4f) * std::exp(-t / 5.f) * ((i & 1) ? 1.f : -0.8f);
            }
        effect->processReplacing(effect, inputs, outputs, kFrames);
    }
    // Compares for exact equality, which holds when the block was copied through and not
    // processed.
    bool outputIsInput() const { return out[0] == in[0] && out[1] == in[1]; }

    Vst2Effect* effect = nullptr;
    std::vector<float> in[4] = {std::vector<float>(kFrames), std::vector<float>(kFrames),
                                std::vector<float>(kFrames), std::vector<float>(kFrames)};
    std::vector<float> out[2] = {std::vector<float>(kFrames), std::vector<float>(kFrames)};
    float* inputs[4] = {};
    float* outputs[2] = {};

private:
    HMODULE module_ = nullptr;
};

class ShieldDll : public ::testing::Test {
protected:
    void SetUp() override {
        folder = useFreshConfigFolder(std::string("dll-") +
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    fs::path folder;
};

TEST_F(ShieldDll, ProcessingFaultIsLoggedOnceAndTheAudioPassesThrough) {
    // The reference runs the same blocks without a fault. Three matching blocks that differ from
    // the input show that the engine is working before it is made to fail.
    LoadedPlugin reference, plugin;
    ASSERT_NE(plugin.effect, nullptr) << "could not load the DLL";
    InaccessiblePage reserved;
    for (int b = 0; b < 3; ++b) {
        reference.process(b);
        plugin.process(b);
        ASSERT_EQ(plugin.out[0], reference.out[0]);
    }
    ASSERT_FALSE(plugin.outputIsInput()) << "the engine must change the test signal";

    // Only the sidechain pointers go bad. The main inputs stay readable, so the pass-through still
    // has audio to copy.
    plugin.inputs[2] = plugin.inputs[3] = reserved.as<float>();
    plugin.process(3);
    EXPECT_TRUE(plugin.outputIsInput()) << "the faulting block carries the input";
    const auto log = readLog(folder);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].component, "HostProcessReplacing");
    EXPECT_EQ(log[0].exception, "0xC0000005 (EXCEPTION_ACCESS_VIOLATION)");
    EXPECT_EQ(log[0].threadId, GetCurrentThreadId());

    // The bad pointers stay in place for 66 more blocks, 4 to 69. Output equal to the input and a
    // log still at one entry show that the faulting path is not entered again.
    for (int b = 4; b < 70; ++b) {
        plugin.process(b);
        ASSERT_TRUE(plugin.outputIsInput()) << "block " << b;
    }
    EXPECT_EQ(readLog(folder).size(), 1u);
    // The rest of the record is unaffected.
    char name[32] = {};
    EXPECT_EQ(plugin.call(kEffGetEffectName, 0, 0, name), 1);
    EXPECT_STREQ(name, "FenrowDesigner");
    EXPECT_EQ(plugin.effect->getParameter(plugin.effect, kParamScExt), 1.f);
}

TEST_F(ShieldDll, UnreadableMainInputDoesNotTakeTheHostDown) {
    LoadedPlugin plugin;
    ASSERT_NE(plugin.effect, nullptr);
    InaccessiblePage reserved;
    // The pass-through after the fault reads the same unreadable buffer.
    plugin.inputs[0] = reserved.as<float>();
    plugin.process(0);
    const auto log = readLog(folder);
    // The engine and the pass-through can both stumble over this buffer, yet the host's single
    // call may leave only one entry.
    ASSERT_EQ(log.size(), 1u) << "one fault, one entry";
    EXPECT_EQ(log[0].component, "HostProcessReplacing");
    // Makes the input readable again without reloading the plug-in, so the next block shows the
    // state the fault left behind.
    plugin.inputs[0] = plugin.in[0].data();
    plugin.process(1);
    EXPECT_TRUE(plugin.outputIsInput()) << "tripped: the next good block passes through";
}

TEST_F(ShieldDll, CodeOutsideTheTableIsLoggedAsUnknown) {
    LoadedPlugin plugin;
    ASSERT_NE(plugin.effect, nullptr);
    // A sidechain buffer in a guard page: the first touch raises STATUS_GUARD_PAGE_VIOLATION.
    void* guarded = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE | PAGE_GUARD);
    ASSERT_NE(guarded, nullptr);
    // Windows clears the guard flag at the first touch, so the page raises this exception once and
    // would then read normally.
    plugin.inputs[2] = plugin.inputs[3] = static_cast<float*>(guarded);
    plugin.process(0);
    // Inputs 3 and 4 still point to this page, so no further block may be processed in this test.
    VirtualFree(guarded, 0, MEM_RELEASE);
    EXPECT_TRUE(plugin.outputIsInput());
    const auto log = readLog(folder);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].exception, "UNKNOWN_EXCEPTION");
    EXPECT_EQ(log[0].component, "HostProcessReplacing");
}

TEST_F(ShieldDll, DispatcherFaultAnswersZeroAndLeavesTheAudioAlone) {
    LoadedPlugin reference, plugin;
    ASSERT_NE(plugin.effect, nullptr);
    InaccessiblePage reserved;
    // Opcodes that use the pointer argument in both directions: some write text or an address to
    // it, others read a name or chunk data from it. For effSetChunk the value 100 is the byte
    // count that makes it read.
    const struct {
        const char* name;
        int32_t opcode, index;
        intptr_t value;
    } rows[] = {
        {"effGetParamName", kEffGetParamName, 2, 0},
        {"effGetParamLabel", kEffGetParamLabel, 3, 0},
        {"effGetParamDisplay", kEffGetParamDisplay, 4, 0},
        {"effGetProgramName", kEffGetProgramName, 0, 0},
        {"effSetProgramName", kEffSetProgramName, 0, 0},
        {"effGetProgramNameIndexed", kEffGetProgramNameIndexed, 5, 0},
        {"effGetVendorString", kEffGetVendorString, 0, 0},
        {"effGetChunk", kEffGetChunk, 0, 0},
        {"effSetChunk", kEffSetChunk, 0, 100},
        {"effCanDo", kEffCanDo, 0, 0},
    };
    // The log is read again in full after each row, so it must have grown by exactly one entry
    // each time.
    size_t expected = 0;
    int block = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(plugin.call(row.opcode, row.index, row.value, reserved.as<void>()), 0);
        const auto log = readLog(folder);
        ASSERT_EQ(log.size(), ++expected);
        EXPECT_EQ(log.back().component, "HostDispatcher");
        EXPECT_EQ(log.back().exception, "0xC0000005 (EXCEPTION_ACCESS_VIOLATION)");
        // The reference never sees a bad dispatcher call. Equal output after each row shows that
        // such a fault, unlike one while processing, does not switch the plug-in to pass-through.
        reference.process(block);
        plugin.process(block);
        ++block;
        EXPECT_EQ(plugin.out[0], reference.out[0]) << "audio must be unaffected";
        EXPECT_EQ(plugin.out[1], reference.out[1]);
        EXPECT_FALSE(plugin.outputIsInput()) << "the shield must not have tripped";
    }
}

TEST_F(ShieldDll, HostSurvivesAThousandFaultsInARow) {
    LoadedPlugin reference, plugin;
    ASSERT_NE(plugin.effect, nullptr);
    InaccessiblePage reserved;
    int answered = 0;
    // The index cycles through 0 to 11, so the faults are spread over twelve parameters.
    for (int i = 0; i < 1000; ++i)
        if (plugin.call(kEffGetParamName, i % 12, 0, reserved.as<void>()) == 0) ++answered;
    EXPECT_EQ(answered, 1000);
    const auto log = readLog(folder);
    // The calls come one after another from a single thread, so no entry has to be dropped, unlike
    // in the two-thread test.
    EXPECT_EQ(log.size(), 1000u);
    for (int b = 0; b < 3; ++b) {
        reference.process(b);
        plugin.process(b);
        EXPECT_EQ(plugin.out[0], reference.out[0]);
    }
}

TEST_F(ShieldDll, TwoThreadsFaultingAtOnceWriteWholeEntries) {
    LoadedPlugin first, second;
    ASSERT_NE(first.effect, nullptr);
    InaccessiblePage reserved;
    constexpr int kEach = 300;
    std::atomic<int> ready{0}, answered{0};
    std::atomic<DWORD> ids[2] = {{0}, {0}};
    auto run = [&](LoadedPlugin* plugin, int slot) {
        // Stored before the thread reports ready, so both ids are set by the time either thread
        // starts to fault.
        ids[slot] = GetCurrentThreadId();
        // Each thread then spins until both have arrived, so that their faults overlap as much as
        // possible.
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        for (int i = 0; i < kEach; ++i)
            if (plugin->call(kEffGetParamName, 1, 0, reserved.as<void>()) == 0) answered.fetch_add(1);
    };
    std::thread a(run, &first, 0), b(run, &second, 1);
    a.join();
    b.join();
    // All 600 calls must be answered with 0, including those whose log entry was dropped.
    EXPECT_EQ(answered.load(), 2 * kEach);
    const auto log = readLog(folder);  // every entry whole; some dropped while the flag was taken
    EXPECT_GE(log.size(), 1u);
    EXPECT_LE(log.size(), static_cast<size_t>(2 * kEach));
    for (const LogEntry& e : log) {
        EXPECT_EQ(e.component, "HostDispatcher");
        EXPECT_TRUE(e.threadId == ids[0] || e.threadId == ids[1]) << e.threadId;
    }
}

TEST_F(ShieldDll, WithoutAppDataNothingIsWrittenAndResultsStaySafe) {
    LoadedPlugin plugin;
    ASSERT_NE(plugin.effect, nullptr);
    InaccessiblePage reserved;
    // Removed only after the plug-in has loaded, so the missing folder is met at the time of the
    // fault.
    SetEnvironmentVariableW(L"APPDATA", nullptr);
    EXPECT_EQ(plugin.call(kEffGetParamName, 0, 0, reserved.as<void>()), 0);
    // The same again for the processing path: the audio has to pass through even when the fault
    // cannot be logged.
    plugin.inputs[2] = plugin.inputs[3] = reserved.as<float>();
    plugin.process(0);
    EXPECT_TRUE(plugin.outputIsInput());
    // The environment belongs to the whole process, so the folder is put back before the test
    // ends.
    SetEnvironmentVariableW(L"APPDATA", folder.wstring().c_str());
    EXPECT_FALSE(fs::exists(folder / "FenrowAudio" / "CrashReports"));
}

TEST_F(ShieldDll, EntriesAreAppendedWithAnEmptyLineBetween) {
    // 17 bytes with the line end, the length that the comparison and the substr below cut off.
    writeBytes(logPathIn(folder), "an earlier line\r\n");
    LoadedPlugin plugin;
    ASSERT_NE(plugin.effect, nullptr);
    InaccessiblePage reserved;
    plugin.call(kEffGetParamLabel, 0, 0, reserved.as<void>());
    plugin.call(kEffGetParamDisplay, 0, 0, reserved.as<void>());
    const std::string bytes = readBytes(logPathIn(folder));
    ASSERT_EQ(bytes.compare(0, 17, "an earlier line\r\n"), 0);
    const std::string rest = bytes.substr(17);
    EXPECT_EQ(parseLog(rest).size(), 2u);
    // Finds the end of the last line plus the empty line. The four characters are skipped to reach
    // the "[" that opens the second entry.
    const size_t firstEnd = rest.find("\r\n\r\n");
    ASSERT_NE(firstEnd, std::string::npos);
    EXPECT_EQ(rest.compare(firstEnd + 4, 1, "["), 0) << "the second entry follows the empty line";
    // The last entry ends with an empty line as well, so the next one can be appended without
    // looking at what is there.
    EXPECT_EQ(rest.substr(rest.size() - 4), "\r\n\r\n");
}

std::atomic<int> gSeenAfterUnload{0};

// Counts only the stack overflow code and passes other exceptions on. Its answer resumes the
// program right after the raise.
LONG CALLBACK countsAfterUnload(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode != STATUS_STACK_OVERFLOW) return EXCEPTION_CONTINUE_SEARCH;
    gSeenAfterUnload.fetch_add(1);
    return EXCEPTION_CONTINUE_EXECUTION;
}

TEST_F(ShieldDll, UnloadedModuleLeavesNoHandlerBehind) {
    {
        // Lives in a block of its own, so the effect is closed and the module freed before the
        // checks below.
        LoadedPlugin plugin;
        ASSERT_NE(plugin.effect, nullptr);
        plugin.call(kEffGetParamName, 0, 0, nullptr);  // the shield's runtime is up
    }
    if (GetModuleHandleW(L"FenrowDesigner.dll") != nullptr)
        GTEST_SKIP() << "the module is still pinned by one of its threads";
    // A vectored handler left in an unmapped module would crash this process now.
    PVOID handler = AddVectoredExceptionHandler(1, countsAfterUnload);
    // Raised by hand, so no stack is really used up. Flags of 0 make it continuable, which lets
    // the handler's answer return here.
    RaiseException(STATUS_STACK_OVERFLOW, 0, 0, nullptr);
    RemoveVectoredExceptionHandler(handler);
    EXPECT_EQ(gSeenAfterUnload.load(), 1);
}

}  // namespace
