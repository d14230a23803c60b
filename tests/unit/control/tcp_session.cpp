// The TCP form: the reply line limit, newline included, and one connection per session.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "control/control.hpp"
#include "control_fixture/control_fixture.hpp"
#include "scripted_coordinator.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
using control_fixture::transport_error;
using scripted::Action;
using scripted::ScriptedCoordinator;

TEST(ControlTcpSession, ReplyLimitTcpCountsTheNewline) {
    ScriptedCoordinator coordinator;
    coordinator.script("ping", {Action::sized(control::kMaxFrameBytes - 1), Action::sized(control::kMaxFrameBytes),
                                Action::reply({{"type", "pong"}})});
    control::ControlSession session = control::ControlSession::connect(coordinator.tcp_endpoint());
    EXPECT_EQ(session.request({{"type", "ping"}}).get<std::string>().size(), control::kMaxFrameBytes - 3);
    EXPECT_EQ(transport_error([&] {
                  session.request({{"type", "ping"}});
              }),
              "coordinator control frame exceeds 1048576 bytes");
    EXPECT_EQ(session.completed_requests(), 1u);
}

TEST(ControlTcpSession, SeveralSessionsAtOnce) {
    ScriptedCoordinator coordinator;
    coordinator.script("ping", Action::reply({{"type", "pong"}}));
    std::vector<control::ControlSession> sessions;
    for (int i = 0; i < 4; ++i) sessions.push_back(control::ControlSession::connect(coordinator.tcp_endpoint()));
    for (auto& s : sessions) EXPECT_EQ(s.request({{"type", "ping"}}), (core::Json{{"type", "pong"}}));
    EXPECT_EQ(coordinator.connections_accepted(), 4u);
}

// With a deadline the connect ends by it, whichever way the session is opened (the sign-in's,
// or bounded on every form): a listener whose accept queue is full holds it until then and was
// not reached, a refusal is still a refusal, and a connection made in time serves as any other,
// each request ending by the deadline too.
TEST(ControlTcpSession, ConnectEndsByTheDeadline) {
    using Clock = std::chrono::steady_clock;
    using Reach = control::ControlTransportError::Reach;
    using namespace std::chrono_literals;
    using Open = std::function<control::ControlSession(const std::string&, control::Deadline)>;
    const std::vector<std::pair<std::string, Open>> openers = {
        {"sign-in",
         [](const std::string& endpoint, control::Deadline deadline) {
             return control::ControlSession::connect_to_api_path_by(endpoint, control::kLoginPath, deadline);
         }},
        {"bounded",
         [](const std::string& endpoint, control::Deadline deadline) {
             return control::ControlSession::connect_bounded("brindlemoor+tcp://" + endpoint, deadline);
         }},
    };
    const testkit::FullBacklogPort full;
    const testkit::RefusingPort refusing;
    for (const auto& [name, open] : openers) {
        SCOPED_TRACE(name);
        const auto start = Clock::now();
        try {
            open(full.endpoint(), start + 300ms);
            ADD_FAILURE() << "the connect did not fail";
        } catch (const control::ControlTransportError& e) {
            EXPECT_EQ(e.kind(), control::ControlTransportError::Kind::Io);
            EXPECT_TRUE(e.timed_out()) << e.what();
            EXPECT_EQ(e.reach(), Reach::Unreached);
            EXPECT_EQ(std::string(e.what()),
                      "coordinator transport I/O failed: timed out connecting to the coordinator (Connection timed "
                      "out (os error 110))");
        }
        const auto waited = Clock::now() - start;
        EXPECT_GE(waited, 300ms);
        EXPECT_LT(waited, 8s);  // short of the default connect time-out of 10 s

        try {
            open(refusing.endpoint(), Clock::now() + 5s);
            ADD_FAILURE() << "the connect did not fail";
        } catch (const control::ControlTransportError& e) {
            EXPECT_FALSE(e.timed_out()) << e.what();
            EXPECT_EQ(e.reach(), Reach::Unreached);
            EXPECT_EQ(std::string(e.what()), "coordinator transport I/O failed: Connection refused (os error 111)");
        }

        ScriptedCoordinator coordinator;
        coordinator.script(
            "ping", {Action::reply({{"type", "pong"}}).after(200ms), Action::reply({{"type", "pong"}}).after(30s)});
        control::ControlSession session = open(coordinator.tcp_endpoint(), Clock::now() + 2s);
        EXPECT_EQ(session.request({{"type", "ping"}}), (core::Json{{"type", "pong"}}));
        const auto asked = Clock::now();
        Reach reach{};
        const std::string message = transport_error([&] { session.request({{"type", "ping"}}); }, nullptr, &reach);
        EXPECT_NE(message.find("timed out"), std::string::npos) << message;
        EXPECT_EQ(reach, Reach::Connected);
        EXPECT_LT(Clock::now() - asked, 8s);  // far short of the 30 s read time-out
    }
}
