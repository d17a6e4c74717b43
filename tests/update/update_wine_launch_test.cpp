// launchUpdater: only verified updaters start, with the exact command line.
#include "tests/update/update_wine_support.h"
#include "tests/wine/unix_links_win.h"

using namespace FenrowUpdate;
using namespace UpdateWineTest;

namespace {

// ---- Directory links (Unix ones: see tests/wine/unix_links_win.h) ---------------------

std::string unixName(const std::string& path) { return wineTest::unixName(widePath(path)); }
using wineTest::runUnix;

// Points the link `link` (a Unix name) at `target`, a folder name beside it; an existing link
// is replaced.
bool pointLink(const std::string& link, const std::string& target) { return runUnix({"ln", "-sfn", target, link}); }

// ======================================================================================
// launchUpdater: only verified updaters start, with the exact command line
// ======================================================================================

class Launch : public UpdateWine {
protected:
    // The recorded start of the updater at `path`: the shell calls and the updater's own log.
    void expectStarted(const std::string& path, const std::string& pluginFolder) {
        const std::string parameters = updaterParameters(thisExecutable(), pluginFolder);
        ASSERT_FALSE(gShellCalls.empty());
        EXPECT_EQ(gShellCalls[0].verb, "runas");
        for (const ShellCall& call : gShellCalls) {
            EXPECT_EQ(call.file, path);
            EXPECT_EQ(call.parameters, parameters);
        }
        const std::vector<std::string> started = waitForLines(updaterLog(), 1);
        ASSERT_EQ(started.size(), 1u) << "the updater did not start exactly once";
        const std::string& line = started[0];
        EXPECT_EQ(line.rfind("\"" + path + "\"", 0), 0u) << line;
        ASSERT_GE(line.size(), parameters.size());
        EXPECT_EQ(line.substr(line.size() - parameters.size()), parameters) << line;
    }
    void expectReleasePageOpened() {
        ASSERT_EQ(gShellCalls.size(), 1u);
        EXPECT_EQ(gShellCalls[0].verb, "open");
        EXPECT_EQ(gShellCalls[0].file, SuiteSettings::updateAddress(kAddressReleasePage));
        const std::vector<std::string> opened = waitForLines(shellLog(), 1);
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_NE(opened[0].find(SuiteSettings::updateAddress(kAddressReleasePage)), std::string::npos) << opened[0];
        EXPECT_TRUE(lines(readFile(updaterLog())).empty());
    }
    std::string pluginFolder = work() + "\\plugins";
    std::string modulePath = pluginFolder + "\\FenrowDesigner.dll";
};

TEST_F(Launch, InstalledBesideThePluginInVstPlugins) {
    copyUpdater("signed", kVstPluginsUpdater);
    launchUpdaterFor("C:\\Program Files\\VstPlugins\\FenrowDesigner.dll", nullptr);
    expectStarted(kVstPluginsUpdater, "C:\\Program Files\\VstPlugins");
}

TEST_F(Launch, PlantedUnsignedCopiesAreSkippedAndKept) {
    const std::string own = copyUpdater("unsigned", pluginFolder + "\\FenrowUpdater.exe");
    copyUpdater("rogue-ca", kVstPluginsUpdater);
    copyUpdater("signed", kVst3Updater);
    launchUpdaterFor(modulePath, nullptr);
    expectStarted(kVst3Updater, pluginFolder);
    EXPECT_TRUE(exists(own));
    EXPECT_TRUE(exists(kVstPluginsUpdater));
}

TEST_F(Launch, AFolderNamedLikeTheUpdaterIsSkipped) {
    makeFolders(pluginFolder + "\\FenrowUpdater.exe");
    copyUpdater("signed", kVstPluginsUpdater);
    launchUpdaterFor(modulePath, nullptr);
    expectStarted(kVstPluginsUpdater, pluginFolder);
}

TEST_F(Launch, DevFolderCopyIsNeverUsed) {
    for (const char* dev : {"\\Dev", "\\dev", "\\DEV"}) {
        SCOPED_TRACE(dev);
        gShellCalls.clear();
        writeFile(updaterLog(), "");
        removeAny(kVst3Updater);
        const std::string folder = work() + "\\plugins" + dev + "-root" + dev;
        copyUpdater("signed", folder + "\\FenrowUpdater.exe");
        copyUpdater("signed", kVst3Updater);
        launchUpdaterFor(folder + "\\FenrowDesigner.dll", nullptr);
        expectStarted(kVst3Updater, folder);
    }
}

TEST_F(Launch, NoInstalledCopyDownloadsFromTheMirrorAndVerifies) {
    copyUpdater("unsigned", pluginFolder + "\\FenrowUpdater.exe");
    serve("mirror/precompiled/FenrowUpdater.exe", readFile(updaterVariant("signed")));
    writeSettings("TunnelUrl=" + http() + "/files/mirror\r\n");
    launchUpdaterFor(modulePath, nullptr);
    const std::string target = suite() + "\\FenrowUpdater.exe";
    expectStarted(target, pluginFolder);
    EXPECT_EQ(readFile(target), readFile(updaterVariant("signed")));
}

TEST_F(Launch, AShortMirrorPageSendsTheDownloadToTheDefaultUrl) {
    serve("raw/precompiled/FenrowUpdater.exe", readFile(updaterVariant("signed")));
    writeFile(suite() + "\\settings.ini", "[Updates]\r\nRawHost=" + env("FENROW_TEST_HTTPS_HOST") +
                                              "\r\nTunnelUrl=" + http() + "/page900\r\n");
    launchUpdaterFor(modulePath, nullptr);
    expectStarted(suite() + "\\FenrowUpdater.exe", pluginFolder);
    const std::vector<std::string> seen = requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].rfind("http GET /page900/precompiled/FenrowUpdater.exe", 0), 0u) << seen[0];
    EXPECT_EQ(seen[1].rfind("https GET /quillon/fenrow-release/main/precompiled/FenrowUpdater.exe", 0), 0u) << seen[1];
}

TEST_F(Launch, ADownloadThatFailsVerificationIsDeletedAndNeverStarted) {
    for (const char* variant : {"unsigned", "other-publisher", "tampered"}) {
        SCOPED_TRACE(variant);
        gShellCalls.clear();
        writeFile(shellLog(), "");
        serve("mirror/precompiled/FenrowUpdater.exe", readFile(updaterVariant(variant)));
        writeSettings("TunnelUrl=" + http() + "/files/mirror\r\n");
        launchUpdaterFor(modulePath, nullptr);
        EXPECT_FALSE(exists(suite() + "\\FenrowUpdater.exe"));
        expectReleasePageOpened();
    }
}

TEST_F(Launch, WithoutNetworkAnEarlierVerifiedDownloadStarts) {
    copyUpdater("signed", suite() + "\\FenrowUpdater.exe");
    launchUpdaterFor(modulePath, nullptr);  // mirror unset, default source a closed port
    expectStarted(suite() + "\\FenrowUpdater.exe", pluginFolder);
}

TEST_F(Launch, WithoutNetworkAnEarlierUnverifiedDownloadIsDeleted) {
    copyUpdater("unsigned", suite() + "\\FenrowUpdater.exe");
    launchUpdaterFor(modulePath, nullptr);
    EXPECT_FALSE(exists(suite() + "\\FenrowUpdater.exe"));
    expectReleasePageOpened();
}

TEST_F(Launch, RefusedElevationStartsOnceMoreWithoutIt) {
    copyUpdater("signed", kVstPluginsUpdater);
    gRefuseElevation = true;
    launchUpdaterFor(modulePath, nullptr);
    ASSERT_EQ(gShellCalls.size(), 2u);
    EXPECT_EQ(gShellCalls[0].verb, "runas");
    EXPECT_EQ(gShellCalls[1].verb, "open");
    expectStarted(kVstPluginsUpdater, pluginFolder);
}

TEST_F(Launch, EmptyModulePathGivesNoSeedPart) {
    copyUpdater("signed", kVstPluginsUpdater);
    launchUpdaterFor("", nullptr);
    expectStarted(kVstPluginsUpdater, "");
    EXPECT_EQ(gShellCalls[0].parameters.find("--seed-dir"), std::string::npos);
}

TEST_F(Launch, TheHostsCurrentFolderIsNotAPlace) {
    const std::string cwd = work() + "\\host-cwd";
    copyUpdater("signed", cwd + "\\FenrowUpdater.exe");
    char previous[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryA(cwd.c_str()));
    launchUpdaterFor(modulePath, nullptr);
    SetCurrentDirectoryA(previous);
    expectReleasePageOpened();
}

// The developer's own machine: settings.ini asks for developer mode and the folder exists.
// The race: at the moment of start, the suite folder is renamed away and recreated with an
// unsigned file of the same name. While the verified updater is held, neither its folder nor
// any folder above it can be renamed, so the path the shell starts still names the verified
// file.
TEST_F(Launch, RenamingItsFoldersAtTheMomentOfStartCannotSwapTheUpdater) {
    const std::string target = copyUpdater("signed", suite() + "\\FenrowUpdater.exe");  // an earlier download
    const std::string signedBytes = readFile(updaterVariant("signed"));
    const std::wstring folder = widePath(suite());
    const std::wstring parent = folder.substr(0, folder.find_last_of(L'\\'));
    std::vector<std::string> renamed;
    gBeforeShell = [&](const ShellCall& call) {
        if (call.verb != "runas") return;
        for (const std::wstring& f : {folder, parent}) {
            const std::wstring away = f + L".away";
            if (!MoveFileW(f.c_str(), away.c_str())) continue;
            renamed.push_back(utf8(f.c_str()));
            // The attacker's copy, in a recreated folder of the same name.
            makeFolders(suite());
            CopyFileW(widePath(updaterVariant("unsigned")).c_str(), widePath(target).c_str(), FALSE);
        }
    };
    launchUpdaterFor(modulePath, nullptr);
    EXPECT_TRUE(renamed.empty()) << renamed[0] << " could be renamed while the verified updater was held";
    expectStarted(target, pluginFolder);
    EXPECT_EQ(readFile(target), signedBytes);
    // Held only until the start: afterwards the folder is free again.
    const std::wstring away = folder + L".away";
    ASSERT_TRUE(MoveFileW(folder.c_str(), away.c_str()));
    ASSERT_TRUE(MoveFileW(away.c_str(), folder.c_str()));
}

TEST_F(Launch, AFoundCopysFoldersAreHeldToo) {
    const std::string updater = copyUpdater("signed", pluginFolder + "\\FenrowUpdater.exe");
    std::vector<std::string> renamed;
    gBeforeShell = [&](const ShellCall& call) {
        if (call.verb != "runas") return;
        const std::wstring folder = widePath(pluginFolder), away = folder + L".away";
        if (MoveFileW(folder.c_str(), away.c_str())) {
            renamed.push_back(pluginFolder);
            copyUpdater("unsigned", updater);
        }
    };
    launchUpdaterFor(modulePath, nullptr);
    EXPECT_TRUE(renamed.empty());
    expectStarted(updater, pluginFolder);
    EXPECT_EQ(readFile(updater), readFile(updaterVariant("signed")));
}

// The plug-in folder reached through a directory link. The shell is asked to start the
// link-free path of the verified updater, so a link re-pointed at another folder (holding an
// unsigned copy) or removed at the moment of start changes nothing.
TEST_F(Launch, ALinkInThePluginFolderPathIsResolvedBeforeTheStart) {
    const std::string real = work() + "\\plugins-real", other = work() + "\\plugins-other";
    const std::string link = work() + "\\plugins-link", unixLink = unixName(link);
    ASSERT_FALSE(unixLink.empty());
    const std::string updater = copyUpdater("signed", real + "\\FenrowUpdater.exe");
    copyUpdater("unsigned", other + "\\FenrowUpdater.exe");
    const std::string signedBytes = readFile(updaterVariant("signed"));
    const std::string unsignedBytes = readFile(updaterVariant("unsigned"));
    for (const std::string change : {"", "re-pointed", "removed"}) {
        SCOPED_TRACE(change);
        gShellCalls.clear();
        writeFile(updaterLog(), "");
        ASSERT_TRUE(pointLink(unixLink, "plugins-real"));
        ASSERT_EQ(readFile(link + "\\FenrowUpdater.exe"), signedBytes);
        bool changed = false;
        gBeforeShell = [&](const ShellCall& call) {
            if (call.verb != "runas") return;
            if (change == "re-pointed")
                changed = pointLink(unixLink, "plugins-other") && readFile(link + "\\FenrowUpdater.exe") == unsignedBytes;
            else if (change == "removed")
                changed = runUnix({"rm", unixLink}) && !exists(link);
        };
        launchUpdaterFor(link + "\\FenrowDesigner.dll", nullptr);
        if (!change.empty()) {
            EXPECT_TRUE(changed) << "the link was not " << change << " at the start";
        }
        expectStarted(updater, link);
        EXPECT_EQ(readFile(updater), signedBytes);
    }
    runUnix({"rm", "-f", unixLink});
}

// The same for the suite folder (%APPDATA%\FenrowAudio) planted as a link before an earlier
// download landed in it: the download's link-free path is what starts.
TEST_F(Launch, ALinkedSuiteFolderStartsTheDownloadByItsLinkFreePath) {
    const std::string folder = suite(), real = folder + "-real", other = folder + "-other";
    const std::string unixLink = unixName(folder);
    const std::string base = folder.substr(folder.find_last_of('\\') + 1);
    ASSERT_FALSE(unixLink.empty());
    removeAny(real + "\\FenrowUpdater.exe");
    removeAny(real + "\\settings.ini");
    removeAny(real);
    ASSERT_TRUE(MoveFileA(folder.c_str(), real.c_str()));
    // Whatever happens below, the suite folder is a plain folder again for the next test.
    struct Restore {
        std::string folder, real, unixLink;
        ~Restore() {
            runUnix({"rm", "-f", unixLink});
            MoveFileA(real.c_str(), folder.c_str());
        }
    } restore{folder, real, unixLink};
    ASSERT_TRUE(pointLink(unixLink, base + "-real"));
    const std::string unsignedCopy = copyUpdater("unsigned", other + "\\FenrowUpdater.exe");
    copyUpdater("signed", folder + "\\FenrowUpdater.exe");  // the earlier download, through the link
    bool changed = false;
    gBeforeShell = [&](const ShellCall& call) {
        if (call.verb != "runas") return;
        changed = pointLink(unixLink, base + "-other") &&
                  readFile(folder + "\\FenrowUpdater.exe") == readFile(updaterVariant("unsigned"));
    };
    const std::string freshPluginFolder = work() + "\\plugins-without-updater";  // nothing found there
    launchUpdaterFor(freshPluginFolder + "\\FenrowDesigner.dll", nullptr);
    EXPECT_TRUE(changed) << "the link was not re-pointed at the start";
    expectStarted(real + "\\FenrowUpdater.exe", freshPluginFolder);
    EXPECT_EQ(readFile(real + "\\FenrowUpdater.exe"), readFile(updaterVariant("signed")));
    removeAny(unsignedCopy);
    removeAny(other);
}

// A plug-in installed in a folder with letters outside the ANSI code page finds the signed
// updater beside it and hands that folder on exactly.
TEST_F(Launch, NonAsciiPluginFolderEndToEnd) {
    const std::string folder = "C:\\Plug Ins\\\xD0\x9C\xD1\x83\xD0\xB7\xD1\x8B\xD0\xBA\xD0\xB0";  // Музыка
    const std::wstring wideFolder = widePath(folder);
    ASSERT_EQ(wideFolder, std::wstring(L"C:\\Plug Ins\\\u041c\u0443\u0437\u044b\u043a\u0430"));
    CreateDirectoryW(L"C:\\Plug Ins", nullptr);
    CreateDirectoryW(wideFolder.c_str(), nullptr);
    const std::wstring updater = wideFolder + L"\\FenrowUpdater.exe";
    ASSERT_TRUE(CopyFileW(widePath(updaterVariant("signed")).c_str(), updater.c_str(), FALSE));
    launchUpdaterFor(folder + "\\FenrowDesigner.dll", nullptr);
    expectStarted(folder + "\\FenrowUpdater.exe", folder);
    EXPECT_NE(gShellCalls[0].parameters.find("--seed-dir \"" + folder + "\""), std::string::npos);
    DeleteFileW(updater.c_str());
    RemoveDirectoryW(wideFolder.c_str());
    RemoveDirectoryW(L"C:\\Plug Ins");
}

class ScratchLaunch : public UpdateWine {
protected:
    void SetUp() override {
        UpdateWine::SetUp();
        gDeveloperMode = true;
        writeSettings("");
    }
};

TEST_F(ScratchLaunch, ScratchFolderCopyIsVerifiedLikeTheOthers) {
    const std::string pluginFolder = work() + "\\plugins";
    copyUpdater("unsigned", "d:\\WendlowScratch\\FenrowUpdater.exe");
    copyUpdater("signed", kVst3Updater);
    launchUpdaterFor(pluginFolder + "\\FenrowDesigner.dll", nullptr);
    ASSERT_FALSE(gShellCalls.empty());
    EXPECT_EQ(gShellCalls[0].file, kVst3Updater);
    EXPECT_TRUE(exists("d:\\WendlowScratch\\FenrowUpdater.exe"));

    gShellCalls.clear();
    copyUpdater("signed", "d:\\WendlowScratch\\FenrowUpdater.exe");
    launchUpdaterFor(pluginFolder + "\\FenrowDesigner.dll", nullptr);
    ASSERT_FALSE(gShellCalls.empty());
    // Started by its final path, which spells the drive letter in capitals.
    EXPECT_EQ(gShellCalls[0].file, "D:\\WendlowScratch\\FenrowUpdater.exe");
    EXPECT_EQ(waitForLines(updaterLog(), 2).size(), 2u);
}

}  // namespace
