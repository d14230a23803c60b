// The HTTP form: a session prepared without contact, the request as posted, the body limit,
// status answers and certificate verification.

#include <gtest/gtest.h>

#include <string>

#include "control/control.hpp"
#include "control_fixture/control_fixture.hpp"
#include "scripted_coordinator.hpp"

using namespace brindlemoor;
using control_fixture::FakeDns;
using control_fixture::transport_error;
using scripted::Action;
using scripted::ScriptedCoordinator;

TEST(ControlHttpSession, HttpsSessionIsPreparedWithoutContact) {
    FakeDns dns;
    control::ControlSession session = control::ControlSession::connect(" https://coord.example/api/v1/login ");
    EXPECT_FALSE(session.is_tcp());
    EXPECT_EQ(session.url(), "https://coord.example/api/v1/control");
    EXPECT_EQ(session.completed_requests(), 0u);
    control::ControlSession login =
        control::ControlSession::connect_to_api_path("https://coord.example/", control::kLoginPath);
    EXPECT_EQ(login.url(), "https://coord.example/api/v1/login");
    EXPECT_TRUE(dns.lookups.empty());
}

TEST(ControlHttpSession, HttpPostsToTheControlPathWithTheTwoHeaders) {
    ScriptedCoordinator coordinator;
    coordinator.script("ping", Action::reply({{"type", "pong"}}));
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
        EXPECT_FALSE(frame.header("Expect")) << frame.head;
        EXPECT_NE(frame.head.find(" HTTP/1.1\r\n"), std::string::npos);
        EXPECT_EQ(frame.bytes, R"({"type":"ping"})");
    }
}

TEST(ControlHttpSession, ReplyLimitHttpBody) {
    ScriptedCoordinator coordinator;
    coordinator.script("ping", {Action::sized(control::kMaxFrameBytes), Action::sized(control::kMaxFrameBytes + 1)});
    control::ControlSession session = control::ControlSession::connect(coordinator.http_endpoint());
    EXPECT_EQ(session.request({{"type", "ping"}}).get<std::string>().size(), control::kMaxFrameBytes - 2);
    EXPECT_EQ(transport_error([&] { session.request({{"type", "ping"}}); }), "coordinator control frame exceeds 1048576 bytes");
    EXPECT_EQ(session.completed_requests(), 1u);
}

TEST(ControlHttpSession, StatusFourHundredNamesUrlAndStatus) {
    ScriptedCoordinator coordinator;
    coordinator.script("ping", Action::http_status(503, "Service Unavailable", "{\"type\":\"error\"}"));
    control::ControlSession session = control::ControlSession::connect(coordinator.http_endpoint());
    EXPECT_EQ(transport_error([&] { session.request({{"type", "ping"}}); }),
              "coordinator HTTP request failed: " + coordinator.http_endpoint() + "/api/v1/control: status code 503");
    EXPECT_EQ(coordinator.frames().size(), 1u) << "no redirect or retry";
}

TEST(ControlHttpSession, SelfSignedHttpsCoordinatorIsRefused) {
    ScriptedCoordinator::Options options;
    options.https = true;
    ScriptedCoordinator coordinator(options);
    coordinator.script("ping", Action::reply({{"type", "pong"}}));
    control::ControlSession session = control::ControlSession::connect(coordinator.https_endpoint());
    control::ControlTransportError::Kind kind{};
    std::string message = transport_error([&] { session.request({{"type", "ping"}}); }, &kind);
    EXPECT_EQ(kind, control::ControlTransportError::Kind::Http);
    EXPECT_NE(message.find("certificate"), std::string::npos) << message;
    EXPECT_EQ(session.completed_requests(), 0u);
    EXPECT_TRUE(coordinator.frames().empty()) << "nothing may be sent over an unverified connection";
    EXPECT_GE(coordinator.connections_accepted(), 1u) << "the refusal happened at the handshake";
}
