// Developer mode: a planted d:\WendlowScratch (on a drive mapped for this group only) changes
// nothing unless the user's own settings.ini asks for developer mode. The driver logs every
// open and read inside the folder (inotify), so "not used" means not even opened.
#include "tests/update/update_wine_support.h"

using namespace FenrowUpdate;
using namespace UpdateWineTest;

namespace {

class PlantedScratch : public UpdateWine {
protected:
    void SetUp() override {
        UpdateWine::SetUp();
        ASSERT_TRUE(driveDMapped());
        ASSERT_FALSE(accessLog().empty()) << "the driver watches the scratch folder for this group";
        // Everything a developer machine has: a manifest naming a newer release, a release
        // URL file pointing at a mirror that would answer, and a signed updater.
        serve("scratch-mirror/version_manifest.json", manifest("7.0.0", "20990101", "scratch mirror"));
        serve("scratch-mirror/precompiled/FenrowUpdater.exe", readFile(updaterVariant("signed")));
        writeFile(std::string(kScratch) + "\\version_manifest.json", manifest("9.9.9", "20991231", "planted"));
        writeFile(std::string(kScratch) + "\\releases\\public_url.txt", http() + "/files/scratch-mirror\r\n");
        copyUpdater("signed", std::string(kScratch) + "\\FenrowUpdater.exe");
    }
    static std::string accessLog() { return env("FENROW_TEST_SCRATCH_ACCESS_LOG"); }
    // Forgets what the planting itself caused, once the watcher has logged it.
    static void clearAccessLog() {
        Sleep(400);
        writeFile(accessLog(), "");
        writeFile(env("FENROW_TEST_REQUEST_LOG"), "");
    }
    static std::vector<std::string> accesses() {
        Sleep(400);
        return lines(readFile(accessLog()));
    }
    std::string pluginFolder = work() + "\\plugins";
};

TEST_F(PlantedScratch, SettingOffChangesNothing) {
    for (const char* settings : {"", "[Developer]\r\nEnabled=0\r\n", "[Developer]\r\nEnabled=maybe\r\n",
                                 "[Feedback]\r\nEnabled=1\r\n"}) {
        SCOPED_TRACE(settings);
        writeSettings("", settings);
        gShellCalls.clear();
        writeFile(updaterLog(), "");
        writeFile(shellLog(), "");
        clearAccessLog();

        EXPECT_FALSE(SuiteSettings::developerModeEnabled());
        EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), "");
        std::unique_ptr<FenrowUpdateClient> client(newClient(pluginFolder + "\\FenrowDesigner.dll"));
        check(*client);  // mirror unset, default source a closed port
        EXPECT_EQ(readState(*client), UpdateState::CheckFailed);
        EXPECT_EQ(client->info.latestVersion, "");
        launchUpdaterFor(pluginFolder + "\\FenrowDesigner.dll", nullptr);
        // No updater anywhere but in the scratch folder: the release page, nothing started.
        ASSERT_EQ(gShellCalls.size(), 1u);
        EXPECT_EQ(gShellCalls[0].file, SuiteSettings::updateAddress(kAddressReleasePage));
        EXPECT_TRUE(requests().empty());  // public_url.txt's mirror was never asked
        const std::vector<std::string> touched = accesses();
        EXPECT_TRUE(touched.empty()) << touched.size() << " accesses, first: " << touched[0];
        EXPECT_TRUE(lines(readFile(updaterLog())).empty());
        EXPECT_TRUE(exists(std::string(kScratch) + "\\FenrowUpdater.exe"));  // left alone
    }
}

TEST_F(PlantedScratch, SettingOnUsesTheFolder) {
    writeSettings("", "[Developer]\r\nEnabled=1\r\n");
    clearAccessLog();
    EXPECT_TRUE(SuiteSettings::developerModeEnabled());
    EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), http() + "/files/scratch-mirror");
    std::unique_ptr<FenrowUpdateClient> client(newClient(pluginFolder + "\\FenrowDesigner.dll"));
    check(*client);
    EXPECT_EQ(readState(*client), UpdateState::UpdateAvailable);
    EXPECT_EQ(client->info.latestNotes, "planted");
    EXPECT_TRUE(requests().empty());  // the local manifest replaces every request
    launchUpdaterFor(pluginFolder + "\\FenrowDesigner.dll", nullptr);
    ASSERT_FALSE(gShellCalls.empty());
    // Started by its final path, which spells the drive letter in capitals.
    EXPECT_EQ(gShellCalls[0].file, "D:\\WendlowScratch\\FenrowUpdater.exe");
    EXPECT_EQ(waitForLines(updaterLog(), 1).size(), 1u);
    // The watcher does see the folder being used (so its silence above means something).
    const std::vector<std::string> touched = accesses();
    bool manifestRead = false;
    for (const std::string& line : touched) manifestRead |= line.find("version_manifest.json") != std::string::npos;
    EXPECT_TRUE(manifestRead) << touched.size();
}

}  // namespace
