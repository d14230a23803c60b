// The HTTP form: a session prepared without contact, the request as posted, the body limit,
// status answers, certificate verification and a status line that never ends.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "control/control.hpp"
#include "control_fixture/control_fixture.hpp"
#include "paced_reply_peer.hpp"
#include "scripted_coordinator.hpp"

using namespace brindlemoor;
using control_fixture::FakeDns;
using control_fixture::transport_error;
using scripted::Action;
using scripted::ScriptedCoordinator;

TEST(ControlHttpSession, HttpsSessionIsPreparedWithoutContact) {
    FakeDns dns;
    // The surrounding spaces are dropped and the login path given in the endpoint is replaced, so
    // the session still targets the control path; nothing is contacted until a request is made.
    control::ControlSession session = control::ControlSession::connect(" https://coord.example/api/v1/login ");
    EXPECT_FALSE(session.is_tcp());
    EXPECT_EQ(session.url(), "https://coord.example/api/v1/control");
    EXPECT_EQ(session.completed_requests(), 0u);
    // The trailing slash of the base and the leading slash of the path join into one, giving a
    // single slash before api.
    control::ControlSession login =
        control::ControlSession::connect_to_api_path("https://coord.example/", control::kLoginPath);
    EXPECT_EQ(login.url(), "https://coord.example/api/v1/login");
    // Connecting an HTTPS endpoint makes no name lookup at all, not even the loopback rule's.
    EXPECT_TRUE(dns.lookups.empty());
}

TEST(ControlHttpSession, HttpPostsToTheControlPathWithTheTwoHeaders) {
    ScriptedCoordinator coordinator;
    coordinator.script("ping", Action::reply({{"type", "pong"}}));
    // A trailing login path with a slash is still overridden: the first recorded frame goes to the
    // control path.
    control::ControlSession control = control::ControlSession::connect(coordinator.http_endpoint() + "/api/v1/login/");
    control.request({{"type", "ping"}});
    control::ControlSession login =
        control::ControlSession::connect_to_api_path(coordinator.http_endpoint(), control::kLoginPath);
    login.request({{"type", "ping"}});
    auto frames = coordinator.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].path, "/api/v1/control");
    EXPECT_EQ(frames[1].path, "/api/v1/login");
    for (const auto& frame : frames) {
        EXPECT_EQ(frame.method, "POST");
        EXPECT_EQ(frame.header("Content-Type").value_or(""), "application/json");
        EXPECT_EQ(frame.header("Accept").value_or(""), "application/json");
        // No Expect header is sent, so the body goes out at once instead of waiting on a
        // 100-continue answer.
        EXPECT_FALSE(frame.header("Expect")) << frame.head;
        EXPECT_NE(frame.head.find(" HTTP/1.1\r\n"), std::string::npos);
        // The body is the compact JSON of the request, with no spaces.
        EXPECT_EQ(frame.bytes, R"({"type":"ping"})");
    }
}

TEST(ControlHttpSession, ReplyLimitHttpBody) {
    ScriptedCoordinator coordinator;
    // The first reply body is exactly kMaxFrameBytes bytes and the second is one byte more.
    coordinator.script("ping", {Action::sized(control::kMaxFrameBytes), Action::sized(control::kMaxFrameBytes + 1)});
    control::ControlSession session = control::ControlSession::connect(coordinator.http_endpoint());
    // The reply is a JSON string, so its two quotes take two bytes: a 1048576-byte body holds
    // 1048574 characters.
    EXPECT_EQ(session.request({{"type", "ping"}}).get<std::string>().size(), control::kMaxFrameBytes - 2);
    EXPECT_EQ(transport_error([&] {
                  session.request({{"type", "ping"}});
              }),
              "coordinator control frame exceeds 1048576 bytes");
    // The reply that was too large is not counted, so only the first request counts.
    EXPECT_EQ(session.completed_requests(), 1u);
}

TEST(ControlHttpSession, StatusFourHundredNamesUrlAndStatus) {
    ScriptedCoordinator coordinator;
    // A 503 status is used here; the error names the full control URL and the status code.
    coordinator.script("ping", Action::http_status(503, "Service Unavailable", "{\"type\":\"error\"}"));
    control::ControlSession session = control::ControlSession::connect(coordinator.http_endpoint());
    EXPECT_EQ(transport_error([&] {
                  session.request({{"type", "ping"}});
              }),
              "coordinator HTTP request failed: " + coordinator.http_endpoint() + "/api/v1/control: status code 503");
    // A single recorded frame shows the failed status was neither retried nor followed.
    EXPECT_EQ(coordinator.frames().size(), 1u) << "no redirect or retry";
}

TEST(ControlHttpSession, SelfSignedHttpsCoordinatorIsRefused) {
    ScriptedCoordinator::Options options;
    options.https = true;
    // With the HTTPS option, the scripted coordinator serves a certificate that the client does
    // not trust.
    ScriptedCoordinator coordinator(options);
    coordinator.script("ping", Action::reply({{"type", "pong"}}));
    control::ControlSession session = control::ControlSession::connect(coordinator.https_endpoint());
    control::ControlTransportError::Kind kind{};
    std::string message = transport_error([&] { session.request({{"type", "ping"}}); }, &kind);
    EXPECT_EQ(kind, control::ControlTransportError::Kind::Http);
    EXPECT_NE(message.find("certificate"), std::string::npos) << message;
    // A failed handshake completes no request.
    EXPECT_EQ(session.completed_requests(), 0u);
    EXPECT_TRUE(coordinator.frames().empty()) << "nothing may be sent over an unverified connection";
    EXPECT_GE(coordinator.connections_accepted(), 1u) << "the refusal happened at the handshake";
}

// A status line that trickles a byte every 0.1 s never stalls the 0.5 s wait: the exchange is
// cut by its bound of 1.5 s in all (0.5 s connect and two waits), and the time-out counts the
// bytes that came, which libcurl's own count of body bytes leaves at 0.
TEST(ControlHttpSession, ATricklingStatusLineIsCutByTheTotalBoundCountingItsBytes) {
    // A reason phrase without end.
    std::vector<testkit::PacedReplyPeer::Chunk> bytes{{std::chrono::milliseconds(0), "HTTP/1.1 200 "}};
    // Forty bytes at 0.1 s apart take about 4 s, well past the 1.5 s bound, so the bound and not
    // the end of the bytes stops the exchange.
    for (int i = 0; i < 40; ++i) bytes.push_back({std::chrono::milliseconds(100), "O"});
    const testkit::PacedReplyPeer peer(bytes);
    control::ControlSession session = control::ControlSession::connect_with_timeouts(
        peer.endpoint(), std::chrono::milliseconds(500), std::chrono::milliseconds(500));
    const auto started = std::chrono::steady_clock::now();
    control::ControlTransportError::Kind kind{};
    const std::string message = transport_error([&] { session.request({{"type", "ping"}}); }, &kind);
    // The 1400 ms floor leaves some slack below the 1.5 s total while still ruling out an early
    // cut by a single 0.5 s wait.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1400)) << message;
    EXPECT_EQ(kind, control::ControlTransportError::Kind::Http);
    std::smatch count;
    ASSERT_TRUE(
        std::regex_match(message, count,
                         std::regex("coordinator HTTP request failed: timed out: Timeout was reached: Operation "
                                    "timed out after [0-9]+ milliseconds with ([0-9]+) bytes received")))
        << message;
    // At least one trickled byte must be counted, so the reported count cannot be libcurl's body
    // count of 0.
    EXPECT_GE(std::stoi(count[1]), 1) << message;
}
