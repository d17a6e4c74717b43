// The update client's platform-free rules: manifest extraction (with its kept quirks), the
// 32-bit conversion, version order, verdicts, addresses, the updater search order and
// command line, and the badge/banner/panel texts and hit areas.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "update/suite_settings.h"
#include "update/update_client.h"
#include "update/update_rules.h"

using namespace FenrowUpdate;

namespace {

// Runs the update rules as plain function calls with literal input and exact expected output,
// mostly as tables of cases walked by one loop. Manifest text is parsed into an entry, the entry
// is weighed against the installed version and build, and the resulting state then picks the texts
// and colours for the screen. The ApplyManifest tests add what the pure rules lack: a client
// object that keeps its last answer, and a life guard that blocks writes once the client is
// stopped. Only the URL file test touches the disk.
constexpr const char* kProduct = "FenrowDesigner";
constexpr uint32_t kInstalledBuild = 20261121;

// The members go in exactly as given, with no comma or quote added. A row that ends in a number
// therefore has its value ended by the closing brace, unless the row brings its own comma.
std::string entryFor(const std::string& members) { return "{\"FenrowDesigner\": {" + members + "}}"; }

}  // namespace

// The parser is held to a text search, not to JSON: find the quoted product name, then look for
// each quoted key anywhere after it. Several rows pin results a real JSON parser would not give,
// so swapping one in would change what existing manifests mean.
TEST(ManifestEntry, ExtractsEachKeyByTheSearchRule) {
    struct Case {
        const char* what;
        std::string text;
        // True as soon as the quoted product name is in the text, even if no key follows. When it
        // is false, the rows expect the other fields empty or zero.
        bool found;
        const char* version;
        uint32_t build;
        const char* notes;
    };
    // Values end at the first delimiter, even inside a string: "Fixes clicks, pops" gives "Fixes
    // clicks". The search does not stop at the product's own closing brace, so an entry without
    // notes picks up those of the next product. A number needs something after it to end it: 42 as
    // the last characters of the text leaves build at 0, while 99 before a brace is read.
    const Case cases[] = {
        {"plain entry", entryFor("\"version\": \"3.0.1\", \"build\": 20261200, \"notes\": \"Faster meters\""),
         true, "3.0.1", 20261200, "Faster meters"},
        {"no spaces, CRLF layout",
         "{\r\n\"FenrowDesigner\":{\r\n\"version\":\"3.1\",\r\n\"build\":7\r\n}\r\n}", true, "3.1", 7, ""},
        {"product missing", "{\"OtherPlugin\": {\"version\": \"9.9.9\", \"build\": 1}}", false, "", 0, ""},
        {"product named only unquoted", "{FenrowDesigner: {\"version\": \"9\"}}", false, "", 0, ""},
        {"notes cut at a comma", entryFor("\"notes\": \"Fixes clicks, pops\""), true, "", 0, "Fixes clicks"},
        {"escaped quote ends the notes, backslash kept", entryFor("\"notes\": \"Say \\\"hi\\\" now\""), true, "",
         0, "Say \\"},
        {"missing notes taken from the next product",
         "{\"FenrowDesigner\": {\"version\": \"3.0.1\"}, \"FenrowGate\": {\"notes\": \"Gate notes\"}}", true,
         "3.0.1", 0, "Gate notes"},
        {"keys before the product are not seen",
         "{\"notes\": \"early\", \"FenrowDesigner\": {\"version\": \"3.0.2\"}}", true, "3.0.2", 0, ""},
        {"build value at end of text has no terminator", entryFor("") + "\"build\": 42", true, "", 0, ""},
        {"value runs to a closing brace", entryFor("\"build\": 99}"), true, "", 99, ""},
        {"empty string value", entryFor("\"notes\": \"\", \"version\": \"3.0.3\""), true, "3.0.3", 0, ""},
        {"key without colon", "{\"FenrowDesigner\" \"version\"", true, "", 0, ""},
        {"only blanks after colon", "\"FenrowDesigner\" \"version\":  \t\r\n\"", true, "", 0, ""},
        {"build with sign", entryFor("\"build\": -1,"), true, "", 4294967295u, ""},
        {"build quoted", entryFor("\"build\": \"20261122\","), true, "", 20261122, ""},
        {"build with text after digits", entryFor("\"build\": 12abc,"), true, "", 12, ""},
    };
    for (const Case& c : cases) {
        // Adds the row's name to any failure below it, since the line number is the same for every
        // row.
        SCOPED_TRACE(c.what);
        const ManifestEntry e = parseManifestEntry(c.text, kProduct);
        EXPECT_EQ(e.found, c.found);
        EXPECT_EQ(e.version, c.version);
        EXPECT_EQ(e.build, c.build);
        EXPECT_EQ(e.notes, c.notes);
    }
}

// These are the results of strtoul where unsigned long has 32 bits. A minus sign negates modulo
// 2^32, so -1 gives 4294967295 and -4294967295 gives 1. A magnitude that does not fit gives
// 4294967295 with either sign, and text without leading digits gives 0.
TEST(ManifestEntry, Unsigned32LikeTheCLibrary) {
    struct Case {
        const char* text;
        uint32_t value;
    };
    const Case cases[] = {
        {"", 0},           {"abc", 0},
        {"0", 0},          {"20261121", 20261121},
        {"  42x", 42},     {"\t+7", 7},
        {"-1", 4294967295u}, {"-4294967295", 1},
        {"4294967295", 4294967295u}, {"4294967296", 4294967295u},
        {"99999999999999999999", 4294967295u}, {"-99999999999", 4294967295u},
        {"- 5", 0},        {"+", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(parseUnsigned32(c.text), c.value) << '"' << c.text << '"';
}

// Blanks and any run of v or V in front are skipped, then up to three numbers are compared from
// left to right. A missing or empty component counts as 0, so "3" equals "3.0.0" and "3..1" equals
// "3.0.1".
TEST(Versions, CompareByThreeDottedComponents) {
    struct Case {
        const char* a;
        const char* b;
        int order;  // sign of compareVersions(a, b)
    };
    const Case cases[] = {
        {"3.0.0", "3.0.0", 0},      {"3.0.1", "3.0.0", 1},     {"3.0.0", "3.0.1", -1},
        {"v3.0.0", "3.0.0", 0},     {"V 3.0.0", "3.0.0", 0},   {"  vv3.0.0", "3.0.0", 0},
        {"3.0.0-beta", "3.0.0", 0}, {"3.0.0.9", "3.0.0", 0},   {"3.x.1", "3.0.0", 0},
        {"3.1", "3.0.0", 1},        {"3", "3.0.0", 0},         {"", "0.0.0", 0},
        {"10.0.0", "9.9.9", 1},     {"3.0.10", "3.0.9", 1},    {"2.9.9", "3.0.0", -1},
        {"3..1", "3.0.1", 0},       {"x3.0.1", "0.0.0", 0},
        // Any number of digits compares exactly: nothing wraps, leading zeros do not count.
        {"4294967299.0.0", "3.0.0", 1},           {"2147483648.0.0", "3.0.0", 1},
        {"4294967296.0.0", "0.0.0", 1},           {"3.0.0", "3.0.4294967296", -1},
        {"2147483648", "1", 1},                   {"4294967295.0.0", "4294967296.0.0", -1},
        {"123456789012345678901234567890.0.0", "123456789012345678901234567889.9.9", 1},
        {"3.0.18446744073709551616", "3.0.18446744073709551615", 1},
        {"007.0.0", "7.0.0", 0},                  {"3.0.00010", "3.0.9", 1},
        {"3.0.0000", "3.0.0", 0},                 {"0003.1", "3.0.99999999999999", 1},
    };
    for (const Case& c : cases) {
        const int got = compareVersions(c.a, c.b);
        // Reduces the result to -1, 0 or 1, because the contract is the sign alone and not a
        // particular value.
        EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
    }
}

// A build above the installed one is enough by itself, even with an older version: 2.9.9 with
// build 20261122 beats 3.0.0 with 20261121. With an equal, lower or missing build the version
// decides, so 3.0.1 with build 1 is still an update.
TEST(Verdict, HigherBuildWinsOtherwiseTheVersionDecides) {
    struct Case {
        const char* what;
        std::string text;
        UpdateState verdict;
    };
    // A build of -1 is read as 4294967295 and so counts as higher than any installed build. A
    // product the manifest does not name yields UpToDate, not a failure; telling the two apart on
    // the screen is left to the panel texts.
    const Case cases[] = {
        {"same version, same build", entryFor("\"version\": \"3.0.0\", \"build\": 20261121,"), UpdateState::UpToDate},
        {"newer version, same build", entryFor("\"version\": \"3.0.1\", \"build\": 20261121,"),
         UpdateState::UpdateAvailable},
        {"same version with v", entryFor("\"version\": \"v3.0.0\", \"build\": 20261121,"), UpdateState::UpToDate},
        {"older version, build one higher", entryFor("\"version\": \"2.9.9\", \"build\": 20261122,"),
         UpdateState::UpdateAvailable},
        {"3.1 without build", entryFor("\"version\": \"3.1\""), UpdateState::UpdateAvailable},
        {"build -1", entryFor("\"version\": \"3.0.0\", \"build\": -1,"), UpdateState::UpdateAvailable},
        {"older build, newer version", entryFor("\"version\": \"3.0.1\", \"build\": 1,"),
         UpdateState::UpdateAvailable},
        {"older build, older version", entryFor("\"version\": \"2.0.0\", \"build\": 1,"), UpdateState::UpToDate},
        {"product missing", "{\"Other\": {\"version\": \"9.0.0\"}}", UpdateState::UpToDate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(verdictFor(parseManifestEntry(c.text, kProduct), "3.0.0", kInstalledBuild), c.verdict);
    }
}

namespace {
// Fills in the caller's client in place and returns the same object, so nothing here copies a
// client or its life guard.
FenrowUpdateClient& freshClient(FenrowUpdateClient& client) {
    client.info.productName = kProduct;
    client.info.installedVersion = "3.0.0";
    client.info.installedBuild = kInstalledBuild;
    return client;
}
}  // namespace

// One client goes through three answers in turn, and each step builds on the fields the one before
// it left behind. The state follows the newest answer, while the latest version and build keep the
// last values that were really read.
TEST(ApplyManifest, LatestFieldsSurviveAManifestWithoutTheProduct) {
    FenrowUpdateClient client;
    freshClient(client);
    EXPECT_EQ(readState(client), UpdateState::NoVerdict);
    EXPECT_TRUE(applyManifest(client, entryFor("\"version\": \"3.0.1\", \"build\": 20261130, \"notes\": \"N\""),
                              kProduct, kInstalledBuild));
    EXPECT_EQ(readState(client), UpdateState::UpdateAvailable);
    EXPECT_EQ(client.info.latestVersion, "3.0.1");
    EXPECT_EQ(client.info.latestBuild, 20261130u);
    EXPECT_EQ(client.info.latestNotes, "N");

    // A manifest without the product is still a good answer: the state moves to UpToDate, but the
    // 3.0.1 from before is not wiped.
    EXPECT_TRUE(applyManifest(client, "{\"Other\": {}}", kProduct, kInstalledBuild));
    EXPECT_EQ(readState(client), UpdateState::UpToDate);
    EXPECT_EQ(client.info.latestVersion, "3.0.1");
    EXPECT_EQ(client.info.latestBuild, 20261130u);

    // A failed check changes the state alone. The caller passes the guard it holds, which lets a
    // check that outlives the client's stop be recognised.
    markCheckFailed(client, client.lifeGuard);
    EXPECT_EQ(readState(client), UpdateState::CheckFailed);
    EXPECT_EQ(client.info.latestVersion, "3.0.1");
}

// The client's own record says build 20261121, against which 500 with an equal version would be
// UpToDate. Only the 400 passed in makes it an update, so the verdict must come from the argument
// and not from client.info.
TEST(ApplyManifest, UsesTheCallersCopyOfTheInstalledBuild) {
    FenrowUpdateClient client;
    freshClient(client);
    applyManifest(client, entryFor("\"version\": \"3.0.0\", \"build\": 500,"), kProduct, 400);
    EXPECT_EQ(readState(client), UpdateState::UpdateAvailable);
}

TEST(ApplyManifest, AStoppedClientGetsNoVerdict) {
    FenrowUpdateClient client;
    freshClient(client);
    // A second owner, as a running check would have. Without it the guard could be gone once the
    // client drops its pointer, and there would be no flag left to read or pass on below.
    const std::shared_ptr<LifeGuard> heldByACheck = client.lifeGuard;
    stopUpdateClient(client);
    EXPECT_EQ(client.lifeGuard, nullptr);
    EXPECT_FALSE(heldByACheck->alive);
    // The result is true although nothing is written, so it must not be read as "a verdict was
    // stored". The state and the latest version checked below show that the stop held.
    EXPECT_TRUE(applyManifest(client, entryFor("\"version\": \"9.0.0\""), kProduct, kInstalledBuild));
    markCheckFailed(client, heldByACheck);
    EXPECT_EQ(readState(client), UpdateState::NoVerdict);
    EXPECT_TRUE(client.info.latestVersion.empty());
    stopUpdateClient(client);  // a second stop is harmless
}

// Repeated 50 times because the threads interleave differently in each round: the stop may land
// before the first manifest, between two of them or after the last.
TEST(ApplyManifest, StopRacingVerdictsNeverWritesAfterTheStop) {
    // A verdict is either written before the stop or not at all; the state read right after
    // the stop stays what it was from then on.
    for (int round = 0; round < 50; ++round) {
        FenrowUpdateClient client;
        freshClient(client);
        std::thread checker([&client] {
            // Alternates between a newer version and an empty object, so the state flips between
            // UpdateAvailable and UpToDate. A write that slipped in after the stop would then very
            // likely show as a changed state, which repeating one manifest could hide.
            for (int i = 0; i < 200; ++i)
                applyManifest(client, i % 2 ? entryFor("\"version\": \"3.0.1\"") : "{}", kProduct, kInstalledBuild);
        });
        // The guard is copied out and only its flag is cleared. A full stop would also set
        // client.lifeGuard to null, and the other thread is using that client at this moment.
        std::shared_ptr<LifeGuard> guard = client.lifeGuard;
        {
            // Holding the mutex while clearing the flag is what makes the promise possible: a
            // writer that checks the flag and stores its verdict under the same lock has either
            // finished by now or will find the flag false.
            std::lock_guard<std::mutex> lock(guard->mutex);
            guard->alive = false;  // the stop's critical section
        }
        // Read while the checker may still be running, so the value can be NoVerdict, UpToDate or
        // UpdateAvailable. Which one it is does not matter, only that it is final.
        const UpdateState atStop = readState(client);
        // The remaining manifests must have been tried before the second read, or it would prove
        // little. The join also has to come before the round ends, since destroying a joinable
        // std::thread terminates the program and the thread still refers to client.
        checker.join();
        EXPECT_EQ(readState(client), atStop);
    }
}

// The last number is the time given by the caller and ends up as the t query value, so two checks
// at different times ask for different addresses. The updater program's address carries no such
// value.
TEST(Addresses, UrlsAndTrimming) {
    EXPECT_EQ(mirrorManifestUrl("http://127.0.0.1:8080/rel", 1766275200),
              "http://127.0.0.1:8080/rel/version_manifest.json?t=1766275200");
    EXPECT_EQ(defaultManifestUrl("raw.example", kDefaultManifestPath, 5),
              "https://raw.example/quillon/fenrow-release/main/version_manifest.json?t=5");
    EXPECT_EQ(mirrorUpdaterUrl("http://m"), "http://m/precompiled/FenrowUpdater.exe");
    EXPECT_EQ(defaultUpdaterUrl("raw.example"),
              "https://raw.example/quillon/fenrow-release/main/precompiled/FenrowUpdater.exe");

    struct Trim {
        const char* in;
        const char* out;
    };
    const Trim trims[] = {
        {"http://a  \r\n", "http://a"}, {"http://a\t\r\n", "http://a\t"}, {"  http://a", "  http://a"},
        {" \r \n ", ""},                {"http://a\r", "http://a"},       {"", ""},
    };
    for (const Trim& t : trims) EXPECT_EQ(trimLineEnd(t.in), t.out) << t.in;
}

// A host is a bare name with an optional port from 1 to 65535; a scheme, a path, a user part or a
// blank makes it unacceptable. A web page must start with http or https and contain neither a
// quote nor a space, which also rules out local files and programs.
TEST(Addresses, SettingsValuesMustHaveTheirShape) {
    struct Case {
        AddressKind kind;
        const char* value;
        bool ok;
    };
    const Case cases[] = {
        {AddressKind::Host, "raw.githubusercontent.com", true},
        {AddressKind::Host, "localhost:8443", true},
        {AddressKind::Host, "127.0.0.1:1", true},
        {AddressKind::Host, "", false},
        {AddressKind::Host, "localhost:", false},
        {AddressKind::Host, "localhost:0", false},
        {AddressKind::Host, "localhost:65536", false},
        {AddressKind::Host, "evil.example/other/path?x=", false},
        {AddressKind::Host, "user@evil.example", false},
        {AddressKind::Host, "https://evil.example", false},
        {AddressKind::Host, "a b", false},
        {AddressKind::WebPage, "https://example.org/releases", true},
        {AddressKind::WebPage, "http://127.0.0.1:9/portal", true},
        {AddressKind::WebPage, "C:\\Windows\\System32\\calc.exe", false},
        {AddressKind::WebPage, "file:///C:/x.exe", false},
        {AddressKind::WebPage, "https://a.example/\" --evil", false},
        {AddressKind::WebPage, "https://a.example/ x", false},
        {AddressKind::WebPage, "ftp://a.example/", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isAcceptableAddress(c.kind, c.value), c.ok) << c.value;
    // A setting of the wrong shape is replaced as a whole by the built-in default, with no attempt
    // to repair it. The slash is what disqualifies this one; an empty setting falls back in the
    // same way.
    EXPECT_EQ(addressOrDefault(kAddressRawHost, "bad/host"), std::string(kUpdateAddressSettings[kAddressRawHost].builtInDefault));
    EXPECT_EQ(addressOrDefault(kAddressPortalPage, "https://p.example"), "https://p.example");
    EXPECT_EQ(addressOrDefault(kAddressReleasePage, ""), std::string(kUpdateAddressSettings[kAddressReleasePage].builtInDefault));
}

TEST(UpdaterPlaces, PluginFolderAndTheDevRule) {
    struct Folder {
        const char* module;
        const char* folder;
    };
    // The cut is made at the last slash or backslash, whichever comes later. A path without either
    // comes back unchanged, and a file directly under a drive leaves just "C:" with no backslash.
    const Folder folders[] = {
        {"C:\\Program Files\\VstPlugins\\FenrowDesigner.dll", "C:\\Program Files\\VstPlugins"},
        {"C:/x/y/FenrowDesigner.dll", "C:/x/y"},
        {"C:\\a/b\\FenrowDesigner.dll", "C:\\a/b"},
        {"FenrowDesigner.dll", "FenrowDesigner.dll"},
        {"C:\\FenrowDesigner.dll", "C:"},
        {"", ""},
    };
    for (const Folder& f : folders) EXPECT_EQ(pluginFolderOf(f.module), f.folder) << f.module;

    struct Own {
        const char* folder;
        // Empty means the plug-in's own folder offers no place to look.
        const char* place;
    };
    // A folder is skipped when it ends in a backslash followed by "dev" in any letter case. The
    // whole last name has to match, so Devel is kept, and so is a bare "Dev" with no backslash
    // before it.
    const Own owns[] = {
        {"C:\\Program Files\\VstPlugins", "C:\\Program Files\\VstPlugins\\FenrowUpdater.exe"},
        {"C:\\work\\Dev", ""},
        {"C:\\work\\dev", ""},
        {"C:\\work\\DEV", ""},
        {"\\Dev", ""},
        {"C:\\work\\Devel", "C:\\work\\Devel\\FenrowUpdater.exe"},
        {"C:\\work/Dev", "C:\\work/Dev\\FenrowUpdater.exe"},  // only a backslash marks the folder
        {"Dev", "Dev\\FenrowUpdater.exe"},
        {"", ""},
    };
    for (const Own& o : owns) EXPECT_EQ(ownFolderUpdaterPlace(o.folder), o.place) << o.folder;

    // The order is part of the rule, because an updater found earlier wins: first the plug-in's
    // own folder, then the fixed ones, with the scratch folder third.
    const std::vector<std::string> expected = {
        "C:\\Plugins\\FenrowUpdater.exe",
        "C:\\Program Files\\VstPlugins\\FenrowUpdater.exe",
        "d:\\WendlowScratch\\FenrowUpdater.exe",
        "C:\\Program Files\\Common Files\\VST3\\FenrowUpdater.exe",
    };
    EXPECT_EQ(updaterSearchPlaces("C:\\Plugins", true), expected);
    // Without developer mode the scratch folder is no place at all.
    const std::vector<std::string> everyday = {expected[0], expected[1], expected[3]};
    EXPECT_EQ(updaterSearchPlaces("C:\\Plugins", false), everyday);
    // No place relative to the current folder, ever.
    for (const std::string& place : updaterSearchPlaces("C:\\x\\dev", true)) EXPECT_NE(place.find(':'), std::string::npos);
    // The own folder ends in "dev" and drops out, leaving three of the four places with developer
    // mode on and two with it off.
    EXPECT_EQ(updaterSearchPlaces("C:\\x\\dev", true).size(), 3u);
    EXPECT_EQ(updaterSearchPlaces("C:\\x\\dev", false).size(), 2u);
    // UTF-8 folders pass through byte for byte.
    EXPECT_EQ(updaterSearchPlaces("C:\\Plug Ins\\\u041c\u0443\u0437\u044b\u043a\u0430", false)[0],
              "C:\\Plug Ins\\\u041c\u0443\u0437\u044b\u043a\u0430\\FenrowUpdater.exe");
}

TEST(UpdaterPlaces, CommandLine) {
    struct Case {
        const char* host;
        const char* folder;
        const char* parameters;
    };
    // Each part brings its own leading space, so the text can be put straight after the program
    // name. Paths are quoted because of their blanks, and an empty path leaves out its switch too;
    // otherwise the switch would stand there with no value.
    const Case cases[] = {
        {"C:\\Hosts\\Daw.exe", "C:\\Program Files\\VstPlugins",
         " --relaunch \"C:\\Hosts\\Daw.exe\" --seed-dir \"C:\\Program Files\\VstPlugins\""},
        {"", "C:\\P", " --seed-dir \"C:\\P\""},
        {"C:\\H.exe", "", " --relaunch \"C:\\H.exe\""},
        {"", "", ""},
        {"C:\\DAW\\\u0425\u043e\u0441\u0442.exe", "C:\\Plug Ins\\\u041c\u0443\u0437\u044b\u043a\u0430",
         " --relaunch \"C:\\DAW\\\u0425\u043e\u0441\u0442.exe\" --seed-dir \"C:\\Plug Ins\\\u041c\u0443\u0437\u044b\u043a\u0430\""},
    };
    for (const Case& c : cases) EXPECT_EQ(updaterParameters(c.host, c.folder), c.parameters);
}

TEST(StatusLooks, BadgeByStateAndHover) {
    struct Case {
        UpdateState state;
        bool hovered;
        BadgeLook look;
        const char16_t* text;
    };
    // A failed check looks exactly like no check at all; the badge does not report the failure,
    // the panel does. Hovering changes just the fill for UpdateAvailable and UpToDate, while the
    // other two states also change border and text colour.
    const Case cases[] = {
        {UpdateState::UpdateAvailable, false, {0xFF1C140A, 0xFFEAB308, 1.4f, 0xFFEAB308, 0xFFFAD660, false}, u"UPDATE AVAIL"},
        {UpdateState::UpdateAvailable, true, {0xFF2A1E0E, 0xFFEAB308, 1.4f, 0xFFEAB308, 0xFFFAD660, false}, u"UPDATE AVAIL"},
        {UpdateState::UpToDate, false, {0xFF0B1412, 0xFF2DB987, 1.0f, 0xFF2DB987, 0xFFB4E4CE, true}, u"v3.0.0"},
        {UpdateState::UpToDate, true, {0xFF101E1A, 0xFF2DB987, 1.0f, 0xFF2DB987, 0xFFB4E4CE, true}, u"v3.0.0"},
        {UpdateState::NoVerdict, false, {0xFF0D1118, 0xFF242E3E, 1.0f, 0xFF6EC3E4, 0xFFC4D0E0, true}, u"v3.0.0"},
        {UpdateState::NoVerdict, true, {0xFF161D28, 0xFF44C6F8, 1.0f, 0xFF6EC3E4, 0xFFECF0F5, true}, u"v3.0.0"},
        {UpdateState::CheckFailed, false, {0xFF0D1118, 0xFF242E3E, 1.0f, 0xFF6EC3E4, 0xFFC4D0E0, true}, u"v3.0.0"},
        {UpdateState::CheckFailed, true, {0xFF161D28, 0xFF44C6F8, 1.0f, 0xFF6EC3E4, 0xFFECF0F5, true}, u"v3.0.0"},
    };
    for (const Case& c : cases) {
        // Doubling the state and adding the hover flag gives each row a number of its own.
        SCOPED_TRACE(int(c.state) * 2 + c.hovered);
        const BadgeLook got = badgeLookFor(c.state, c.hovered);
        EXPECT_EQ(got.fill, c.look.fill);
        EXPECT_EQ(got.border, c.look.border);
        EXPECT_FLOAT_EQ(got.borderWidth, c.look.borderWidth);
        EXPECT_EQ(got.dot, c.look.dot);
        EXPECT_EQ(got.text, c.look.text);
        EXPECT_EQ(badgeText(c.state, "3.0.0"), c.text);
    }
    bool dot = false;
    // With the dot shown, the text starts 11 to the right of the badge and is 13 narrower than it:
    // 616 + 11 = 627 and 68 - 13 = 55.
    const LogicalRect box = badgeTextBox({616, 12, 68, 26}, &dot);
    EXPECT_TRUE(dot);
    EXPECT_FLOAT_EQ(box.x, 627.f);
    EXPECT_FLOAT_EQ(box.w, 55.f);
    // At a width of 40 the dot is dropped and the text gets the badge less 2, which is 38. The
    // same sum would give 6 for a badge 8 wide, so the floor of 10 applies below, even though that
    // is wider than the badge.
    const LogicalRect narrow = badgeTextBox({0, 0, 40, 20}, &dot);
    EXPECT_FALSE(dot);
    EXPECT_FLOAT_EQ(narrow.w, 38.f);
    EXPECT_FLOAT_EQ(badgeTextBox({0, 0, 8, 20}, &dot).w, 10.f);
}

TEST(StatusLooks, BannerAndPanelTexts) {
    EXPECT_EQ(bannerText("3.0.1"), u"UPDATE AVAILABLE (v3.0.1)  \u2022  CLICK TO SYNC & UPDATE ALL 14 PLUGINS");
    // With no version known the brackets hold a word instead, so the banner does not show a lone
    // "v".
    EXPECT_EQ(bannerText(""), u"UPDATE AVAILABLE (LATEST)  \u2022  CLICK TO SYNC & UPDATE ALL 14 PLUGINS");
    EXPECT_EQ(widenBytes("a\xe9"), std::u16string(u"a\u00e9"));  // one byte per code unit

    // Starts with the three latest fields empty or zero, as before any answer. The checks below
    // depend on this until the fields are filled in further down.
    ReleaseFacts facts{kProduct, "3.0.0", kInstalledBuild, "", 0, ""};
    EXPECT_EQ(panelStatusLine(kProduct, UpdateState::UpdateAvailable), u"FenrowDesigner  \u2022  New Update Ready");
    EXPECT_EQ(panelStatusLine(kProduct, UpdateState::UpToDate), u"FenrowDesigner  \u2022  Up to Date");
    EXPECT_EQ(panelStatusLine(kProduct, UpdateState::CheckFailed), u"FenrowDesigner  \u2022  Check Failed");
    EXPECT_EQ(panelStatusLine(kProduct, UpdateState::NoVerdict), u"FenrowDesigner  \u2022  Not Checked");
    EXPECT_EQ(panelStatusColour(UpdateState::UpToDate), 0xFF2DB987u);
    EXPECT_EQ(panelStatusColour(UpdateState::UpdateAvailable), 0xFFEAB308u);
    EXPECT_EQ(panelStatusColour(UpdateState::CheckFailed), 0xFFE5534Bu);
    EXPECT_EQ(panelStatusColour(UpdateState::NoVerdict), 0xFF6EC3E4u);
    for (UpdateState s : {UpdateState::UpToDate, UpdateState::NoVerdict})
        EXPECT_EQ(panelPrimaryLabel(s), u"VERIFY ALL 15 PLUGINS");
    EXPECT_EQ(panelPrimaryLabel(UpdateState::UpdateAvailable), u"SYNC & UPDATE ALL 15");
    EXPECT_EQ(panelPrimaryLabel(UpdateState::CheckFailed), u"RETRY CHECK");
    EXPECT_EQ(panelInstalledValue(facts), u"v3.0.0  (20261121)");

    // The LIVE MANIFEST box never shows the built-in values as if they had been fetched.
    struct Live {
        const char* what;
        UpdateState state;
        const char* latestVersion;
        // Zero means the manifest gave no build.
        uint32_t latestBuild;
        const char16_t* value;
    };
    // The state is looked at before the numbers: after a failed check the box says NO ANSWER even
    // if 3.0.1 was read earlier. If just one of version and build was given, the installed value
    // stands in for the other, so 3.1 without a build shows 20261121. If both are missing, the
    // product was not listed. Beside a long build number the version is cut shorter than it is
    // elsewhere.
    const Live lives[] = {
        {"failed, nothing ever fetched", UpdateState::CheckFailed, "", 0, u"NO ANSWER"},
        {"failed after an earlier answer", UpdateState::CheckFailed, "3.0.1", 20261130, u"NO ANSWER"},
        {"no check", UpdateState::NoVerdict, "", 0, u"NOT CHECKED"},
        {"manifest without the product", UpdateState::UpToDate, "", 0, u"NOT LISTED"},
        {"named", UpdateState::UpdateAvailable, "3.0.1", 20261130, u"v3.0.1  (20261130)"},
        {"named without build", UpdateState::UpdateAvailable, "3.1", 0, u"v3.1  (20261121)"},
        {"named without version", UpdateState::UpdateAvailable, "", 20261130, u"v3.0.0  (20261130)"},
        {"written with its own v", UpdateState::UpToDate, "v3.0.0", 20261121, u"v3.0.0  (20261121)"},
        {"3,000 characters, cut to fit beside the build", UpdateState::UpdateAvailable,
         "v99999999999999999999999999999999999999", 4294967295u, u"v99999999999\u2026  (4294967295)"},
    };
    for (const Live& l : lives) {
        SCOPED_TRACE(l.what);
        // Works on a copy, because the notes checks after this loop need facts with its latest
        // fields still empty.
        ReleaseFacts f = facts;
        f.latestVersion = l.latestVersion;
        f.latestBuild = l.latestBuild;
        EXPECT_EQ(panelManifestValue(f, l.state), l.value);
    }

    EXPECT_EQ(panelNotesText(facts, UpdateState::UpToDate),
              u"The release manifest does not list this plug-in. Launch FenrowUpdater.exe anytime to verify and "
              u"synchronize all 15 Fenrow Audio Suite plugins.");
    EXPECT_EQ(panelNotesText(facts, UpdateState::CheckFailed),
              u"No release manifest could be fetched: the mirror and the release host did not answer, answered "
              u"with an error, or sent a page that is not a manifest (a network sign-in page, for example). "
              u"Nothing was installed or changed. Press RETRY CHECK to ask again, or open the release portal in "
              u"your browser.");
    // The same state now gives a different text: with a latest version present, UpToDate means a
    // real match and not a product missing from the manifest.
    facts.latestVersion = "3.0.0";
    facts.latestBuild = kInstalledBuild;
    EXPECT_EQ(panelNotesText(facts, UpdateState::UpToDate),
              u"Your installed binary matches the latest release manifest. Launch FenrowUpdater.exe anytime "
              u"to verify and synchronize all 15 Fenrow Audio Suite plugins.");
    // Notes from the manifest replace the standard sentence and are decoded from UTF-8, including
    // a character that needs two UTF-16 units.
    facts.latestNotes = "Caf\xC3\xA9 mode, na\xC3\xAFve \xE2\x9C\x93 \xF0\x9F\x8E\xB5";
    EXPECT_EQ(panelNotesText(facts, UpdateState::UpToDate), u"Caf\u00e9 mode, na\u00efve \u2713 \U0001F3B5");
    // The notes from the earlier answer are still stored, but a failed check takes precedence, so
    // old notes do not appear as current.
    EXPECT_EQ(panelNotesText(facts, UpdateState::CheckFailed).substr(0, 10), u"No release");

    // Without a state the YES button launches the updater. After a failed check the same button
    // means retry, so whoever handles the answer must decide by the same state that was used for
    // the text.
    EXPECT_EQ(fallbackMessageText(kProduct, "3.0.0"),
              "FENROW AUDIO SUITE // UPDATE CONTROL\n\nFenrowDesigner v3.0.0\n\n[YES] Launch FenrowUpdater (All 15 "
              "Plugins)\n[NO] Open Release Portal\n[CANCEL] Close");
    EXPECT_EQ(fallbackMessageText(kProduct, "3.0.0", UpdateState::CheckFailed),
              "FENROW AUDIO SUITE // UPDATE CONTROL\n\nFenrowDesigner v3.0.0\n\nThe update check failed: no release "
              "manifest could be fetched.\n\n[YES] Retry the Check\n[NO] Open Release Portal\n[CANCEL] Close");
}

// Leading v letters and blanks are removed and a single v is put in front. Up to 16 UTF-16 units
// are then kept whole; anything longer becomes 15 units and an ellipsis. The count is made after
// decoding, so a two-byte letter counts once.
TEST(StatusLooks, VersionsForTheScreen) {
    const std::string longVersion(3000, '7');
    struct Case {
        std::string version;
        std::u16string shown;
    };
    // In the last row, 14 digits are followed by a character of two units. Cutting at 15 would
    // leave half of it, so the cut moves back to 14.
    const Case cases[] = {
        {"3.0.0", u"v3.0.0"},
        {"v3.0.0", u"v3.0.0"},
        {"V3.0.1", u"v3.0.1"},
        {"vv 3.0.1", u"v3.0.1"},
        {"3.0.0-beta.2", u"v3.0.0-beta.2"},
        {"1234567890123456", u"v1234567890123456"},                 // exactly 16: kept whole
        {"12345678901234567", u"v123456789012345\u2026"},           // 17: cut, ellipsis
        {longVersion, u"v" + std::u16string(15, u'7') + u"\u2026"},
        {"3.0.0-\xC3\xA9t\xC3\xA9", u"v3.0.0-\u00e9t\u00e9"},    // UTF-8 decoded
        {"3.0.0-caf\xE9", u"v3.0.0-caf\u00e9"},                     // not UTF-8: byte by byte
        {"123456789012345\xF0\x9F\x8E\xB5x", u"v123456789012345\u2026"},  // no half surrogate pair
        {"12345678901234\xF0\x9F\x8E\xB5xx", u"v12345678901234\u2026"},
    };
    // Only the first 40 bytes go into a failure message, since one row is 3000 characters long.
    for (const Case& c : cases) EXPECT_EQ(versionForDisplay(c.version), c.shown) << c.version.substr(0, 40);
    EXPECT_EQ(bannerText("v3.0.1"), u"UPDATE AVAILABLE (v3.0.1)  \u2022  CLICK TO SYNC & UPDATE ALL 14 PLUGINS");
    // The banner goes through the same shortening, so a manifest with an absurd version cannot
    // push the rest of the text out.
    EXPECT_EQ(bannerText(longVersion),
              u"UPDATE AVAILABLE (v" + std::u16string(15, u'7') + u"\u2026)  \u2022  CLICK TO SYNC & UPDATE ALL 14 PLUGINS");
    EXPECT_EQ(badgeText(UpdateState::UpToDate, "v3.0.0"), u"v3.0.0");
}

TEST(StatusLooks, Utf8ForTheScreen) {
    struct Case {
        const char* bytes;
        std::u16string shown;
    };
    // Bytes that are not valid UTF-8 become one UTF-16 unit each, so nothing is dropped. Validity
    // is strict: C0 AF is an overlong form of a slash and ED A0 80 would decode to the surrogate
    // U+D800, so both are shown byte by byte.
    const Case cases[] = {
        {"Caf\xC3\xA9", u"Caf\u00e9"},
        {"\xE2\x9C\x93 done", u"\u2713 done"},
        {"\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
        {"Caf\xE9", u"Caf\u00e9"},             // Latin-1 stays readable
        {"\xC0\xAF", u"\u00c0\u00af"},         // overlong: not UTF-8
        {"\xED\xA0\x80", u"\u00ed\u00a0\u0080"},  // a surrogate: not UTF-8
        {"\xC3", u"\u00c3"},                   // cut short
        {"plain", u"plain"},
    };
    for (const Case& c : cases) EXPECT_EQ(textForDisplay(c.bytes), c.shown) << c.bytes;
}

// A manifest without the product counts as UpToDate, so a network sign-in page taken for a
// manifest would wrongly tell the user that everything is current. Looking for an opening brace,
// after blanks or a byte order mark, filters such pages out first.
TEST(Manifest, OnlyAJsonObjectCanBeAManifest) {
    struct Case {
        const char* body;
        bool manifest;
    };
    const Case cases[] = {
        {"{\"FenrowDesigner\": {}}", true},
        {"  \r\n\t{}", true},
        {"\xEF\xBB\xBF{}", true},
        {"<html><head><title>Sign in to the network</title></head></html>", false},
        {"<!DOCTYPE html>", false},
        {"Service unavailable", false},
        {"[1, 2]", false},
        {"", false},
        {"   ", false},
    };
    for (const Case& c : cases) EXPECT_EQ(looksLikeManifest(c.body), c.manifest) << c.body;
}

TEST(PanelLayout, HitAreasBothEndsIncluded) {
    struct Case {
        int x, y;
        PanelElement element;
    };
    // Rows come in pairs on either side of an edge: x = 232 still hits the primary button and 233
    // hits nothing, y = 306 is inside and 307 outside. The gaps between the buttons belong to no
    // element.
    const Case cases[] = {
        {462, 10, PanelElement::CloseBox},    {490, 34, PanelElement::CloseBox},
        {461, 20, PanelElement::None},        {491, 20, PanelElement::None},
        {470, 35, PanelElement::None},        {20, 270, PanelElement::Primary},
        {232, 306, PanelElement::Primary},    {233, 280, PanelElement::None},
        {244, 270, PanelElement::Portal},     {380, 306, PanelElement::Portal},
        {392, 288, PanelElement::CloseButton}, {480, 306, PanelElement::CloseButton},
        {481, 288, PanelElement::None},       {100, 307, PanelElement::None},
        {100, 269, PanelElement::None},       {100, 40, PanelElement::None},
    };
    for (const Case& c : cases) EXPECT_EQ(panelElementAt(c.x, c.y), c.element) << c.x << "," << c.y;
    EXPECT_EQ(kPanelDragStripBottom, 43);
    EXPECT_EQ(scaledPixels(1.f, kPanelLogicalWidth), 500);
    EXPECT_EQ(scaledPixels(1.5f, kPanelLogicalWidth), 750);
    // The logical height is 326, and 326 * 1.5 = 489.
    EXPECT_EQ(scaledPixels(1.5f, kPanelLogicalHeight), 489);
    EXPECT_EQ(int(1.5f * 12.f), 18);
}

TEST(UrlFiles, FirstLineRule) {
    struct Case {
        const char* what;
        const char* bytes;
        const char* line;
    };
    // Longer than the 511 bytes a line may have, to show that the rest is dropped without an
    // error.
    const std::string longLine(600, 'a');
    const Case cases[] = {
        {"spaces and CR at the end", "http://mirror.example/rel   \r\nsecond\r\n", "http://mirror.example/rel"},
        {"tab stays", "http://m\t\n", "http://m\t"},
        {"blank first line, URL on the second", "\r\nhttp://second\r\n", ""},
        {"empty file", "", ""},
        {"no newline", "http://only", "http://only"},
        {"leading spaces stay", "  http://x \n", "  http://x"},
    };
    // One file serves all rows; each write opens it anew and truncates it, so nothing of a longer
    // earlier row remains. Binary mode keeps the carriage returns as written.
    const std::string path = testing::TempDir() + "fenrow_url_file.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        { std::ofstream(path, std::ios::binary) << c.bytes; }
        // The stream that wrote the file was a temporary and is closed by now, so the bytes are on
        // disk before they are read back.
        EXPECT_EQ(SuiteSettings::readFirstLine(path), c.line);
    }
    { std::ofstream(path, std::ios::binary) << longLine << "\n"; }
    EXPECT_EQ(SuiteSettings::readFirstLine(path), std::string(511, 'a'));
    // Removes the file for the next check too: a missing file and an empty path both give an empty
    // line, the same as an empty file does.
    std::remove(path.c_str());
    EXPECT_EQ(SuiteSettings::readFirstLine(path), "");
    EXPECT_EQ(SuiteSettings::readFirstLine(""), "");
}

// The limit counts bytes, but a UTF-8 letter is kept whole or not at all. The result may be
// shorter than the limit, even empty, and is not longer.
TEST(SuiteSettings, LongValuesAreCutBetweenLetters) {
    struct Case {
        const char* what;
        std::string text;
        size_t longest;
        std::string kept;
    };
    const std::string cyrillic = "\xD0\x9F\xD1\x91";        // Пё: two bytes a letter
    const std::string cjk = "\xE7\x94\xB0";                  // 田: three bytes
    const std::string emoji = "\xF0\x9F\x8E\xB5";            // a letter beyond U+FFFF: four bytes
    // For "a" plus a four-byte letter and a limit of 4, the cut falls before the letter's last
    // byte and moves back three bytes to leave "a". Three steps are the most taken, so in the last
    // row 8 goes back to 5: the "a" and four stray bytes. Without that bound, damaged text could
    // be eaten away entirely.
    const Case cases[] = {
        {"short enough", "http://x", 511, "http://x"},
        {"ASCII cut at the limit", std::string(700, 'u'), 511, std::string(511, 'u')},
        {"exactly the limit", "ab" + cyrillic, 6, "ab" + cyrillic},
        {"cut falls inside a two-byte letter", "a" + cyrillic, 4, "a\xD0\x9F"},
        {"cut falls after the first of three bytes", "ab" + cjk, 3, "ab"},
        {"cut falls after the second of three bytes", "ab" + cjk, 4, "ab"},
        {"cut falls inside a four-byte letter", "a" + emoji + "b", 4, "a"},
        {"cut right after a whole letter", cjk + "x", 3, cjk},
        {"nothing kept", cjk, 2, ""},
        {"not UTF-8: at most three bytes more are lost", "a" + std::string(9, '\x80'), 8, "a\x80\x80\x80\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string kept = SuiteSettings::cutBetweenLetters(c.text, c.longest);
        EXPECT_EQ(kept, c.kept);
        EXPECT_LE(kept.size(), c.longest);
    }
}

TEST(SuiteSettings, SwitchValues) {
    struct Case { const char* value; bool on; };
    // The whole value must be one of the four words, in any letter case and with blanks around it
    // allowed. Anything else is off, including "2" and "enabled", so a mistyped setting does not
    // turn a switch on.
    const Case cases[] = {
        {"1", true}, {"true", true}, {"TRUE", true}, {" yes ", true}, {"On", true},
        {"", false}, {"0", false}, {"false", false}, {"off", false}, {"2", false},
        {"yes please", false}, {"enabled", false},
    };
    for (const Case& c : cases) EXPECT_EQ(SuiteSettings::settingSwitchIsOn(c.value), c.on) << c.value;
}
