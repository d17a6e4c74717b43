// checkForUpdate: the order of the sources and the verdicts they leave.
#include "tests/update/update_wine_support.h"

using namespace FenrowUpdate;
using namespace UpdateWineTest;

namespace {

// ======================================================================================
// checkForUpdate
// ======================================================================================

class Check : public UpdateWine {};

TEST_F(Check, MirrorAnswerEndsTheCheck) {
    serve("mirror/version_manifest.json", manifest("3.0.1", "20261121", "Faster meters"));
    writeSettings("TunnelUrl=" + http() + "/files/mirror\r\n");
    std::unique_ptr<FenrowUpdateClient> client(newClient());
    // The clock is read on both sides of the check, so the t= value in the request must lie
    // between the two readings, in whole seconds. A fixed stamp or one in milliseconds would miss
    // one of the bounds.
    const int64_t before = int64_t(std::time(nullptr));
    check(*client);
    const int64_t after = int64_t(std::time(nullptr));
    EXPECT_EQ(readState(*client), UpdateState::UpdateAvailable);
    EXPECT_EQ(client->info.latestVersion, "3.0.1");
    EXPECT_EQ(client->info.latestNotes, "Faster meters");
    const std::vector<std::string> seen = requests();
    // One logged request means the default source was not asked after the mirror answered. It is
    // an ASSERT because seen[0] is read next and must exist.
    ASSERT_EQ(seen.size(), 1u);
    const size_t t = seen[0].find("/files/mirror/version_manifest.json?t=");
    ASSERT_NE(t, std::string::npos) << seen[0];
    // atoll starts just past "t=" and stops at the first character that is not a digit, so
    // whatever follows the stamp in the log line does no harm.
    const int64_t stamp = std::atoll(seen[0].c_str() + t + std::strlen("/files/mirror/version_manifest.json?t="));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

TEST_F(Check, MirrorFailuresFallToTheDefaultSource) {
    serve("raw/version_manifest.json", manifest("2.9.9", "20261122", "from the raw host"));
    const std::string raw = "RawHost=" + env("FENROW_TEST_HTTPS_HOST") + "\r\n";
    for (const std::string mirror : {"/status/404", "/empty", "/slow", "/files/nothing-here"}) {
        SCOPED_TRACE(mirror);
        writeFile(suite() + "\\settings.ini", "[Updates]\r\n" + raw + "TunnelUrl=" + http() + mirror + "\r\n");
        // The log is emptied in each round, since the count of two below must cover this mirror
        // and the fallback only, not the requests of earlier rounds.
        writeFile(env("FENROW_TEST_REQUEST_LOG"), "");
        std::unique_ptr<FenrowUpdateClient> client(newClient());
        check(*client);
        EXPECT_EQ(readState(*client), UpdateState::UpdateAvailable);  // build one higher, older version
        EXPECT_EQ(client->info.latestNotes, "from the raw host");
        const std::vector<std::string> seen = requests();
        ASSERT_EQ(seen.size(), 2u);
        // rfind with position 0 can match only at the start of the string, so this is a prefix
        // test. The stamp after t= changes from run to run and is left out of the comparison.
        EXPECT_EQ(seen[1].rfind("https GET /quillon/fenrow-release/main/version_manifest.json?t=", 0), 0u) << seen[1];
    }
}

TEST_F(Check, AnyManifestFromTheMirrorEndsTheCheckEvenWithoutTheProduct) {
    // This manifest would give UpdateAvailable and a second request if the check went on to the
    // default source.
    serve("raw/version_manifest.json", manifest("9.0.0", "1", "never asked"));
    // The entry belongs to another product, so its 9.9.9 must not reach latestVersion or the
    // verdict.
    serve("other/version_manifest.json", "{\"FenrowCompressor\": {\"version\": \"9.9.9\"}}");
    writeFile(suite() + "\\settings.ini", "[Updates]\r\nRawHost=" + env("FENROW_TEST_HTTPS_HOST") +
                                              "\r\nTunnelUrl=" + http() + "/files/other\r\n");
    std::unique_ptr<FenrowUpdateClient> client(newClient());
    client->info.latestVersion = "3.0.5";  // left by an earlier check
    check(*client);
    EXPECT_EQ(readState(*client), UpdateState::UpToDate);
    EXPECT_EQ(client->info.latestVersion, "3.0.5");
    EXPECT_EQ(requests().size(), 1u);
}

// A 200 page that is not a manifest (a network's sign-in page, a 900-byte error page) is a
// failure of that source, not an answer.
TEST_F(Check, APageThatIsNoManifestSendsTheCheckOn) {
    // The expected verdict here is UpToDate, which a page wrongly taken for a manifest could leave
    // as well. The notes and the count of two requests are what show that the second source really
    // answered.
    serve("raw/version_manifest.json", manifest("3.0.0", "20261121", "from the raw host"));
    for (const std::string mirror : {"/portal", "/page900"}) {
        SCOPED_TRACE(mirror);
        writeFile(suite() + "\\settings.ini", "[Updates]\r\nRawHost=" + env("FENROW_TEST_HTTPS_HOST") +
                                                  "\r\nTunnelUrl=" + http() + mirror + "\r\n");
        writeFile(env("FENROW_TEST_REQUEST_LOG"), "");
        std::unique_ptr<FenrowUpdateClient> client(newClient());
        check(*client);
        EXPECT_EQ(readState(*client), UpdateState::UpToDate);
        EXPECT_EQ(client->info.latestNotes, "from the raw host");
        EXPECT_EQ(requests().size(), 2u);
    }
}

// Every source fails in its own way: the verdict is CheckFailed, never "up to date".
TEST_F(Check, EveryWayOfFailingGivesCheckFailed) {
    const char* ways[] = {"/status/404", "/status/500", "/slow", "/portal", "/empty", "/page900"};
    const size_t count = sizeof ways / sizeof ways[0];
    for (size_t i = 0; i < count; ++i) {
        const char* mirror = ways[i];
        // The offset of 3 in a list of six pairs each way with a different one and uses each once
        // in either place: i = 0 gives /status/404 then /portal, i = 4 gives /empty then index 7 %
        // 6 = 1, /status/500.
        const char* raw = ways[(i + 3) % count];
        SCOPED_TRACE(std::string(mirror) + " then " + raw);
        writeSettings("TunnelUrl=" + http() + mirror + "\r\n");
        std::unique_ptr<FenrowUpdateClient> client(newClient());
        // Called directly so that the host and path of the second source can be chosen for each
        // round.
        checkForUpdate(client.get(), "FenrowDesigner", 20261121, env("FENROW_TEST_HTTPS_HOST"),
                       std::string(raw) + "/version_manifest.json");
        EXPECT_EQ(readState(*client), UpdateState::CheckFailed);
        EXPECT_EQ(client->info.latestVersion, "");
    }
}

TEST_F(Check, NoSourceAnswersGivesCheckFailedWithinTheTimeouts) {
    writeSettings("TunnelUrl=http://" + env("FENROW_TEST_CLOSED_HOST") + "/rel\r\n");
    std::unique_ptr<FenrowUpdateClient> client(newClient());
    // The earlier verdict must give way to CheckFailed, while the version found earlier stays in
    // info.
    client->state = UpdateState::UpdateAvailable;  // from an earlier check
    client->info.latestVersion = "3.0.1";
    check(*client);
    EXPECT_EQ(readState(*client), UpdateState::CheckFailed);
    EXPECT_EQ(client->info.latestVersion, "3.0.1");

    // Both sources silent: bounded by the time-outs of two requests.
    writeSettings("TunnelUrl=" + http() + "/slow\r\n");
    const ULONGLONG started = GetTickCount64();
    checkForUpdate(client.get(), "FenrowDesigner", 20261121, env("FENROW_TEST_HTTPS_HOST"), "/slow/version_manifest.json");
    // The limit is 24,000 ms: 10,000 for each of the two requests and 4,000 to spare.
    EXPECT_LT(GetTickCount64() - started, 2 * 10000u + 4000u);
    EXPECT_EQ(readState(*client), UpdateState::CheckFailed);
}

TEST_F(Check, EditedSettingsTakeEffectAtTheNextCheck) {
    serve("a/version_manifest.json", manifest("3.0.0", "20261121", "a"));
    serve("b/version_manifest.json", manifest("3.2.0", "20261121", "b"));
    // The client exists before either address is written and serves both checks, so an address
    // read once at construction or kept from the first check would fail here.
    std::unique_ptr<FenrowUpdateClient> client(newClient());
    writeSettings("TunnelUrl=" + http() + "/files/a\r\n");
    check(*client);
    EXPECT_EQ(readState(*client), UpdateState::UpToDate);
    writeSettings("TunnelUrl=" + http() + "/files/b\r\n");
    check(*client);
    EXPECT_EQ(readState(*client), UpdateState::UpdateAvailable);
    EXPECT_EQ(client->info.latestNotes, "b");
}

TEST_F(Check, AStoppedClientIsNeitherCheckedNorChanged) {
    // Version 3.9.0 is on offer so that a check that did run would show itself by its verdict and
    // by a logged request.
    serve("a/version_manifest.json", manifest("3.9.0", "20261121", "a"));
    writeSettings("TunnelUrl=" + http() + "/files/a\r\n");
    std::unique_ptr<FenrowUpdateClient> client(newClient());
    stopUpdateClient(*client);
    check(*client);
    runUpdateCommand(nullptr, nullptr);  // no client: nothing at all
    EXPECT_EQ(readState(*client), UpdateState::NoVerdict);
    EXPECT_TRUE(requests().empty());
}

// The developer's own machine: settings.ini asks for developer mode and the folder exists.
class DeveloperManifest : public UpdateWine {
protected:
    void SetUp() override {
        // The override hides the base SetUp, which therefore has to be called by name or the
        // common fixture would not be prepared.
        UpdateWine::SetUp();
        gDeveloperMode = true;
        writeSettings("");
    }
};

TEST_F(DeveloperManifest, LocalManifestReplacesEveryRequest) {
    serve("a/version_manifest.json", manifest("3.0.0", "20261121", "mirror"));
    // The mirror is set and able to answer, so an empty request log shows that the local file was
    // used in its place, even though it has no entry for the product.
    writeSettings("TunnelUrl=" + http() + "/files/a\r\n");
    writeFile("d:\\WendlowScratch\\version_manifest.json", "{\"Other\": {}}");
    std::unique_ptr<FenrowUpdateClient> client(newClient());
    check(*client);
    EXPECT_EQ(readState(*client), UpdateState::UpToDate);
    EXPECT_TRUE(requests().empty());

    // The same client checks again after the file is rewritten, so the local manifest must be read
    // anew each time.
    writeFile("d:\\WendlowScratch\\version_manifest.json", manifest("3.0.1", "20261121", "local"));
    check(*client);
    EXPECT_EQ(readState(*client), UpdateState::UpdateAvailable);
    EXPECT_EQ(client->info.latestNotes, "local");
    EXPECT_TRUE(requests().empty());
}

TEST_F(DeveloperManifest, EmptyOrOversizedLocalManifestIsIgnored) {
    serve("a/version_manifest.json", manifest("3.0.0", "20261121", "mirror"));
    writeSettings("TunnelUrl=" + http() + "/files/a\r\n");
    for (size_t size : {size_t(0), size_t(100000)}) {
        SCOPED_TRACE(size);
        // Spaces pad the manifest to exactly 100,000 bytes. Trailing blanks are valid JSON, so
        // only the size can be the reason to ignore it. Size 0 needs its own branch, because the
        // unsigned subtraction would wrap round to a huge length.
        writeFile("d:\\WendlowScratch\\version_manifest.json",
                  size ? manifest("9.0.0", "1", "local") + std::string(size - manifest("9.0.0", "1", "local").size(), ' ')
                       : std::string());
        writeFile(env("FENROW_TEST_REQUEST_LOG"), "");
        std::unique_ptr<FenrowUpdateClient> client(newClient());
        check(*client);
        EXPECT_EQ(client->info.latestNotes, "mirror");
        EXPECT_EQ(requests().size(), 1u);
    }
    // 99,999 bytes is still accepted.
    writeFile("d:\\WendlowScratch\\version_manifest.json",
              manifest("9.0.0", "1", "local") + std::string(99999 - manifest("9.0.0", "1", "local").size(), ' '));
    // The last round of the loop left a request in the log, which would break the check for an
    // empty log below.
    writeFile(env("FENROW_TEST_REQUEST_LOG"), "");
    std::unique_ptr<FenrowUpdateClient> client(newClient());
    check(*client);
    // With 100,000 bytes refused above, this fixes the limit to the byte.
    EXPECT_EQ(client->info.latestNotes, "local");
    EXPECT_TRUE(requests().empty());
}

}  // namespace
