// Settings: the suite folder, settings.ini and the release base URL files.
#include "tests/update/update_wine_support.h"

using namespace FenrowUpdate;
using namespace UpdateWineTest;

namespace {

// ======================================================================================
// Settings
// ======================================================================================

class Settings : public UpdateWine {};

TEST_F(Settings, SuiteFolderIsTheShellsAppDataFolder) {
    char appData[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData)));
    EXPECT_EQ(suite(), std::string(appData) + "\\FenrowAudio");
    EXPECT_EQ(SuiteSettings::settingsFilePath(), suite() + "\\settings.ini");
}

TEST_F(Settings, NothingConfiguredGivesNoBaseUrl) {
    removeAny(suite() + "\\settings.ini");
    EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), "");
    EXPECT_EQ(SuiteSettings::readRelayUrl(), "");
    EXPECT_EQ(SuiteSettings::readVstDir(), "");
}

TEST_F(Settings, TunnelUrlWinsOverTheUrlFileExactlyAsRead) {
    writeFile(suite() + "\\release_url.txt", "http://from-file.example\r\n");
    EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), "http://from-file.example");
    writeSettings("TunnelUrl=http://tunnel.example/rel\t\r\n");
    // The profile reader's own handling applies; nothing else is trimmed.
    char raw[600] = {};
    GetPrivateProfileStringA("Updates", "TunnelUrl", "", raw, sizeof raw, SuiteSettings::settingsFilePath().c_str());
    EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), std::string(raw));
    EXPECT_EQ(std::string(raw).rfind("http://tunnel.example/rel", 0), 0u);
}

TEST_F(Settings, UrlFileFirstLineRules) {
    struct Case {
        const char* what;
        const char* bytes;
        const char* base;
    };
    const Case cases[] = {
        {"spaces and CR trimmed", "http://m.example/rel   \r\nhttp://second\r\n", "http://m.example/rel"},
        {"tab stays", "http://m.example/rel\t\r\n", "http://m.example/rel\t"},
        {"blank first line gives nothing", "\r\nhttp://second.example\r\n", ""},
        {"empty file gives nothing", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(suite() + "\\release_url.txt", c.bytes);
        EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), c.base);
    }
}

TEST_F(Settings, VstDirMustExistAndMayBeAFile) {
    const std::string folder = work() + "\\vstdir";
    makeFolders(folder);
    writeFile(folder + "\\a-file.dll", "x");
    struct Case {
        std::string value;
        std::string expected;
    };
    const Case cases[] = {
        {folder, folder},
        {folder + "\\a-file.dll", folder + "\\a-file.dll"},
        {folder + "\\missing", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        writeSettings("VstDir=" + c.value + "\r\n");
        EXPECT_EQ(SuiteSettings::readVstDir(), c.expected) << c.value;
    }
}

TEST_F(Settings, LongValuesAreCut) {
    const std::string url(700, 'u');
    const std::string dir = "C:\\" + std::string(400, 'd');
    writeSettings("TunnelUrl=" + url + "\r\nVstDir=" + dir + "\r\n", "[Feedback]\r\nRelayUrl=" + url + "\r\n");
    EXPECT_EQ(SuiteSettings::readRelayUrl(), url.substr(0, 511));
    EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), url.substr(0, 511));
    EXPECT_EQ(SuiteSettings::readVstDir(), "");  // cut to 259 bytes, and no such folder
}

TEST_F(Settings, AddressesFallBackToTheBuiltInDefaults) {
    removeAny(suite() + "\\settings.ini");
    for (int i = 0; i < kNumUpdateAddresses; ++i)
        EXPECT_EQ(SuiteSettings::updateAddress(UpdateAddress(i)), kUpdateAddressSettings[i].builtInDefault);
    writeFile(suite() + "\\settings.ini",
              "[Updates]\r\nRawHost=localhost:8443\r\nReleasePage=C:\\evil.exe\r\nPortalPage=https://p.example/x\r\n");
    EXPECT_EQ(SuiteSettings::updateAddress(kAddressRawHost), "localhost:8443");
    EXPECT_EQ(SuiteSettings::updateAddress(kAddressReleasePage), kUpdateAddressSettings[kAddressReleasePage].builtInDefault);
    EXPECT_EQ(SuiteSettings::updateAddress(kAddressPortalPage), "https://p.example/x");
}

TEST_F(Settings, InstalledBuildAndOwnModulePath) {
    FenrowUpdateClient client;
    discoverInstalledBuild(client);
    EXPECT_EQ(client.info.productName, "FenrowDesigner");
    EXPECT_EQ(client.info.installedVersion, "3.0.0");
    EXPECT_EQ(client.info.installedBuild, 20261121u);
    EXPECT_EQ(client.info.modulePath, thisExecutable());  // the module holding the code
    EXPECT_EQ(readState(client), UpdateState::NoVerdict);
}

TEST_F(Settings, LifecycleThroughTheInstance) {
    PluginInstance instance;
    createUpdateClient(instance);
    ASSERT_NE(instance.updateClient, nullptr);
    EXPECT_EQ(instance.updateClient->info.installedBuild, 20261121u);
    EXPECT_TRUE(requests().empty());  // nothing fetched at construction
    EXPECT_FALSE(updateAvailable(instance));
    destroyUpdateClient(instance);
    EXPECT_EQ(instance.updateClient, nullptr);
    destroyUpdateClient(instance);
}

// The developer's own machine: settings.ini asks for developer mode and the folder exists.
class ScratchSettings : public UpdateWine {
protected:
    void SetUp() override {
        UpdateWine::SetUp();
        gDeveloperMode = true;
        writeSettings("");
    }
};

TEST_F(ScratchSettings, ScratchUrlFileIsTheLastSource) {
    writeFile("d:\\WendlowScratch\\releases\\public_url.txt", "http://scratch.example/rel \r\n");
    EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), "http://scratch.example/rel");
    writeFile(suite() + "\\release_url.txt", "\r\nhttp://second-line.example\r\n");
    EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), "http://scratch.example/rel");
    writeFile(suite() + "\\release_url.txt", "http://suite.example\r\n");
    EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), "http://suite.example");
    writeSettings("TunnelUrl=http://tunnel.example\r\n");
    EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), "http://tunnel.example");
}

}  // namespace
