// Whole-request ceilings: whatever the server does (connect, TLS, headers, body), a request
// returns within its ceiling from the moment it starts. One table of server behaviours and
// request kinds; the measured blocking time of each cell is printed.
#include "tests/update/update_wine_support.h"

#include <chrono>
#include <thread>
#include <vector>

using namespace FenrowUpdate;
using namespace UpdateWineTest;

namespace {

class Deadline : public UpdateWine {};

// The download's own ceiling is 600 s (kDownloadRequestDeadlineMs); the table runs the same
// code with a short one so that every cell ends in seconds.
constexpr uint32_t kTableDownloadCeilingMs = 8000;
// Time for the thread start and the return, on a loaded machine.
constexpr double kSlackMs = 1500;

TEST_F(Deadline, EveryServerBehaviourEndsWithinTheCeiling) {
    struct Behaviour {
        const char* what;
        std::string base;  // scheme, host and route prefix
    };
    const Behaviour behaviours[] = {
        {"port closed", "http://" + env("FENROW_TEST_CLOSED_HOST") + "/x"},
        {"connect never completes", "http://" + env("FENROW_TEST_CONNECT_STALL_HOST") + "/x"},
        {"TLS handshake never answered", "https://" + env("FENROW_TEST_SILENT_TLS_HOST") + "/x"},
        {"half-open: accepts, never reads or answers", "http://" + env("FENROW_TEST_SILENT_HOST") + "/x"},
        {"request read, no answer", http() + "/no-answer"},
        {"headers trickle 1 byte / 1.5 s", http() + "/trickle-headers"},
        {"headers trickle over TLS", "https://" + env("FENROW_TEST_HTTPS_HOST") + "/trickle-headers"},
        {"body stalls after 10 bytes", http() + "/stall-body"},
        {"body trickles 1 byte / 1.5 s", http() + "/trickle"},
        {"untrusted certificate", "https://" + env("FENROW_TEST_UNTRUSTED_HOST") + "/files/x"},
    };
    struct Kind {
        const char* what;
        double ceilingMs;
        std::function<bool(const std::string& base)> run;
    };
    const std::wstring target = widePath(work() + "\\deadline-download.exe");
    const Kind kinds[] = {
        {"manifest", double(kManifestRequestDeadlineMs),
         [](const std::string& base) {
             std::string body;
             return fetchText(base + "/version_manifest.json?t=1", body);
         }},
        {"download", double(kTableDownloadCeilingMs),
         [&](const std::string& base) {
             return downloadFileWithin(base + "/precompiled/FenrowUpdater.exe", target, kUpdaterDownloadLimit,
                                       kTableDownloadCeilingMs);
         }},
    };
    std::printf("\n%-44s %14s %14s\n", "server behaviour", "manifest ms", "download ms");
    double worst[2] = {0, 0};
    for (const Behaviour& b : behaviours) {
        double measured[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(std::string(b.what) + " / " + kinds[k].what);
            const auto started = std::chrono::steady_clock::now();
            EXPECT_FALSE(kinds[k].run(b.base));
            measured[k] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            EXPECT_LE(measured[k], kinds[k].ceilingMs + kSlackMs);
            if (measured[k] > worst[k]) worst[k] = measured[k];
            EXPECT_FALSE(exists(work() + "\\deadline-download.exe"));
        }
        std::printf("%-44s %14.0f %14.0f\n", b.what, measured[0], measured[1]);
    }
    std::printf("%-44s %14.0f %14.0f\n", "worst case (ceiling)", worst[0], worst[1]);
    std::printf("%-44s %14.0f %14.0f\n", "", double(kManifestRequestDeadlineMs), double(kTableDownloadCeilingMs));
    std::fflush(stdout);
}

// With its real ten-minute ceiling a download still lets go of the user-interface thread
// soon when the server crawls: the answer must start within 10 s and the body must bring
// 16 KiB in every 10 s. The three servers run side by side; each is timed from its start.
TEST_F(Deadline, ACrawlingDownloadEndsLongBeforeItsCeiling) {
    struct Crawl {
        const char* what;
        std::string url;
        double boundMs;
    } crawls[] = {
        {"headers trickle 1 byte / 1.5 s", http() + "/trickle-headers/precompiled/FenrowUpdater.exe",
         kDownloadAnswerDeadlineMs + kSlackMs},
        {"body trickles 1 byte / 1.5 s", http() + "/trickle/precompiled/FenrowUpdater.exe",
         kDownloadAnswerDeadlineMs + kDownloadStallWindowMs + kSlackMs},
        {"body stalls after 10 bytes", http() + "/stall-body/precompiled/FenrowUpdater.exe",
         kDownloadAnswerDeadlineMs + kDownloadStallWindowMs + kSlackMs},
    };
    double measured[3] = {};
    bool ok[3] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&, i] {
            const std::wstring target = widePath(work() + "\\crawl-" + std::to_string(i) + ".exe");
            const auto started = std::chrono::steady_clock::now();
            ok[i] = downloadFileWithLimit(crawls[i].url, target, kUpdaterDownloadLimit);
            measured[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        });
    }
    for (auto& t : threads) t.join();
    std::printf("\ndownload with its %llu ms ceiling:\n", static_cast<unsigned long long>(kDownloadRequestDeadlineMs));
    for (int i = 0; i < 3; ++i) {
        std::printf("  %-36s returned after %6.0f ms\n", crawls[i].what, measured[i]);
        EXPECT_FALSE(ok[i]) << crawls[i].what;
        EXPECT_LE(measured[i], crawls[i].boundMs) << crawls[i].what;
    }
    std::fflush(stdout);
}

// The same ceiling for any caller of the bounded request: a POST to a server that trickles
// its headers returns at the ceiling, and a redirect is not followed when the caller says so.
TEST_F(Deadline, BoundedPostEndsAtItsCeilingAndFollowsNoRedirect) {
    BoundedRequest post;
    post.url = http() + "/trickle-headers/v1/feedback";
    post.verb = L"POST";
    post.body = "{\"id\": 1}";
    post.headers = L"Content-Type: application/json\r\n";
    post.followRedirects = false;
    post.deadlineMs = 3000;
    const auto started = std::chrono::steady_clock::now();
    const BoundedResponse r = runBoundedRequest(post, [](const BoundedResponse&) { return true; },
                                                [](const char*, size_t) { return true; });
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    std::printf("POST, headers trickle, ceiling 3000 ms: returned after %.0f ms\n", ms);
    EXPECT_TRUE(r.timedOut);
    EXPECT_LE(ms, 3000 + kSlackMs);

    writeFile(env("FENROW_TEST_REQUEST_LOG"), "");
    serve("moved/v1/feedback", "taken");
    post.url = http() + "/redirect307/moved/v1/feedback";
    const BoundedResponse moved = runBoundedRequest(post, [](const BoundedResponse&) { return true; },
                                                    [](const char*, size_t) { return true; });
    EXPECT_EQ(moved.status, 307u);
    EXPECT_EQ(requests().size(), 1u);  // nothing went to the Location
}

}  // namespace
