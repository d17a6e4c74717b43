// fetchText against the driver's loopback servers.
#include "tests/update/update_wine_support.h"

using namespace FenrowUpdate;
using namespace UpdateWineTest;

namespace {

// ======================================================================================
// fetchText
// ======================================================================================

class Fetch : public UpdateWine {};

// A file passed to serve() is fetched under /files/, so the first row reads the manifest back
// whole. Other rows fail at the server, at the connection, or because of the URL itself.
TEST_F(Fetch, StatusAndBodyRules) {
    serve("mirror/version_manifest.json", manifest("3.0.1", "20261130", "N"));
    struct Case {
        std::string url;
        bool ok;
        // Compared when ok is true; failed fetches are judged by their return value.
        size_t bytes;
    };
    const Case cases[] = {
        {http() + "/files/mirror/version_manifest.json?t=1", true, manifest("3.0.1", "20261130", "N").size()},
        {http() + "/files/mirror/missing.json", false, 0},
        {http() + "/status/404/version_manifest.json", false, 0},
        {http() + "/empty/version_manifest.json", false, 0},
        {http() + "/page900/version_manifest.json", true, 900},  // any non-empty 200 body
        {http() + "/huge-manifest/version_manifest.json", false, 0},
        {"http://" + env("FENROW_TEST_CLOSED_HOST") + "/x", false, 0},
        {"not a url", false, 0},
        {"ftp://127.0.0.1/x", false, 0},
        {"http://" + std::string(256, 'h') + "/x", false, 0},
        {http() + "/files/" + std::string(1030, 'p'), false, 0},
    };
    for (const Case& c : cases) {
        // Five leftover bytes match no expected size, so a success that leaves the old text in
        // place is noticed.
        std::string body = "stale";
        EXPECT_EQ(fetchText(c.url, body), c.ok) << c.url.substr(0, 80);
        if (c.ok) {
            EXPECT_EQ(body.size(), c.bytes) << c.url;
        }
    }
}

TEST_F(Fetch, SendsNoCacheHeadersAndTheSuiteUserAgent) {
    serve("m/version_manifest.json", "{}");
    std::string body;
    ASSERT_TRUE(fetchText(http() + "/files/m/version_manifest.json?t=7", body));
    const std::vector<std::string> seen = requests();
    ASSERT_EQ(seen.size(), 1u);
    // The space after t=7 ends the logged URL, so an extra parameter would not match. The user
    // agent below is closed off the same way.
    EXPECT_NE(seen[0].find("GET /files/m/version_manifest.json?t=7 "), std::string::npos) << seen[0];
    EXPECT_NE(seen[0].find("ua=FenrowAudioSuite/1.0 "), std::string::npos) << seen[0];
    EXPECT_NE(seen[0].find("no-cache"), std::string::npos) << seen[0];
}

TEST_F(Fetch, HttpsNeedsATrustedCertificate) {
    // The HTTPS host answers the release path below with this file, as the body comparison shows.
    serve("raw/version_manifest.json", "{\"FenrowDesigner\": {}}");
    std::string body;
    EXPECT_TRUE(fetchText("https://" + env("FENROW_TEST_HTTPS_HOST") + "/quillon/fenrow-release/main/version_manifest.json", body));
    EXPECT_EQ(body, "{\"FenrowDesigner\": {}}");
    EXPECT_FALSE(fetchText("https://" + env("FENROW_TEST_UNTRUSTED_HOST") + "/files/raw/version_manifest.json", body));
}

// The trickling body brings a byte every 1.5 s, inside the 2 s phase limit, so it takes the 10 s
// total to end it.
TEST_F(Fetch, SlowAndTricklingServersAreCutOff) {
    // Each wait is bounded: 2 s per phase, 10 s for the whole request.
    for (const char* route : {"/slow/version_manifest.json", "/trickle/version_manifest.json"}) {
        const ULONGLONG started = GetTickCount64();
        std::string body;
        EXPECT_FALSE(fetchText(http() + route, body)) << route;
        // 10 s for the request plus 4 s of slack for a loaded machine.
        EXPECT_LT(GetTickCount64() - started, 14000u) << route;
    }
}

}  // namespace
