// The guards: every kind of fault inside a guarded body is caught, logged once under its
// component and code, and the caller goes on with its registers and floating-point
// control intact; faults outside our guards are not ours.
#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shield/host_guard.h"
#include "shield/shield_log.h"
#include "tests/shield/shield_test_support.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

#if !defined(_WIN32)
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

using namespace shieldtest;

// register_check_sysv64.S and register_check_win64.S
extern "C" void shieldtest_clobber_and_fault(void*);
// Runs `body` through the guard it is handed and returns that guard's result as an int, 0 after a
// fault and 1 after completion. `mismatches` comes back as 0 when the registers are unchanged.
extern "C" int shieldtest_guard_keeps_registers(const char* component, GuardedBody body, void* context,
                                                uint32_t* mismatches,
                                                bool (*guard)(const char*, GuardedBody, void*));

namespace {

// Each test gets its own config folder and a free writer flag, so the entry counts in the tests
// start from zero.
class ShieldGuard : public ::testing::Test {
protected:
    void SetUp() override {
        folder = useFreshConfigFolder(std::string("guard-") +
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The flag outlives a single test. Left at 1, it would make the writer skip its entries
        // and the counts below would fail.
        shieldLogWriterFlag().store(0);
    }
    // Parses the log file anew on each call, so a saved result is a snapshot that later faults do
    // not change.
    std::vector<LogEntry> entries() const { return readLog(folder); }
    fs::path folder;
};

// Adds one rather than setting a value, so a body run twice shows up as 2. The context must point
// to an int.
void completes(void* context) { *static_cast<int*>(context) += 1; }

// The block guard around a body of one context, as the tables here call every guard.
bool runBlockGuardOn(const char* component, GuardedBody body, void* context) {
    // A block takes a single context pointer, so the body and its own context travel together. The
    // struct lives in this frame, which outlasts the guarded call.
    struct Call {
        GuardedBody body;
        void* context;
    } call{body, context};
    // The lambda captures nothing, which is what lets it become a plain function pointer; all it
    // needs arrives through `c`. The site has no fallback, so a fault is only logged.
    const GuardedBlockSite site{component, [](void* c, float**, float**, int32_t) {
        const auto& k = *static_cast<const Call*>(c);
        k.body(k.context);
    }, nullptr};
    return runGuardedBlock(site, &call, nullptr, nullptr, 0);
}

// Both guards in one signature, the same that shieldtest_guard_keeps_registers takes, so a test
// can loop over them.
struct Guard {
    const char* name;
    bool (*run)(const char*, GuardedBody, void*);
};
const Guard kGuards[] = {{"runGuarded", runGuarded}, {"runGuardedBlock", runBlockGuardOn}};

// Faults on purpose: the sanitizers must not stop it before the hardware does.
#define DELIBERATE_FAULT __attribute__((noinline, no_sanitize("undefined")))

// The volatile read has to happen although its value is dropped. With a null context it reads
// address 0.
DELIBERATE_FAULT void readsPointer(void* context) {
    const volatile int* p = static_cast<const volatile int*>(context);
    (void)*p;
}

DELIBERATE_FAULT void writesPointer(void* context) { *static_cast<volatile int*>(context) = 1; }

// Written in assembly because a C++ division by zero is undefined and the compiler may fold it
// away. It divides edx:eax = 1 by ecx = 0, so the processor raises the divide error.
DELIBERATE_FAULT void dividesByZero(void*) {
    __asm__ volatile("xorl %%edx, %%edx\n\txorl %%ecx, %%ecx\n\tmovl $1, %%eax\n\tdivl %%ecx"
                     ::: "eax", "ecx", "edx");
}

DELIBERATE_FAULT void executesUd2(void*) { __asm__ volatile("ud2"); }

void throwsInt(void*) { throw 42; }
void throwsRuntimeError(void*) { throw std::runtime_error("escaped"); }

// The exception never leaves the body. A guard that reacted to the throw itself, and not to its
// escape, would return false for this one.
void catchesItsOwn(void* context) {
    try {
        throw std::logic_error("handled inside");
    } catch (const std::exception&) {
        *static_cast<int*>(context) = 7;
    }
}

// `needsPage` selects the context: the inaccessible page or null. `exception` is the full text
// expected in the log entry.
struct FaultRow {
    const char* name;
    GuardedBody body;
    bool needsPage;
    const char* exception;
};

// The counter shows which bodies ran: 0 becomes 1 in `completes`, then 7 in `catchesItsOwn`.
TEST_F(ShieldGuard, CompletedBodyReturnsTrueAndLogsNothing) {
    int runs = 0;
    EXPECT_TRUE(runGuarded(kGuardDispatcher, completes, &runs));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(runGuarded(kGuardDispatcher, catchesItsOwn, &runs));
    EXPECT_EQ(runs, 7);
    // A null body counts as completed: there is nothing to call and nothing to log.
    EXPECT_TRUE(runGuarded(kGuardDispatcher, nullptr, nullptr));
    EXPECT_FALSE(fileExists(logPathIn(folder)));
}

// Runs 7 kinds of fault through 2 guards, which makes 14 entries in one log.
TEST_F(ShieldGuard, EachFaultKindIsCaughtAndLoggedOnce) {
    InaccessiblePage page;
    const FaultRow rows[] = {
        {"read of an inaccessible page", readsPointer, true, "0xC0000005 (EXCEPTION_ACCESS_VIOLATION)"},
        {"write to an inaccessible page", writesPointer, true, "0xC0000005 (EXCEPTION_ACCESS_VIOLATION)"},
        {"read of address 0", readsPointer, false, "0xC0000005 (EXCEPTION_ACCESS_VIOLATION)"},
        {"integer divide by zero", dividesByZero, false, "0xC0000094 (INT_DIVIDE_BY_ZERO)"},
        {"illegal instruction", executesUd2, false, "0xC000001D (ILLEGAL_INSTRUCTION)"},
        // A GCC C++ exception travels as 0x20474343, which the table does not name.
        {"C++ exception (int)", throwsInt, false, "UNKNOWN_EXCEPTION"},
        {"C++ exception (std::runtime_error)", throwsRuntimeError, false, "UNKNOWN_EXCEPTION"},
    };
    // Runs on across both guards, because entries are appended to the same file.
    size_t expected = 0;
    for (const Guard& guard : kGuards) {
        for (const FaultRow& row : rows) {
            SCOPED_TRACE(std::string(guard.name) + ": " + row.name);
            // Only the pointer bodies look at the context; the divide, ud2 and throwing bodies
            // ignore it.
            EXPECT_FALSE(guard.run(kGuardProcessReplacing, row.body, row.needsPage ? page.as<void>() : nullptr));
            const auto log = entries();
            // Must stop the test on a mismatch, since back() on an empty log is undefined. Growing
            // by exactly one proves that the fault was neither lost nor logged twice.
            ASSERT_EQ(log.size(), ++expected);
            EXPECT_EQ(log.back().component, "HostProcessReplacing");
            EXPECT_EQ(log.back().exception, row.exception);
            EXPECT_EQ(log.back().threadId, currentThreadId());
            // Holds for the read of address 0 too, so the logged address is not the one the body
            // tried to read.
            EXPECT_NE(log.back().address, "0000000000000000");
        }
    }
    EXPECT_EQ(shieldLogWriterFlag().load(), 0);
}

TEST_F(ShieldGuard, ComponentNamesAreWrittenAsGiven) {
    const char* names[] = {kGuardDispatcher, kGuardSetParameter, kGuardGetParameter,
                           kGuardProcessReplacing, kGuardWndProc, kGuardPaint, nullptr};
    // The faults happen in the order of the table, so log[i] belongs to names[i]. The null name at
    // the end has to come out as "Unknown".
    for (const char* name : names) EXPECT_FALSE(runGuarded(name, readsPointer, nullptr));
    const auto log = entries();
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[0].component, "HostDispatcher");
    EXPECT_EQ(log[1].component, "HostSetParameter");
    EXPECT_EQ(log[2].component, "HostGetParameter");
    EXPECT_EQ(log[3].component, "HostProcessReplacing");
    EXPECT_EQ(log[4].component, "DesignerWndProc");
    EXPECT_EQ(log[5].component, "PaintEditor");
    EXPECT_EQ(log[6].component, "Unknown");
}

// Starts with the opposite of what the test expects, so a body that never ran cannot pass.
struct NestedCall {
    bool innerResult = true;
    int afterInner = 0;
};

TEST_F(ShieldGuard, InnerGuardCatchesAndOuterGoesOn) {
    NestedCall call;
    EXPECT_TRUE(runGuarded(kGuardDispatcher, [](void* context) {
        auto& c = *static_cast<NestedCall*>(context);
        // The divide error ends only the inner body. The inner guard returns false here, the outer
        // body carries on, and the outer guard therefore reports completion.
        c.innerResult = runGuarded(kGuardPaint, dividesByZero, nullptr);
        c.afterInner = 1;
    }, &call));
    EXPECT_FALSE(call.innerResult);
    EXPECT_EQ(call.afterInner, 1);
    const auto log = entries();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].component, "PaintEditor");

    // After the inner guard is gone, the outer one catches.
    EXPECT_FALSE(runGuarded(kGuardDispatcher, [](void*) {
        // Static, because a lambda that becomes a function pointer cannot capture a local. The
        // inner guard completes and is gone before the divide, so the fault falls to the outer
        // guard.
        static int runs = 0;
        runGuarded(kGuardPaint, completes, &runs);
        dividesByZero(nullptr);
    }, nullptr));
    ASSERT_EQ(entries().size(), 2u);
    EXPECT_EQ(entries()[1].component, "HostDispatcher");
}

// The two endings differ in runGuarded: a hardware fault brings back the caller's MXCSR, while an
// escaped C++ exception leaves the control bits the body set.
TEST_F(ShieldGuard, FloatingPointControlIsRestoredAfterAFault) {
#if defined(__x86_64__) || defined(_M_X64)
    const unsigned before = _mm_getcsr();
    EXPECT_FALSE(runGuarded(kGuardProcessReplacing, [](void*) {
        _mm_setcsr(0x9FC0u | 0x6000u);  // FTZ, DAZ, round toward zero
        readsPointer(nullptr);
    }, nullptr));
    // Compares the whole register, sticky exception flags included.
    EXPECT_EQ(_mm_getcsr(), before);
    EXPECT_FALSE(runGuarded(kGuardProcessReplacing, [](void*) {
        _mm_setcsr(0x9FC0u);
        throw 1;
    }, nullptr));
    // 0x3F covers the six sticky exception flags, which ordinary floating-point work may set on
    // the way out. The control bits above them must still be 0x9FC0.
    EXPECT_EQ(_mm_getcsr() & ~0x3Fu, (0x9FC0u) & ~0x3Fu)
        << "a C++ exception unwinds normally: what the body set stays, as after a return";
    // The throwing body's mode is still in force here. Without this line the rest of the thread's
    // work would run with FTZ and DAZ on.
    _mm_setcsr(before);
#endif
}

// Unlike runGuarded, the block guard gives the body a fixed MXCSR and puts the caller's back on
// all three endings, the throw included.
TEST_F(ShieldGuard, AudioGuardFlushesDenormalsAndGivesTheCallerItsStateBack) {
#if defined(__x86_64__) || defined(_M_X64)
    const unsigned saved = _mm_getcsr();
    struct Ending {
        const char* name;
        GuardedBody body;  // records MXCSR as the body sees it in *context, then ends its way
        bool completes;
    };
    const Ending endings[] = {
        {"returns", [](void* c) { *static_cast<unsigned*>(c) = _mm_getcsr(); }, true},
        {"faults", [](void* c) { *static_cast<unsigned*>(c) = _mm_getcsr(); readsPointer(nullptr); }, false},
        {"throws", [](void* c) { *static_cast<unsigned*>(c) = _mm_getcsr(); throw 1; }, false},
    };
    // default; FTZ and DAZ already on; round toward zero; every sticky flag; round down, FTZ only
    for (const unsigned caller : {0x1F80u, 0x9FC0u, 0x7F80u, 0x1FBFu, 0xBF80u}) {
        for (const Ending& ending : endings) {
            unsigned inside = 0;
            // Set right before the call and read right after it, so that nothing else gets the
            // chance to change the sticky flags.
            _mm_setcsr(caller);
            const bool completed = runBlockGuardOn(kGuardProcessReplacing, ending.body, &inside);
            const unsigned after = _mm_getcsr();
            // The test's own mode returns before the checks, which should not run under the caller
            // state being tried.
            _mm_setcsr(saved);
            EXPECT_EQ(completed, ending.completes) << ending.name;
            // The sticky flags are masked out because only the control bits are fixed. Caller
            // 0x7F80 rounds toward zero, yet the body must see 0x9FC0.
            EXPECT_EQ(inside & ~0x3Fu, 0x9FC0u)
                << std::hex << caller << ": the block's own state, FTZ and DAZ on, round to nearest, all masked";
            // Nothing is masked here: 0x1FBF must come back with all six sticky flags set, and
            // 0x1F80 with none.
            EXPECT_EQ(after, caller) << std::hex << caller << " " << ending.name;
        }
    }
    // 5 caller states times the 2 endings that do not complete; the returning one logs nothing.
    EXPECT_EQ(entries().size(), 10u) << "each fault and exception logged once";
#endif
}

struct BlockArguments {
    void* context;
    float** inputs;
    float** outputs;
    int32_t frames;
    bool innerCompleted;
};

// The context must point to a BlockArguments, which also receives its own address, so the test can
// compare it with &seen.
void recordsItsArguments(void* context, float** inputs, float** outputs, int32_t frames) {
    auto& seen = *static_cast<BlockArguments*>(context);
    seen = {context, inputs, outputs, frames, false};
}

// A named function rather than a lambda, because the test compares its address with the logged
// one.
void throwsFromTheBlock(void*, float**, float**, int32_t) { throw std::runtime_error("escaped"); }

// Leaves MXCSR other than the block's and the caller's, so that the fallback can tell whose
// it runs with.
void faultsInTheBlock(void*, float**, float**, int32_t) {
    _mm_setcsr(0x9FC0u | 0x6000u);
    readsPointer(nullptr);
}

// `folder` is set by the test before the call; the other fields are filled in by the fallback.
struct Fallback {
    BlockArguments seen;
    unsigned mxcsr;
    size_t logged;
    fs::path folder;
};
// The fallback receives the host's context, which is the test's `seen`, so its own record has to
// be reached through a global. It must be set before a site using recordsTheFallback can fault.
Fallback* gFallback = nullptr;

void recordsTheFallback(void* context, float** inputs, float** outputs, int32_t frames) {
    gFallback->seen = {context, inputs, outputs, frames, false};
    gFallback->mxcsr = _mm_getcsr();
    // Counts the entries on disk at this very moment, which shows whether the fault was logged
    // before the fallback ran.
    gFallback->logged = readLog(gFallback->folder).size();
}

// Gives the form that parsed entries hold: 16 upper-case digits without 0x, so 0x1000 becomes
// 0000000000001000. The 17th char is the terminator.
std::string hexAddress(const void* p) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

// The host's arguments reach the body as they came, with nothing in between to lose one;
// after a fault or a C++ exception the site's fallback gets them too, once the fault is
// logged and with the caller's MXCSR; a C++ exception is reported with the body it escaped
// from; a guard inside the block links into the chain and leaves it as it found it.
TEST_F(ShieldGuard, BlockGuardPassesTheHostsArgumentsOn) {
    float left[4] = {}, right[4] = {};
    // The same two buffers in opposite order, so swapped input and output arrays would be noticed.
    float* inputs[2] = {left, right};
    float* outputs[2] = {right, left};
    BlockArguments seen{};
    const GuardedBlockSite records{kGuardProcessReplacing, recordsItsArguments, recordsTheFallback};
    // The guard passes the frame count on unchecked, even when huge or negative. The buffers hold
    // only 4 floats, but no body here touches a sample.
    for (const int32_t frames : {1, 512, 0x7FFFFFFF, -3}) {
        seen = {};
        EXPECT_TRUE(runGuardedBlock(records, &seen, inputs, outputs, frames));
        EXPECT_EQ(seen.context, &seen);
        EXPECT_EQ(seen.inputs, inputs);
        EXPECT_EQ(seen.outputs, outputs);
        EXPECT_EQ(seen.frames, frames);
    }
    // gFallback is still null, so this also relies on a null body counting as completed and not
    // calling the fallback.
    EXPECT_TRUE(runGuardedBlock(GuardedBlockSite{kGuardProcessReplacing, nullptr, recordsTheFallback}, nullptr,
                                nullptr, nullptr, 0));
    EXPECT_FALSE(fileExists(logPathIn(folder)));

    const unsigned caller = _mm_getcsr();
    Fallback fallback{};
    gFallback = &fallback;
    for (const GuardedBlock body : {faultsInTheBlock, throwsFromTheBlock}) {
        // Clears the last round's values so they cannot pass for new ones. This wipes `folder` as
        // well, hence the next line.
        fallback = {};
        fallback.folder = folder;
        EXPECT_FALSE(runGuardedBlock(GuardedBlockSite{kGuardProcessReplacing, body, recordsTheFallback}, &seen,
                                     inputs, outputs, 7));
        EXPECT_EQ(fallback.seen.context, &seen);
        EXPECT_EQ(fallback.seen.inputs, inputs);
        EXPECT_EQ(fallback.seen.outputs, outputs);
        EXPECT_EQ(fallback.seen.frames, 7);
        EXPECT_EQ(fallback.mxcsr, caller) << std::hex << fallback.mxcsr;
        // Both sides are 1 in the first round and 2 in the second. A fallback called before the
        // logging would have seen 0 and 1.
        EXPECT_EQ(fallback.logged, entries().size()) << "logged before the fallback";
    }
    gFallback = nullptr;
    // No fallback: the fault is only logged.
    EXPECT_FALSE(runGuardedBlock(GuardedBlockSite{kGuardProcessReplacing, faultsInTheBlock, nullptr}, nullptr,
                                 inputs, outputs, 1));
    EXPECT_EQ(_mm_getcsr(), caller);
    auto log = entries();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].exception, "0xC0000005 (EXCEPTION_ACCESS_VIOLATION)");
    EXPECT_EQ(log[1].exception, "UNKNOWN_EXCEPTION");
    // For an escaped C++ exception the address is the entry point of the block, not the place of
    // the throw.
    EXPECT_EQ(log[1].address, hexAddress(reinterpret_cast<const void*>(&throwsFromTheBlock)));
    EXPECT_EQ(log[2].exception, "0xC0000005 (EXCEPTION_ACCESS_VIOLATION)");

    seen = {};
    EXPECT_TRUE(runGuardedBlock(GuardedBlockSite{kGuardProcessReplacing, [](void* context, float**, float**, int32_t) {
        auto& s = *static_cast<BlockArguments*>(context);
        // This fault ends only the inner guard's body. The assignment after it proves that the
        // block went on, as `frames` was reset to 0 beforehand.
        s.innerCompleted = runGuarded(kGuardPaint, readsPointer, nullptr);
        s.frames = 1;
    }, nullptr}, &seen, nullptr, nullptr, 1));
    EXPECT_FALSE(seen.innerCompleted);
    EXPECT_EQ(seen.frames, 1) << "the block goes on after the inner guard's fault";
    EXPECT_FALSE(runGuarded(kGuardDispatcher, readsPointer, nullptr)) << "the chain is whole again";
    log = entries();
    // The 3 entries from above plus the inner fault and the one after the block.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[3].component, "PaintEditor");
    EXPECT_EQ(log[4].component, "HostDispatcher");
}

TEST_F(ShieldGuard, ManyFaultsInARowOnOneThread) {
    InaccessiblePage page;
    // Alternates reads and writes. State left behind by one catch, such as a signal still blocked,
    // would make a later round fail, and the assert stops at the first such round.
    for (int i = 0; i < 1000; ++i)
        ASSERT_FALSE(runGuarded(kGuardDispatcher, i % 2 ? writesPointer : readsPointer, page.as<void>())) << i;
    // With a single thread the writer flag is never contended, so no entry may be missing.
    EXPECT_EQ(entries().size(), 1000u);
}

TEST_F(ShieldGuard, ThreadsFaultingAtOnceAreAllCaught) {
    constexpr int kThreads = 6, kEach = 100;
    InaccessiblePage page;
    // The threads use these and the page by reference, so all of them must be joined before the
    // scope ends.
    std::atomic<int> ready{0}, caught{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // Each thread waits until all six have arrived, so that the faults really overlap.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int i = 0; i < kEach; ++i)
                if (!runGuarded(kGuardProcessReplacing, readsPointer, page.as<void>())) caught.fetch_add(1);
        });
    }
    for (auto& thread : threads) thread.join();
    // Catching may not depend on logging: all 600 faults must be caught even where an entry was
    // dropped.
    EXPECT_EQ(caught.load(), kThreads * kEach);
    const auto log = entries();  // well-formed; some may be dropped while the flag was taken
    EXPECT_GE(log.size(), 1u);
    for (const LogEntry& e : log) EXPECT_EQ(e.component, "HostProcessReplacing");
    EXPECT_EQ(shieldLogWriterFlag().load(), 0);
}

TEST_F(ShieldGuard, FaultInsideTheWriterWhileHandlingAFault) {
    InaccessiblePage page;
    // The component name itself faults when the writer reads it.
    EXPECT_FALSE(runGuarded(page.as<const char>(), readsPointer, nullptr));
    // A C++ exception also leads to the writer, so the bad name is tried on that way as well.
    EXPECT_FALSE(runGuarded(page.as<const char>(), throwsInt, nullptr));
    EXPECT_EQ(shieldLogWriterFlag().load(), 0) << "logging must stay possible";
    EXPECT_FALSE(runGuarded(kGuardGetParameter, readsPointer, nullptr));
    const auto log = entries();
    // Neither call with the unreadable name left an entry, and the ordinary fault after them is
    // logged as usual.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].component, "HostGetParameter");
}

TEST_F(ShieldGuard, TakenWriterFlagStillHandlesTheFault) {
    // Plays a writer at work that never finishes. The guard must neither wait for it nor log, yet
    // still return false.
    shieldLogWriterFlag().store(1);
    EXPECT_FALSE(runGuarded(kGuardDispatcher, readsPointer, nullptr));
    EXPECT_FALSE(fileExists(logPathIn(folder)));
    shieldLogWriterFlag().store(0);
}

// The registers a caller keeps across a call (and the direction flag) are the caller's
// again after a fault, whatever the body left in them: the body in assembly clobbers all
// of them, xmm6-xmm15 included on Windows, without saving any, then faults.
TEST_F(ShieldGuard, CalleeSavedRegistersAndDirectionFlagSurviveAFault) {
    for (const Guard& guard : kGuards) {
        // Starts with all bits set, so a helper that never wrote its result would fail the check
        // for 0.
        uint32_t mismatches = 0xFFFFFFFFu;
        EXPECT_EQ(shieldtest_guard_keeps_registers(kGuardProcessReplacing, shieldtest_clobber_and_fault,
                                                   nullptr, &mismatches, guard.run),
                  0)
            << guard.name;
        EXPECT_EQ(mismatches, 0u) << guard.name << std::hex << ": changed registers 0x" << mismatches;
        int runs = 0;
        mismatches = 0xFFFFFFFFu;
        // The counterpart with a body that completes: the registers must hold on the ordinary way
        // out too.
        EXPECT_EQ(shieldtest_guard_keeps_registers(kGuardProcessReplacing, completes, &runs, &mismatches,
                                                   guard.run),
                  1)
            << guard.name;
        EXPECT_EQ(runs, 1) << guard.name;
        EXPECT_EQ(mismatches, 0u) << guard.name;
    }
    // One faulting run for each of the two guards; `completes` adds nothing.
    EXPECT_EQ(entries().size(), 2u);
}

TEST_F(ShieldGuard, NoConfigFolderStillHandlesTheFault) {
#if !defined(_WIN32)
    // Copied into a string before unsetConfigFolder runs, because a pointer from getenv may not
    // survive a change to the environment.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
#endif
    unsetConfigFolder();
    EXPECT_FALSE(runGuarded(kGuardDispatcher, readsPointer, nullptr));
    EXPECT_FALSE(runGuarded(kGuardDispatcher, throwsInt, nullptr));
#if !defined(_WIN32)
    if (!home.empty()) setenv("HOME", home.c_str(), 1);
#endif
    // Looks in the folder made by SetUp, which must not be used once it is no longer configured.
    EXPECT_FALSE(fileExists(logPathIn(folder)));
    EXPECT_EQ(shieldLogWriterFlag().load(), 0);
}

}  // namespace

#if defined(_WIN32)
#include "tests/shield/shield_guard_test_win.inc"
#else
#include "tests/shield/shield_guard_test_posix.inc"
#endif
