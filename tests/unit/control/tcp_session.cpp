// The TCP form: the reply line limit, newline included, and one connection per session.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/control.hpp"
#include "control_fixture/control_fixture.hpp"
#include "scripted_coordinator.hpp"

using namespace brindlemoor;
using control_fixture::transport_error;
using scripted::Action;
using scripted::ScriptedCoordinator;

TEST(ControlTcpSession, ReplyLimitTcpCountsTheNewline) {
    ScriptedCoordinator coordinator;
    coordinator.script("ping", {Action::sized(control::kMaxFrameBytes - 1), Action::sized(control::kMaxFrameBytes), Action::reply({{"type", "pong"}})});
    control::ControlSession session = control::ControlSession::connect(coordinator.tcp_endpoint());
    EXPECT_EQ(session.request({{"type", "ping"}}).get<std::string>().size(), control::kMaxFrameBytes - 3);
    EXPECT_EQ(transport_error([&] { session.request({{"type", "ping"}}); }), "coordinator control frame exceeds 1048576 bytes");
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
