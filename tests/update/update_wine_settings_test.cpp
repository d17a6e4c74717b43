// Settings: the suite folder, settings.ini and the release base URL files.
#include "tests/update/update_wine_support.h"
#include "tests/wine/app_data_redirect_win.h"

using namespace FenrowUpdate;
using namespace UpdateWineTest;

namespace {

// ======================================================================================
// Settings
// ======================================================================================

class Settings : public UpdateWine {};

// The expected folder is asked of the shell here, independently of both the fixture's suite() and
// the code under test, so neither can drift from the real location unnoticed.
TEST_F(Settings, SuiteFolderIsTheShellsAppDataFolder) {
    char appData[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData)));
    EXPECT_EQ(suite(), std::string(appData) + "\\FenrowAudio");
    EXPECT_EQ(SuiteSettings::settingsFilePath(), suite() + "\\settings.ini");
}

TEST_F(Settings, NothingConfiguredGivesNoBaseUrl) {
    // Only settings.ini is removed, so the empty base URL also relies on no release_url.txt being
    // there when the test begins.
    removeAny(suite() + "\\settings.ini");
    EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), "");
    EXPECT_EQ(SuiteSettings::readRelayUrl(), "");
    EXPECT_EQ(SuiteSettings::readVstDir(), "");
}

// The URL file stays in place when the settings are written, so the second result shows precedence
// and not merely that the other source has gone.
TEST_F(Settings, TunnelUrlWinsOverTheUrlFileExactlyAsRead) {
    writeFile(suite() + "\\release_url.txt", "http://from-file.example\r\n");
    EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), "http://from-file.example");
    writeSettings("TunnelUrl=http://tunnel.example/rel\t\r\n");
    // The profile reader's own handling applies; nothing else is trimmed.
    char raw[600] = {};
    // Whether the trailing tab survives is up to the Windows profile API, so the expected value is
    // read with that same call and not spelled out.
    GetPrivateProfileStringA("Updates", "TunnelUrl", "", raw, sizeof raw, SuiteSettings::settingsFilePath().c_str());
    EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), std::string(raw));
    // Pins the start of the value, since comparing two readings alone would say nothing about what
    // was read.
    EXPECT_EQ(std::string(raw).rfind("http://tunnel.example/rel", 0), 0u);
}

// Just the first line of release_url.txt counts, and just spaces and the CR are taken off its end:
// "rel   \r" becomes "rel", while "rel\t\r" keeps its tab. A blank first line ends the matter; the
// URL on the second line is not tried.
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

// Existence is the whole test for VstDir: a plain file passes as well as a folder, and a path that
// is missing gives the same empty string as no value.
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
    // The first argument lands in [Updates]; RelayUrl belongs to [Feedback], so that section is
    // passed whole as the second argument.
    writeSettings("TunnelUrl=" + url + "\r\nVstDir=" + dir + "\r\n", "[Feedback]\r\nRelayUrl=" + url + "\r\n");
    // 700 characters come back as the first 511, a shortened value and not an error or an empty
    // one.
    EXPECT_EQ(SuiteSettings::readRelayUrl(), url.substr(0, 511));
    EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), url.substr(0, 511));
    EXPECT_EQ(SuiteSettings::readVstDir(), "");  // cut to 259 bytes, and no such folder
}

TEST_F(Settings, AddressesFallBackToTheBuiltInDefaults) {
    removeAny(suite() + "\\settings.ini");
    // Indexing the table by the enum's number works only while kUpdateAddressSettings keeps the
    // order of UpdateAddress.
    for (int i = 0; i < kNumUpdateAddresses; ++i)
        EXPECT_EQ(SuiteSettings::updateAddress(UpdateAddress(i)), kUpdateAddressSettings[i].builtInDefault);
    // One file holds both outcomes: a host with a port and an https page are taken as given, while
    // a local path for ReleasePage is refused and its default returned. One refused entry does not
    // affect the others.
    writeFile(suite() + "\\settings.ini",
              "[Updates]\r\nRawHost=localhost:8443\r\nReleasePage=C:\\evil.exe\r\nPortalPage=https://p.example/x\r\n");
    EXPECT_EQ(SuiteSettings::updateAddress(kAddressRawHost), "localhost:8443");
    EXPECT_EQ(SuiteSettings::updateAddress(kAddressReleasePage), kUpdateAddressSettings[kAddressReleasePage].builtInDefault);
    EXPECT_EQ(SuiteSettings::updateAddress(kAddressPortalPage), "https://p.example/x");
}

// The version and build expected here are those of this test program. The profile test below
// offers 3.0.1 with build 20261122 as an update, so raising these numbers means raising those too.
TEST_F(Settings, InstalledBuildAndOwnModulePath) {
    FenrowUpdateClient client;
    discoverInstalledBuild(client);
    EXPECT_EQ(client.info.productName, "FenrowDesigner");
    EXPECT_EQ(client.info.installedVersion, "3.0.0");
    EXPECT_EQ(client.info.installedBuild, 20261121u);
    EXPECT_EQ(client.info.modulePath, thisExecutable());  // the module holding the code
    // Discovery alone reaches no decision about updates; that takes a check.
    EXPECT_EQ(readState(client), UpdateState::NoVerdict);
}

TEST_F(Settings, LifecycleThroughTheInstance) {
    PluginInstance instance;
    createUpdateClient(instance);
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(instance.updateClient, nullptr);
    EXPECT_EQ(instance.updateClient->info.installedBuild, 20261121u);
    EXPECT_TRUE(requests().empty());  // nothing fetched at construction
    EXPECT_FALSE(updateAvailable(instance));
    destroyUpdateClient(instance);
    EXPECT_EQ(instance.updateClient, nullptr);
    // A second destroy meets the null pointer left by the first and must do nothing.
    destroyUpdateClient(instance);
}

// ======================================================================================
// Profiles whose names hold letters beyond ASCII
// ======================================================================================

struct NonAsciiProfile {
    const char* what;
    const wchar_t* user;
};
// ü is in the Western ANSI code page; the Cyrillic and CJK letters are in none of the Latin ones.
const NonAsciiProfile kNonAsciiProfiles[] = {
    {"Latin-1 letter", L"J\u00FCrgen"},
    {"Cyrillic letters", L"\u041F\u0451\u0442\u0440"},
    {"Latin-1 and Cyrillic", L"J\u00FCrgen \u041F\u0451\u0442\u0440"},
    {"CJK letters", L"\u7530\u4E2D"},
};

// Tells whether the text survives conversion to the session's ANSI code page. Nothing is written:
// a zero-sized output only measures, while usedDefault reports any letter that had to be replaced.
// The no-best-fit flag keeps a lookalike from counting as a match. Under code page 1252, "Jürgen"
// gives true and "Пётр" false.
bool ansiCodePageHolds(const std::wstring& text) {
    BOOL usedDefault = FALSE;
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), -1, nullptr, 0, nullptr, &usedDefault);
    return !usedDefault;
}

// C:\users\<user>\AppData\Roaming as the shell's application-data folder for the life of
// the object, with an empty suite folder in it.
struct ProfileSession {
    // Members are initialised in the order declared, and both suiteWide and redirect are built
    // from roaming, so roaming must stay first.
    std::wstring roaming, suiteWide;
    wineTest::AppDataRedirect redirect;
    explicit ProfileSession(const wchar_t* user)
        : roaming(L"C:\\users\\" + std::wstring(user) + L"\\AppData\\Roaming"),
          suiteWide(roaming + L"\\FenrowAudio"),
          redirect(roaming) {
        makeFoldersWide(suiteWide);
        // Several tests reuse the same user names, so files left by an earlier session would
        // otherwise be read as this one's. A file that isn't there is the normal case, hence the
        // ignored result.
        for (const wchar_t* name : {L"\\settings.ini", L"\\release_url.txt"}) DeleteFileW((suiteWide + name).c_str());
    }
    // Takes the whole file, section headers included, unlike the fixture's function of the same
    // name, which supplies [Updates] itself.
    void writeSettings(const std::string& bytes) const { writeFileWide(suiteWide + L"\\settings.ini", bytes); }
};

// The query holds a second "=", so the value must run on past it to the end of the line.
const std::string kProfileRelay = "http://127.0.0.1:9/relay/of-the-profile?x=1";

TEST_F(Settings, ProfileWithNonAsciiLettersHasItsSettingsRead) {
    SCOPED_TRACE("ANSI code page " + std::to_string(GetACP()));
    bool someOutsideAnsi = false;
    for (const NonAsciiProfile& p : kNonAsciiProfiles) {
        SCOPED_TRACE(p.what);
        someOutsideAnsi = someOutsideAnsi || !ansiCodePageHolds(p.user);
        ProfileSession profile(p.user);
        // Fatal, because if the redirect had not taken hold, everything below would be testing
        // some other folder.
        ASSERT_EQ(SuiteSettings::suiteFolderWide(), profile.suiteWide);
        EXPECT_EQ(SuiteSettings::suiteFolder(), utf8(profile.suiteWide.c_str()));  // UTF-8, never "?"
        EXPECT_EQ(SuiteSettings::readRelayUrl(), "");

        profile.writeSettings("[Updates]\r\nRawHost=" + env("FENROW_TEST_CLOSED_HOST") +
                              "\r\nPortalPage=https://portal.example/of-the-profile\r\nTunnelUrl=" + http() +
                              "/files/profile-mirror\r\n[Feedback]\r\nRelayUrl=" + kProfileRelay +
                              "\r\n[Developer]\r\nEnabled=1\r\n");
        EXPECT_EQ(SuiteSettings::readRelayUrl(), kProfileRelay);
        EXPECT_EQ(SuiteSettings::updateAddress(kAddressPortalPage), "https://portal.example/of-the-profile");
        EXPECT_EQ(SuiteSettings::updateAddress(kAddressRawHost), env("FENROW_TEST_CLOSED_HOST"));
        EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), http() + "/files/profile-mirror");
        // Asked for, but there is no scratch folder: off, as in any profile.
        EXPECT_FALSE(SuiteSettings::developerModeEnabled());

        // The check fetches from the profile's mirror.
        serve("profile-mirror/version_manifest.json", manifest("3.0.1", "20261122", "From the profile"));
        // Emptied on every pass, so that the count of one below covers this profile's check alone.
        writeFile(env("FENROW_TEST_REQUEST_LOG"), "");
        std::unique_ptr<FenrowUpdateClient> client(newClient());
        check(*client);
        EXPECT_EQ(readState(*client), UpdateState::UpdateAvailable);
        EXPECT_EQ(client->info.latestNotes, "From the profile");
        const std::vector<std::string> seen = requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_NE(seen[0].find("/files/profile-mirror/version_manifest.json?t="), std::string::npos) << seen[0];

        // The URL file beside it is read through the same folder.
        profile.writeSettings("[Updates]\r\n");
        // The settings just written have no TunnelUrl, which would otherwise win over this file.
        writeFileWide(profile.suiteWide + L"\\release_url.txt", "http://url-file.example/rel \r\n");
        EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), "http://url-file.example/rel");
    }
    // Guards the test itself: if the code page held every name, the loop would pass without trying
    // the hard case.
    EXPECT_TRUE(someOutsideAnsi) << "no profile name outside this session's ANSI code page";
    EXPECT_EQ(SuiteSettings::suiteFolderWide(), utf16Of(suite())) << "the prefix's own profile is back";
}

// A settings.ini saved as UTF-16 (Notepad's "Unicode") may hold any letter in its values:
// they reach the rest of the code as UTF-8, cut to the same number of bytes as before and
// never inside a letter.
TEST_F(Settings, UnicodeValuesArriveAsUtf8AndAreCutBetweenLetters) {
    ProfileSession profile(L"J\u00FCrgen \u041F\u0451\u0442\u0440");
    const std::wstring vstDir = profile.roaming + L"\\\u041C\u0443\u0437\u044B\u043A\u0430";  // Музыка
    // The folder has to exist, or readVstDir would return an empty string.
    makeFoldersWide(vstDir);
    std::wstring longRelay = L"http://xy/";  // 10 bytes, then two bytes a letter
    for (int i = 0; i < 300; ++i) longRelay += L'\u0434';
    const std::wstring ini = L"\uFEFF[Updates]\r\nVstDir=" + vstDir + L"\r\n[Feedback]\r\nRelayUrl=" + longRelay + L"\r\n";
    // The bytes go out as they lie in memory: wchar_t is two bytes on Windows, so this is UTF-16
    // with the leading U+FEFF as its byte order mark.
    profile.writeSettings(std::string(reinterpret_cast<const char*>(ini.data()), ini.size() * sizeof(wchar_t)));

    EXPECT_EQ(SuiteSettings::readVstDir(), utf8(vstDir.c_str()));
    const std::string relay = SuiteSettings::readRelayUrl();
    EXPECT_EQ(relay, utf8(longRelay.substr(0, 10 + 250).c_str()));  // 510 bytes: a 256th letter would pass 511
    EXPECT_EQ(relay.size(), 510u);
}

// The developer's own machine: settings.ini asks for developer mode and the folder exists.
class ScratchSettings : public UpdateWine {
protected:
    // The flag is set after the base set-up and before settings.ini is written, so that the file
    // can carry the switch from the start.
    void SetUp() override {
        UpdateWine::SetUp();
        gDeveloperMode = true;
        writeSettings("");
    }
};

// Sources are added from weakest to strongest with none removed, so each new answer proves a rank:
// scratch file, then release_url.txt, then TunnelUrl.
TEST_F(ScratchSettings, ScratchUrlFileIsTheLastSource) {
    writeFile("d:\\WendlowScratch\\releases\\public_url.txt", "http://scratch.example/rel \r\n");
    EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), "http://scratch.example/rel");
    // A blank first line yields nothing, and the search moves on to the scratch file instead of
    // stopping with an empty URL.
    writeFile(suite() + "\\release_url.txt", "\r\nhttp://second-line.example\r\n");
    EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), "http://scratch.example/rel");
    writeFile(suite() + "\\release_url.txt", "http://suite.example\r\n");
    EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), "http://suite.example");
    writeSettings("TunnelUrl=http://tunnel.example\r\n");
    EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), "http://tunnel.example");
}

// The switch in a profile whose name holds letters beyond ASCII: the same words turn it on,
// and still only with the scratch folder there.
TEST_F(ScratchSettings, DeveloperSwitchInAProfileWithNonAsciiLetters) {
    writeFile("d:\\WendlowScratch\\releases\\public_url.txt", "http://scratch.example/rel\r\n");
    struct Case {
        const char* developerSection;  // nullptr: no [Developer] section
        bool on;
    };
    // Case and surrounding spaces don't matter, but the word does: "2" is not taken as on, and a
    // [Developer] section without Enabled counts as off.
    const Case cases[] = {
        {"Enabled=1", true}, {"Enabled= Yes ", true}, {"Enabled=on", true},  {"Enabled=TRUE", true},
        {"Enabled=0", false}, {"Enabled=no", false},  {"Enabled=2", false}, {"Other=1", false},
        {nullptr, false},
    };
    for (const NonAsciiProfile& p : kNonAsciiProfiles) {
        SCOPED_TRACE(p.what);
        ProfileSession profile(p.user);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.developerSection ? c.developerSection : "no section");
            profile.writeSettings("[Updates]\r\n" +
                                  (c.developerSection ? "[Developer]\r\n" + std::string(c.developerSection) + "\r\n"
                                                      : std::string()));
            EXPECT_EQ(SuiteSettings::developerModeEnabled(), c.on);
            // The scratch URL doubles as a visible effect of the switch. When off, the result is
            // empty because the session cleared release_url.txt and these settings name no
            // TunnelUrl.
            EXPECT_EQ(SuiteSettings::resolveReleaseBaseUrl(), c.on ? "http://scratch.example/rel" : "");
        }
    }
}

}  // namespace
