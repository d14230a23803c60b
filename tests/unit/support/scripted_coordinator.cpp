// The scripted coordinator's computed answers: a responder sees each frame and decides the reply.

#include <string>

#include <gtest/gtest.h>

#include "control/control.hpp"
#include "core/json.hpp"
#include "scripted_coordinator.hpp"

using namespace brindlemoor;
using scripted::Action;
using scripted::Frame;
using scripted::ScriptedCoordinator;

TEST(ScriptedCoordinator, ResponderAnswersFromTheFrameAndKeepsItsState) {
    ScriptedCoordinator coordinator;
    coordinator.script("ping", Action::reply(core::Json{{"type", "scripted"}}));
    int seen = 0;
    // Stateful and computed from the received frame; wins over the script of the same operation.
    coordinator.respond("ping", [&seen](const Frame& frame) {
        ++seen;
        const core::Json request = frame.json();
        return Action::reply(core::Json{
            {"type", "pong"}, {"echo", request.at("nonce")}, {"seen", seen}, {"transport", frame.transport}});
    });
    for (const std::string& endpoint : {coordinator.tcp_endpoint(), coordinator.http_endpoint()}) {
        auto session = control::ControlSession::connect(endpoint);
        const core::Json reply = session.request(core::Json{{"type", "ping"}, {"nonce", endpoint}});
        EXPECT_EQ(reply.at("echo"), endpoint);
        EXPECT_EQ(reply.at("type"), "pong");
    }
    EXPECT_EQ(seen, 2);
    // Operations without a responder still take their script.
    coordinator.script("status", Action::reply(core::Json{{"type", "scripted"}}));
    auto session = control::ControlSession::connect(coordinator.tcp_endpoint());
    EXPECT_EQ(session.request(core::Json{{"type", "status"}}).at("type"), "scripted");
    EXPECT_EQ(seen, 2);
}
