// The crash-log entry format, the code table and the writer: append, flag, missing
// folder, a fault inside the writer, concurrent writers.
#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shield/shield_log.h"
#include "tests/shield/shield_test_support.h"

using namespace shieldtest;

namespace {

struct NameRow {
    uint32_t code;
    const char* text;
};

// A known code gives its number and name, an unknown one only UNKNOWN_EXCEPTION without the
// number. The match is exact: 0xE06D7364 is one above a listed code and stays unknown.
TEST(ShieldExceptionName, EveryCodeOfTheTableAndUnknownOnes) {
    const NameRow rows[] = {
        {0x80000002u, "0x80000002 (DATATYPE_MISALIGNMENT)"},
        {0x80000003u, "0x80000003 (BREAKPOINT)"},
        {0x80000004u, "0x80000004 (SINGLE_STEP)"},
        {0xC0000005u, "0xC0000005 (EXCEPTION_ACCESS_VIOLATION)"},
        {0xC0000006u, "0xC0000006 (IN_PAGE_ERROR)"},
        {0xC000001Du, "0xC000001D (ILLEGAL_INSTRUCTION)"},
        {0xC0000025u, "0xC0000025 (NONCONTINUABLE_EXCEPTION)"},
        {0xC000008Cu, "0xC000008C (ARRAY_BOUNDS_EXCEEDED)"},
        {0xC000008Du, "0xC000008D (FLT_DENORMAL_OPERAND)"},
        {0xC000008Eu, "0xC000008E (FLT_DIVIDE_BY_ZERO)"},
        {0xC000008Fu, "0xC000008F (FLT_INEXACT_RESULT)"},
        {0xC0000090u, "0xC0000090 (FLT_INVALID_OPERATION)"},
        {0xC0000091u, "0xC0000091 (FLT_OVERFLOW)"},
        {0xC0000092u, "0xC0000092 (FLT_STACK_CHECK)"},
        {0xC0000093u, "0xC0000093 (FLT_UNDERFLOW)"},
        {0xC0000094u, "0xC0000094 (INT_DIVIDE_BY_ZERO)"},
        {0xC0000095u, "0xC0000095 (INT_OVERFLOW)"},
        {0xC0000096u, "0xC0000096 (PRIV_INSTRUCTION)"},
        {0xC00000FDu, "0xC00000FD (STACK_OVERFLOW)"},
        {0xE06D7363u, "0xE06D7363 (CPP_EXCEPTION)"},
        {0x20474343u, "UNKNOWN_EXCEPTION"},  // a GCC C++ exception is not in the table
        {0x00000000u, "UNKNOWN_EXCEPTION"},
        {0xC0000001u, "UNKNOWN_EXCEPTION"},
        {0xC00002B5u, "UNKNOWN_EXCEPTION"},  // STATUS_FLOAT_MULTIPLE_TRAPS
        {0xE06D7364u, "UNKNOWN_EXCEPTION"},
        {0xFFFFFFFFu, "UNKNOWN_EXCEPTION"},
    };
    for (const NameRow& row : rows)
        EXPECT_STREQ(shieldExceptionName(row.code), row.text) << std::hex << row.code;
}

// Formats one entry into a string. The address is only a number to print and is never followed, so
// arbitrary values will do.
std::string format(const ShieldLogTime& time, const char* component, uint32_t code,
                   uint64_t address, uint64_t threadId, const char* lineEnd) {
    char buffer[1024];
    const ShieldFaultRecord record{code, reinterpret_cast<const void*>(static_cast<uintptr_t>(address))};
    const size_t n = formatShieldLogEntry(buffer, sizeof buffer, time, component, record, threadId, lineEnd);
    // Takes exactly the returned number of bytes, not the text up to a terminator, so a wrong
    // length fails the comparisons too.
    return std::string(buffer, n);
}

// Single-digit date and time parts are padded to two places and the address to 16 digits, while
// the thread id is not padded: 1234 is 0x4D2.
TEST(ShieldLogFormat, SevenLinesAndAnEmptyOne) {
    EXPECT_EQ(format({2026, 1, 2, 3, 4, 5}, "HostProcessReplacing", 0xC0000005u, 0x7FF6A1B2C3D4ull,
                     1234, "\n"),
              "[2026-01-02 03:04:05] [FENROW HOST SHIELD ACTIVE]\n"
              "  Plugin:    FenrowDesigner\n"
              "  Component: HostProcessReplacing\n"
              "  Exception: 0xC0000005 (EXCEPTION_ACCESS_VIOLATION)\n"
              "  Address:   0x00007FF6A1B2C3D4\n"
              "  Thread ID: 1234 (0x4D2)\n"
              "  Action:    DAW SHIELDED. Auto-bypassed cleanly without host crash.\n"
              "\n");
}

// The caller's line end must close each line, the empty one included. Also covers a null
// component, which becomes "Unknown", and a code outside the table.
TEST(ShieldLogFormat, TextModeLineEndsOnWindows) {
    EXPECT_EQ(format({2025, 12, 31, 23, 59, 58}, nullptr, 0x12345678u, 0, 0, "\r\n"),
              "[2025-12-31 23:59:58] [FENROW HOST SHIELD ACTIVE]\r\n"
              "  Plugin:    FenrowDesigner\r\n"
              "  Component: Unknown\r\n"
              "  Exception: UNKNOWN_EXCEPTION\r\n"
              "  Address:   0x0000000000000000\r\n"
              "  Thread ID: 0 (0x0)\r\n"
              "  Action:    DAW SHIELDED. Auto-bypassed cleanly without host crash.\r\n"
              "\r\n");
}

// The address always has 16 digits, whereas the thread id appears in decimal and in hex as short
// as it goes, such as 255 (0xFF).
TEST(ShieldLogFormat, AddressesAndThreadIds) {
    struct Row {
        uint64_t address;
        const char* addressText;
        uint64_t threadId;
        const char* threadText;
    } rows[] = {
        {0, "0x0000000000000000", 1, "1 (0x1)"},
        {0x1, "0x0000000000000001", 10, "10 (0xA)"},
        {0xABCDEFull, "0x0000000000ABCDEF", 255, "255 (0xFF)"},
        {0xFFFFFFFFFFFFFFFFull, "0xFFFFFFFFFFFFFFFF", 4294967295ull, "4294967295 (0xFFFFFFFF)"},
        {0x00007FFE12345678ull, "0x00007FFE12345678", 3735928559ull, "3735928559 (0xDEADBEEF)"},
    };
    for (const Row& row : rows) {
        const std::string text = format({2026, 11, 21, 0, 0, 0}, "HostDispatcher", 0xC0000005u,
                                        row.address, row.threadId, "\n");
        // The search text includes the label and the line end, so a number with extra digits on
        // either side does not match.
        EXPECT_NE(text.find(std::string("  Address:   ") + row.addressText + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("  Thread ID: ") + row.threadText + "\n"), std::string::npos) << text;
    }
}

TEST(ShieldLogFormat, BoundedComponentAndBuffer) {
    const std::string longName(500, 'x');
    const std::string text = format({2026, 1, 1, 1, 1, 1}, longName.c_str(), 0xC0000094u, 0, 7, "\n");
    // The 500 characters are cut to 127. The line end in the search text rules out a longer name.
    EXPECT_NE(text.find("  Component: " + std::string(127, 'x') + "\n"), std::string::npos);

    // The heading line takes 50 bytes and would fit into 64, but the whole entry does not. The
    // result is then 0, not the length of a part.
    char small[64];
    const ShieldFaultRecord record{0xC0000005u, nullptr};
    EXPECT_EQ(formatShieldLogEntry(small, sizeof small, {2026, 1, 1, 1, 1, 1}, "HostDispatcher",
                                   record, 1, "\n"), 0u);
    // A null buffer of size 0 is valid input and gives 0 as well.
    EXPECT_EQ(formatShieldLogEntry(nullptr, 0, {2026, 1, 1, 1, 1, 1}, "HostDispatcher", record, 1, "\n"), 0u);
}

// A fresh folder and a free flag for each test, because both the log file and the flag carry over
// from one write to the next.
class ShieldLogWriter : public ::testing::Test {
protected:
    void SetUp() override {
        folder = useFreshConfigFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        shieldLogWriterFlag().store(0);
    }
    fs::path folder;
};

TEST_F(ShieldLogWriter, AppendsEntriesAfterWhatIsThere) {
    // Text that is not an entry, so the test can tell appending from rewriting the file.
    writeBytes(logPathIn(folder), std::string("earlier entry") + kLineEnd);
    // The addresses are made up and only printed; they tell the two entries apart.
    const ShieldFaultRecord first{0xC0000005u, reinterpret_cast<const void*>(uintptr_t{0x1000})};
    const ShieldFaultRecord second{0xC00000FDu, reinterpret_cast<const void*>(uintptr_t{0x2000})};
    const std::time_t before = std::time(nullptr);
    writeShieldLog("HostDispatcher", &first);
    writeShieldLog(nullptr, &second);

    const std::string bytes = readBytes(logPathIn(folder));
    const std::string earlier = std::string("earlier entry") + kLineEnd;
    // Has to stop the test on failure, since substr below throws if the file is shorter than the
    // earlier text.
    ASSERT_EQ(bytes.compare(0, earlier.size(), earlier), 0) << "the log was truncated";
    const auto entries = parseLog(bytes.substr(earlier.size()));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].component, "HostDispatcher");
    EXPECT_EQ(entries[0].exception, "0xC0000005 (EXCEPTION_ACCESS_VIOLATION)");
    EXPECT_EQ(entries[0].address, "0000000000001000");
    EXPECT_EQ(entries[1].component, "Unknown");
    EXPECT_EQ(entries[1].exception, "0xC00000FD (STACK_OVERFLOW)");
    EXPECT_EQ(entries[1].address, "0000000000002000");
    for (const LogEntry& e : entries) EXPECT_EQ(e.threadId, currentThreadId());

    // Local time of the write, to the second.
    std::tm local{};
#if defined(_WIN32)
    // The Windows function takes the result first and the time second, the POSIX one the other way
    // round.
    localtime_s(&local, &before);
#else
    localtime_r(&before, &local);
#endif
    char expectedDay[16];
    std::strftime(expectedDay, sizeof expectedDay, "%Y-%m-%d", &local);
    // The first ten characters are the date; the time of day is not compared.
    EXPECT_EQ(entries[0].time.substr(0, 10), expectedDay);
}

// Without a record the writer creates no file and leaves the flag free.
TEST_F(ShieldLogWriter, NoRecordNoEntry) {
    writeShieldLog("HostDispatcher", nullptr);
    EXPECT_FALSE(fileExists(logPathIn(folder)));
    EXPECT_EQ(shieldLogWriterFlag().load(), 0);
}

TEST_F(ShieldLogWriter, NoConfigFolderDropsTheEntry) {
#if !defined(_WIN32)
    const char* home = std::getenv("HOME");
    // A copy, because unsetConfigFolder changes the environment that getenv points into.
    const std::string savedHome = home ? home : "";
#endif
    unsetConfigFolder();
    const ShieldFaultRecord record{0xC0000005u, nullptr};
    writeShieldLog("HostDispatcher", &record);
#if !defined(_WIN32)
    if (!savedHome.empty()) setenv("HOME", savedHome.c_str(), 1);
#endif
    EXPECT_FALSE(fileExists(logPathIn(folder)));
    EXPECT_EQ(shieldLogWriterFlag().load(), 0) << "the flag must be released";
    // The same name as in SetUp, since readLog below still looks in `folder`. The write after it
    // shows that the dropped entry did not block later ones.
    useFreshConfigFolder("NoConfigFolderDropsTheEntry");
    writeShieldLog("HostDispatcher", &record);
    EXPECT_EQ(readLog(folder).size(), 1u);
}

TEST_F(ShieldLogWriter, UnopenableFileDropsTheEntry) {
    // A folder where the log file should be: the open fails, the flag is released.
    fs::create_directories(logPathIn(folder));
    const ShieldFaultRecord record{0xC0000005u, nullptr};
    // There is no result to check, so the flag is the only sign that the writer left by the proper
    // way out.
    writeShieldLog("HostDispatcher", &record);
    EXPECT_EQ(shieldLogWriterFlag().load(), 0);
}

TEST_F(ShieldLogWriter, TakenFlagSkipsTheEntry) {
    const ShieldFaultRecord record{0xC0000005u, nullptr};
    // The test plays another writer. It is the holder, so it also has to free the flag itself
    // further down.
    shieldLogWriterFlag().store(1);
    writeShieldLog("HostDispatcher", &record);
    EXPECT_FALSE(fileExists(logPathIn(folder)));
    EXPECT_EQ(shieldLogWriterFlag().load(), 1) << "a skipped writer must not release another's flag";
    shieldLogWriterFlag().store(0);
    writeShieldLog("HostDispatcher", &record);
    EXPECT_EQ(readLog(folder).size(), 1u);
}

TEST_F(ShieldLogWriter, FaultInsideTheWriterReleasesTheFlag) {
    InaccessiblePage page;
    // A null name would be logged as "Unknown" without any fault, and the test would then check
    // nothing.
    ASSERT_NE(page.as<char>(), nullptr);
    const ShieldFaultRecord record{0xC0000005u, nullptr};
    for (int i = 0; i < 3; ++i) writeShieldLog(page.as<const char>(), &record);  // faults reading the name
    EXPECT_EQ(shieldLogWriterFlag().load(), 0);
    // A bad record pointer faults inside the writer too.
    writeShieldLog("HostDispatcher", page.as<const ShieldFaultRecord>());
    EXPECT_EQ(shieldLogWriterFlag().load(), 0);

    writeShieldLog("HostGetParameter", &record);
    const auto entries = readLog(folder);  // whatever the faulting writers left must not break the format
    // None of the four faulting calls left an entry, so the log holds only the good one.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].component, "HostGetParameter");
}

TEST_F(ShieldLogWriter, ConcurrentWritersNeverInterleave) {
    // At most 8 * 200 = 1600 entries. Writers that find the flag taken skip theirs, so the exact
    // number varies from run to run.
    constexpr int kThreads = 8, kEach = 200;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop goes on changing it; `ready` has to be shared.
        threads.emplace_back([&ready, t] {
            // Holds each thread back until all eight are running, so the writers really compete
            // for the flag.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            const ShieldFaultRecord record{0xC0000094u, reinterpret_cast<const void*>(uintptr_t(t))};
            for (int i = 0; i < kEach; ++i) writeShieldLog("HostSetParameter", &record);
        });
    }
    // Nothing may be read before all writers are done, and `ready` must outlive the threads that
    // use it.
    for (auto& thread : threads) thread.join();
    const auto entries = readLog(folder);
    EXPECT_GE(entries.size(), 1u);
    EXPECT_LE(entries.size(), static_cast<size_t>(kThreads * kEach));
    // Every writer logs the same component and code, so a mixed-up entry would show as a wrong
    // field.
    for (const LogEntry& e : entries) {
        EXPECT_EQ(e.component, "HostSetParameter");
        EXPECT_EQ(e.exception, "0xC0000094 (INT_DIVIDE_BY_ZERO)");
    }
    EXPECT_EQ(shieldLogWriterFlag().load(), 0);
}

}  // namespace
