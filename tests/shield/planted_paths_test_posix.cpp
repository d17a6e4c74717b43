// Links and FIFOs planted where the crash log and the crash vault keep their files: the
// writers must neither follow them nor wait on them. Each case runs in a child process
// with an alarm, so a writer that blocks shows as a failure instead of a hung test.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "shield/crash_vault.h"
#include "shield/shield_log.h"
#include "tests/shield/shield_test_support.h"

using namespace shieldtest;

namespace {

enum class Plant { Symlink, Fifo };

// Runs the call in a child that the alarm ends after 5 s; returns its exit code, or -1
// when it did not end by itself (it blocked, or crashed).
int runWithAlarm(const std::function<int()>& call) {
    const pid_t child = fork();
    if (child == 0) {
        alarm(5);
        _exit(call());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Case {
    const char* name;
    Plant plant;
    bool atLog;  // false: at the vault's session file
    std::function<int()> call;
};

void plantAt(const fs::path& path, Plant plant, const fs::path& victim) {
    fs::create_directories(path.parent_path());
    if (plant == Plant::Symlink) fs::create_symlink(victim, path);
    else ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
}

TEST(PlantedPaths, LinksAreNotFollowedAndFifosNeverBlock) {
    const ShieldFaultRecord record{0xC0000005u, nullptr};
    const Case cases[] = {
        {"log-symlink", Plant::Symlink, true, [&] { writeShieldLog("HostProcessReplacing", &record); return 0; }},
        {"log-fifo", Plant::Fifo, true, [&] { writeShieldLog("HostProcessReplacing", &record); return 0; }},
        {"vault-read-symlink", Plant::Symlink, false, [] { return readSessionFile("FenrowDesigner").empty() ? 0 : 1; }},
        {"vault-probe-symlink", Plant::Symlink, false, [] { return probeSessionFile("FenrowDesigner") ? 1 : 0; }},
        {"vault-read-fifo", Plant::Fifo, false, [] { return readSessionFile("FenrowDesigner").empty() ? 0 : 1; }},
        {"vault-save-symlink", Plant::Symlink, false,
         [] { return writeSessionFile("FenrowDesigner", "FENROWDESIGNER_V1:new") ? 0 : 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = useFreshConfigFolder(std::string("planted-") + c.name);
        const fs::path victim = folder / "victim.txt";
        const std::string original = "FENROWDESIGNER_V1:someone else's file, long enough to look like a chunk";
        writeBytes(victim, original);
        const fs::path path = c.atLog ? logPathIn(folder) : sessionPathIn(folder);
        plantAt(path, c.plant, victim);
        EXPECT_EQ(runWithAlarm(c.call), 0) << "blocked, crashed or read through the link";
        EXPECT_EQ(readBytes(victim), original) << "the link's target was written";
        struct stat info {};
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        if (std::string(c.name) == "vault-save-symlink") {
            // The save replaces the link itself with a file of its own.
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(readBytes(path), "FENROWDESIGNER_V1:new");
        } else {
            EXPECT_EQ(c.plant == Plant::Symlink ? S_ISLNK(info.st_mode) : S_ISFIFO(info.st_mode), true);
        }
    }
    EXPECT_EQ(shieldLogWriterFlag().load(), 0);
}

// A FIFO with a reader at the log's path opens without waiting, but it is not a file:
// nothing may be written into it.
TEST(PlantedPaths, LogWritesNothingIntoAFifoThatHasAReader) {
    const fs::path folder = useFreshConfigFolder("planted-log-fifo-reader");
    const fs::path path = logPathIn(folder);
    plantAt(path, Plant::Fifo, {});
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const ShieldFaultRecord record{0xC0000005u, nullptr};
    EXPECT_EQ(runWithAlarm([&] { writeShieldLog("HostDispatcher", &record); return 0; }), 0);
    char byte;
    EXPECT_LE(read(reader, &byte, 1), 0) << "the entry went into the FIFO";
    close(reader);
}

}  // namespace
