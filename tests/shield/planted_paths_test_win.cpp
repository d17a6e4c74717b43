// A link planted where the crash log and the crash vault keep their files (Windows; under
// Wine where it can create one): the writers open it as itself and write nothing through it.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "shield/crash_vault.h"
#include "shield/shield_log.h"
#include "tests/shield/shield_test_support.h"
#include "tests/wine/unix_links_win.h"

using namespace shieldtest;

namespace {

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

// A symbolic link at `link` to the file `target`: a Windows one where the system makes it,
// otherwise (Wine) a Unix one, which Wine shows as a link. False when neither exists after.
bool plantLink(const fs::path& link, const fs::path& target) {
    fs::create_directories(link.parent_path());
    CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    auto isLink = [&] {
        const DWORD attributes = GetFileAttributesW(link.wstring().c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    };
    if (isLink()) return true;
    const std::string unixLink = wineTest::unixName(link.wstring()), unixTarget = wineTest::unixName(target.wstring());
    return !unixLink.empty() && !unixTarget.empty() && wineTest::runUnix({"ln", "-sfn", unixTarget, unixLink}) &&
           isLink();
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
        // Wine 8 makes no Windows links, and shows a Unix link to a file as the file itself: no
        // program can see it as a link there, so the case runs on Windows only.
        if (!plantLink(path, victim)) GTEST_SKIP() << "no file link this system shows as a link";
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
