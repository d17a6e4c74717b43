// A link planted where the crash log and the crash vault keep their files (Windows; under
// Wine where it can create one): the writers open it as itself and write nothing through it.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "shield/crash_vault.h"
#include "shield/shield_log.h"
#include "tests/shield/shield_test_support.h"

using namespace shieldtest;

namespace {

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

bool plantLink(const fs::path& link, const fs::path& target) {
    fs::create_directories(link.parent_path());
    return CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(),
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != FALSE;
}

TEST(PlantedPaths, LinksAtTheLogAndTheVaultAreNotFollowed) {
    const std::string original = "FENROWDESIGNER_V1:someone else's file, long enough to look like a chunk";
    struct Case {
        const char* name;
        bool atLog;
    } cases[] = {{"win-log-link", true}, {"win-vault-link", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = useFreshConfigFolder(c.name);
        const fs::path victim = folder / "victim.txt";
        writeBytes(victim, original);
        const fs::path path = c.atLog ? logPathIn(folder) : sessionPathIn(folder);
        if (!plantLink(path, victim)) GTEST_SKIP() << "no symbolic links here (error " << GetLastError() << ")";
        if (c.atLog) {
            const ShieldFaultRecord record{0xC0000005u, nullptr};
            writeShieldLog("HostProcessReplacing", &record);
            EXPECT_EQ(shieldLogWriterFlag().load(), 0);
        } else {
            EXPECT_TRUE(readSessionFile("FenrowDesigner").empty()) << "read through the link";
            EXPECT_FALSE(probeSessionFile("FenrowDesigner"));
        }
        EXPECT_EQ(readBytes(victim), original) << "the link's target was written";
    }
}

}  // namespace
