// The relay POST against servers that misbehave (feedback_wine_driver.py relay): every
// request ends within its ceiling from the moment it starts, whatever the server does, the
// worker that makes it ends in bounded time too, and a redirect is never followed. The
// measured times are printed as a table with the worst case.
//
// Environment, set by the driver:
//   FENROW_TEST_BEHAVIOURS   "name=url;name=url;..." one server per behaviour
//   FENROW_TEST_RELAY_DIR    requests recorded by the redirect target (another host name)
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "feedback/feedback_reporter_win.h"
#include "tests/feedback/feedback_win_test_support.h"

namespace {

double nowMs() {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

std::map<std::string, std::string> behaviours() {
    std::map<std::string, std::string> urls;
    const std::string list = fbtest::env("FENROW_TEST_BEHAVIOURS");
    std::size_t pos = 0;
    while (pos < list.size()) {
        std::size_t end = list.find(';', pos);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(pos, end - pos);
        const std::size_t eq = item.find('=');
        if (eq != std::string::npos) urls[item.substr(0, eq)] = item.substr(eq + 1);
        pos = end + 1;
    }
    return urls;
}

FeedbackSubmission record(const std::string& relayUrl) {
    FeedbackSubmission s;
    s.pluginName = "FenrowDesigner";
    s.version = "3.0.0";
    s.hostName = kFeedbackHostName;
    s.relayUrl = relayUrl;
    s.machineId = "0123456789abcdef01234567";
    s.reportId = "FenrowDesigner_20260115_143022";
    s.escapedShieldTail = "None (Zero Faults)";
    s.maySend = true;
    return s;
}

const char* resultName(RelayPostOutcome::Result r) {
    switch (r) {
        case RelayPostOutcome::NotSent: return "not sent";
        case RelayPostOutcome::Answered: return "answered";
        case RelayPostOutcome::Failed: return "failed";
        case RelayPostOutcome::TimedOut: return "timed out";
    }
    return "?";
}

enum class Reached { No, Yes, Either };

struct Row {
    const char* behaviour;
    RelayPostOutcome::Result expected;
    DWORD expectedStatus;  // when answered
    // Whether the record went out to the peer: a send that never did gives the cooldown back.
    // Either: it depends on when the server drops the connection.
    Reached reached;
};

// The whole request must end by its ceiling, plus the grace given to the HTTP stack to let
// go after a time-out, plus scheduling slack.
constexpr double kBoundMs = kRelayPostCeilingMs + kRelayReleaseGraceMs + 1000.0;

const Row kRows[] = {
    {"closes", RelayPostOutcome::Failed, 0, Reached::Either},
    {"closed_port", RelayPostOutcome::Failed, 0, Reached::No},
    {"stalls", RelayPostOutcome::Failed, 0, Reached::Yes},  // the 4 s wait for an answer fires first
    {"half_open", RelayPostOutcome::Failed, 0, Reached::Either},
    {"trickles_headers", RelayPostOutcome::TimedOut, 0, Reached::Yes},
    {"trickles_body", RelayPostOutcome::Answered, 200, Reached::Yes},  // the body is never read
    {"silent_tls", RelayPostOutcome::Failed, 0, Reached::No},
    {"redirect_301", RelayPostOutcome::Answered, 301, Reached::Yes},
    {"redirect_302", RelayPostOutcome::Answered, 302, Reached::Yes},
    {"redirect_303", RelayPostOutcome::Answered, 303, Reached::Yes},
    {"redirect_307", RelayPostOutcome::Answered, 307, Reached::Yes},
    {"redirect_308", RelayPostOutcome::Answered, 308, Reached::Yes},
};

TEST(RelayBounds, EveryPostEndsWithinItsCeilingAndFollowsNoRedirect) {
    const auto urls = behaviours();
    ASSERT_FALSE(urls.empty()) << "the driver names the servers";
    const std::string targetDir = fbtest::env("FENROW_TEST_RELAY_DIR");
    ASSERT_FALSE(targetDir.empty());
    fbtest::clearRequests(targetDir);

    struct Measured {
        RelayPostOutcome outcome;
        double ms = 0;
    };
    const std::size_t n = sizeof kRows / sizeof kRows[0];
    std::vector<Measured> measured(n);
    std::vector<std::thread> threads;
    // All rows at once: each times only its own request, from its start.
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(urls.count(kRows[i].behaviour)) << kRows[i].behaviour;
        const std::string url = urls.at(kRows[i].behaviour);
        threads.emplace_back([&measured, i, url] {
            const double t0 = nowMs();
            measured[i].outcome = postFeedbackJson(record(url), url, L"/v1/feedback");
            measured[i].ms = nowMs() - t0;
        });
    }
    for (auto& t : threads) t.join();

    std::printf("\nrelay POST (calling thread blocked), ceiling %u ms + %u ms release grace:\n",
                kRelayPostCeilingMs, kRelayReleaseGraceMs);
    std::printf("  %-18s %-10s %6s %9s %8s %8s\n", "server", "result", "status", "released", "reached", "ms");
    double worst = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Measured& m = measured[i];
        std::printf("  %-18s %-10s %6lu %9s %8s %8.0f\n", kRows[i].behaviour, resultName(m.outcome.result),
                    m.outcome.status, m.outcome.released ? "yes" : "no", m.outcome.reachedPeer ? "yes" : "no", m.ms);
        worst = std::max(worst, m.ms);
        EXPECT_LE(m.ms, kBoundMs) << kRows[i].behaviour;
        EXPECT_EQ(m.outcome.result, kRows[i].expected) << kRows[i].behaviour;
        if (kRows[i].expected == RelayPostOutcome::Answered) {
            EXPECT_EQ(m.outcome.status, kRows[i].expectedStatus) << kRows[i].behaviour;
        }
        if (kRows[i].reached != Reached::Either) {
            EXPECT_EQ(m.outcome.reachedPeer, kRows[i].reached == Reached::Yes) << kRows[i].behaviour;
        }
    }
    std::printf("  worst case: %.0f ms\n", worst);
    Sleep(1000);
    EXPECT_TRUE(fbtest::recordedRequests(targetDir).empty()) << "a redirect carried the record to another host";
}

TEST(RelayBounds, WorkersEndInBoundedTimeWhateverTheServersDo) {
    const auto urls = behaviours();
    ASSERT_FALSE(urls.empty());
    ASSERT_EQ(runningFeedbackWorkers(), 0);
    const double t0 = nowMs();
    for (const Row& row : kRows) ASSERT_TRUE(startFeedbackSubmission(record(urls.at(row.behaviour))));
    const double started = nowMs() - t0;
    while (runningFeedbackWorkers() > 0 && nowMs() - t0 < 60000) Sleep(10);
    const double ended = nowMs() - t0;
    std::printf("\n%zu relay workers (one per server above): all started in %.1f ms, the last ended after %.0f ms\n",
                sizeof kRows / sizeof kRows[0], started, ended);
    EXPECT_EQ(runningFeedbackWorkers(), 0);
    EXPECT_LE(ended, kBoundMs);
    EXPECT_LE(started, 1000.0) << "starting workers must not wait for the network";
}

}  // namespace
