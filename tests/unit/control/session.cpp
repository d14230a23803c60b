// ControlSession over every form against the scripted coordinator: connecting, exact frames,
// the frame limit, the counter, the failures the transport reports and its time-outs.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/errors/classification.hpp"
#include "control/control.hpp"
#include "control_fixture/control_fixture.hpp"
#include "scripted_coordinator.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
using control_fixture::FakeDns;
using control_fixture::kForms;
using control_fixture::request_of_size;
using control_fixture::transport_error;
using scripted::Action;
using scripted::ScriptedCoordinator;
using namespace std::chrono_literals;

TEST(ControlSession, InsecureEndpointsAreRefusedBeforeAnythingIsContacted) {
    FakeDns dns;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://10.0.0.5:8080", "insecure remote coordinator endpoint is forbidden: http://10.0.0.5:8080"},
        {" http://remote.test:8080 ", "insecure remote coordinator endpoint is forbidden: http://remote.test:8080"},
        {"http://localhost:1@remote.test",
         "insecure remote coordinator endpoint is forbidden: http://localhost:1@remote.test"},
        {"", "insecure remote coordinator endpoint is forbidden: "},
        {"brindlemoor+tcp://mixed.test:7000",
         "insecure remote coordinator endpoint is forbidden: brindlemoor+tcp://mixed.test:7000"},
        {"HTTPS://localhost.test:443", "insecure remote coordinator endpoint is forbidden: HTTPS://localhost.test:443"},
        {"http://", "invalid coordinator endpoint: http:"},
    };
    for (const auto& [endpoint, message] : cases) {
        try {
            control::ControlSession::connect(endpoint);
            ADD_FAILURE() << "connected to " << endpoint;
        } catch (const control::ControlTransportError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    // Only the loopback rule's lookups happened; no connection was tried to any of them.
    for (const auto& lookup : dns.lookups) EXPECT_NE(lookup.find(".test"), std::string::npos) << lookup;
}

TEST(ControlSession, SendsCompactFramesAndCountsParsedReplies) {
    for (const auto& form : kForms) {
        SCOPED_TRACE(form.name);
        ScriptedCoordinator coordinator;
        coordinator.script("ping",
                           {Action::reply({{"type", "pong"}, {"n", 1}}), Action::reply({{"type", "pong"}, {"n", 2}})});
        control::ControlSession session = control::ControlSession::connect(form.endpoint(coordinator));
        EXPECT_EQ(session.completed_requests(), 0u);
        core::Json request = {{"type", "ping"}, {"b", {1, 2}}, {"a", "x y"}};
        EXPECT_EQ(session.request(request), (core::Json{{"type", "pong"}, {"n", 1}}));
        EXPECT_EQ(session.request(request)["n"], 2);
        EXPECT_EQ(session.completed_requests(), 2u);
        ASSERT_EQ(coordinator.frames().size(), 2u);
        EXPECT_EQ(coordinator.frames()[0].bytes, R"({"a":"x y","b":[1,2],"type":"ping"})");
        EXPECT_EQ(coordinator.connections_accepted(), 1u) << "one session, one connection";
    }
}

TEST(ControlSession, FrameLimitIsExactInBothDirections) {
    for (const auto& form : kForms) {
        SCOPED_TRACE(form.name);
        ScriptedCoordinator coordinator;
        coordinator.script("ping", Action::reply({{"type", "pong"}}));
        control::ControlSession session = control::ControlSession::connect(form.endpoint(coordinator));

        // Exactly 1048576 bytes goes out whole; one more is refused before anything is sent.
        session.request(request_of_size(control::kMaxFrameBytes));
        ASSERT_EQ(coordinator.frames().size(), 1u);
        EXPECT_EQ(coordinator.frames()[0].bytes.size(), control::kMaxFrameBytes);
        EXPECT_FALSE(coordinator.frames()[0].header("Expect")) << "a large body goes without 100-continue";
        control::ControlTransportError::Kind kind{};
        EXPECT_EQ(transport_error([&] { session.request(request_of_size(control::kMaxFrameBytes + 1)); }, &kind),
                  "coordinator control frame exceeds 1048576 bytes");
        EXPECT_EQ(kind, control::ControlTransportError::Kind::FrameTooLarge);
        EXPECT_EQ(coordinator.frames().size(), 1u);
        EXPECT_EQ(session.completed_requests(), 1u);
    }
}

TEST(ControlSession, FailuresLeaveTheCounterAndTheSessionUsable) {
    using K = control::ControlTransportError::Kind;
    struct Case {
        std::string form;  // "tcp" or "http"
        Action action;
        K kind;
        std::string message_start;
    };
    const std::vector<Case> cases = {
        {"tcp", Action::close(), K::Closed, "coordinator closed the local control session without a response"},
        {"tcp", Action::malformed(), K::Json, "coordinator transport JSON failed: "},
        {"tcp", Action::raw("{\"type\":\"pong\"} trailing"), K::Json, "coordinator transport JSON failed: "},
        {"tcp", Action::raw(""), K::Json, "coordinator transport JSON failed: "},
        {"http", Action::malformed(), K::Json, "coordinator transport JSON failed: "},
        {"http", Action::raw(""), K::Json, "coordinator transport JSON failed: "},
        {"http", Action::http_status(204, "No Content"), K::Http,
         "coordinator HTTP request failed: coordinator returned HTTP 204 No Content"},
        {"http", Action::http_status(302, "Found", "{\"type\":\"pong\"}").with_header("Location", "/api/v1/other"),
         K::Http, "coordinator HTTP request failed: coordinator returned HTTP 302 Found"},
        {"http", Action::http_status(401, "Unauthorized", "{\"type\":\"error\"}"), K::Http,
         "coordinator HTTP request failed: http://127.0.0.1:"},
        {"http", Action::close(), K::Http, "coordinator HTTP request failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form + " " + c.message_start);
        ScriptedCoordinator coordinator;
        coordinator.script("bad", c.action);
        coordinator.script("ping", Action::reply({{"type", "pong"}}));
        control::ControlSession session = control::ControlSession::connect(
            c.form == "tcp" ? coordinator.tcp_endpoint() : coordinator.http_endpoint());
        session.request({{"type", "ping"}});
        K kind{};
        control::ControlTransportError::Reach reach{};
        std::string message = transport_error([&] { session.request({{"type", "bad"}}); }, &kind, &reach);
        EXPECT_EQ(kind, c.kind);
        // Whatever failed on an open connection, the request may have reached the coordinator.
        EXPECT_EQ(reach, control::ControlTransportError::Reach::Connected);
        EXPECT_EQ(message.substr(0, c.message_start.size()), c.message_start) << message;
        EXPECT_EQ(session.completed_requests(), 1u);
        if (c.action.kind != Action::Kind::Close) {
            EXPECT_EQ(session.request({{"type", "ping"}}), (core::Json{{"type", "pong"}}));
            EXPECT_EQ(session.completed_requests(), 2u);
        }
    }
}

TEST(ControlSession, UnreachableCoordinatorFailuresClassifyAsConnectivity) {
    const testkit::RefusingPort refusing;
    const int port = refusing.port();
    control::ScopedResolver no_dns([](const std::string&, const std::string&) {
        control::ResolveResult r;
        r.error = "Temporary failure in name resolution";
        return r;
    });
    std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"tcp refused", [&] { control::ControlSession::connect("127.0.0.1:" + std::to_string(port)); }},
        {"http refused",
         [&] {
             control::ControlSession::connect("http://127.0.0.1:" + std::to_string(port)).request({{"type", "ping"}});
         }},
        {"tcp lookup", [&] { control::ControlSession::connect("localhost:7000"); }},
    };
    for (const auto& [name, attempt] : cases) {
        control::ControlTransportError::Reach reach{};
        std::string message = transport_error(attempt, nullptr, &reach);
        EXPECT_EQ(cli::errors::classify_cli_error_message(message), "connectivity") << name << ": " << message;
        // Tried and not reached: no fault of this machine.
        EXPECT_EQ(reach, control::ControlTransportError::Reach::Unreached) << name;
    }
    EXPECT_NE(transport_error(cases[0].second).find("Connection refused"), std::string::npos);
    EXPECT_NE(transport_error(cases[2].second).find("dns"), std::string::npos);
    EXPECT_EQ(transport_error([] { control::ControlSession::connect("localhost"); }).substr(0, 34),
              "coordinator transport I/O failed: ");
}

TEST(ControlSession, ReadTimeoutsBoundEveryForm) {
    for (const auto& form : kForms) {
        SCOPED_TRACE(form.name);
        ScriptedCoordinator coordinator;
        // The reply is far past any bound (the stand-in drops it when it stops), so that a
        // slow machine's "bounded" (a second or so) stays well apart from "hangs".
        coordinator.script("ping", Action::reply({{"type", "pong"}}).after(30s));
        control::ControlSession session =
            control::ControlSession::connect_with_timeouts(form.endpoint(coordinator), 500ms, 300ms);
        auto start = std::chrono::steady_clock::now();
        std::string message = transport_error([&] { session.request({{"type", "ping"}}); });
        auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_NE(message.find("timed out"), std::string::npos) << message;
        EXPECT_EQ(cli::errors::classify_cli_error_message(message), "connectivity");
        EXPECT_LT(waited, 10s);
    }
}

// A request's deadline ends it before the session's own, much longer time-outs would, fails
// it as a time-out, and goes when it is taken away; a request that ends in time is untouched.
TEST(ControlSession, RequestDeadlineCapsTheSessionTimeOuts) {
    using Clock = std::chrono::steady_clock;
    for (const auto& form : kForms) {
        SCOPED_TRACE(form.name);
        ScriptedCoordinator coordinator;
        // Well within the session's own read time-out, far past the bound below.
        coordinator.script("slow", Action::reply({{"type", "pong"}}).after(20s));
        coordinator.script("ping", Action::reply({{"type", "pong"}}).after(200ms));
        coordinator.script("gone", Action::close());
        control::ControlSession session = control::ControlSession::connect(form.endpoint(coordinator));

        auto expect_timed_out = [&](const char* operation) {
            try {
                session.request({{"type", operation}});
                ADD_FAILURE() << operation << " did not fail";
            } catch (const control::ControlTransportError& e) {
                EXPECT_TRUE(e.timed_out()) << e.what();
                // As the front end classifies it: the HTTP client's own text ("after 401
                // milliseconds") is not the client's wording.
                EXPECT_EQ(cli::errors::failure_category(std::current_exception()), "connectivity") << e.what();
            }
        };

        session.set_request_deadline(Clock::now() + 5s);
        EXPECT_EQ(session.request({{"type", "ping"}}), (core::Json{{"type", "pong"}}));

        const auto start = Clock::now();
        session.set_request_deadline(start + 400ms);
        expect_timed_out("slow");
        const auto waited = Clock::now() - start;
        EXPECT_GE(waited, 400ms);
        EXPECT_LT(waited, 10s);
        EXPECT_EQ(session.completed_requests(), 1u);

        // A deadline that has passed leaves a request no time at all.
        expect_timed_out("ping");

        if (form.name == "http") {
            // Without it the session's time-outs alone hold again. (A TCP connection still
            // carries the replies abandoned above.)
            session.set_request_deadline(std::nullopt);
            EXPECT_EQ(session.request({{"type", "ping"}}), (core::Json{{"type", "pong"}}));
        }

        // Only a time that ran out counts as one.
        control::ControlSession other = control::ControlSession::connect(form.endpoint(coordinator));
        other.set_request_deadline(Clock::now() + 5s);
        try {
            other.request({{"type", "gone"}});
            ADD_FAILURE() << "gone did not fail";
        } catch (const control::ControlTransportError& e) {
            EXPECT_FALSE(e.timed_out()) << e.what();
        }
    }
}

// A reply that does not come is waited for the read and write time-out, over HTTP as over TCP:
// the HTTP form's total (the connect time-out and two such waits) is only the backstop.
TEST(ControlSession, AStalledReplyEndsAtTheReadWriteTimeOut) {
    using Clock = std::chrono::steady_clock;
    for (const auto& form : kForms) {
        SCOPED_TRACE(form.name);
        ScriptedCoordinator coordinator;
        // Within the HTTP total of 20 s + 2 x 300 ms, but far past one wait and the bound below.
        coordinator.script("slow", Action::reply({{"type", "pong"}}).after(10s));
        coordinator.script("ping", Action::reply({{"type", "pong"}}).after(100ms));
        control::ControlSession session =
            control::ControlSession::connect_with_timeouts(form.endpoint(coordinator), 20s, 300ms);
        const auto start = Clock::now();
        try {
            session.request({{"type", "slow"}});
            ADD_FAILURE() << "slow did not fail";
        } catch (const control::ControlTransportError& e) {
            EXPECT_TRUE(e.timed_out()) << e.what();
            EXPECT_EQ(cli::errors::failure_category(std::current_exception()), "connectivity") << e.what();
            EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
        }
        const auto waited = Clock::now() - start;
        EXPECT_GE(waited, 300ms);
        EXPECT_LT(waited, 5s);
        if (form.name == "http") {
            // The session goes on: a reply within the wait is taken.
            EXPECT_EQ(session.request({{"type", "ping"}}), (core::Json{{"type", "pong"}}));
            EXPECT_EQ(session.completed_requests(), 1u);
        }
    }
}

TEST(ControlSession, ResolvedLoopbackNameIsConnectedToTheCheckedAddresses) {
    // The first answer passes the loopback check; a second lookup would name another
    // loopback address, where nothing listens. Plain HTTP goes to the checked addresses too:
    // the HTTP client never looks the name up itself.
    for (const std::string scheme : {"brindlemoor+tcp://", "http://"}) {
        SCOPED_TRACE(scheme);
        ScriptedCoordinator coordinator;
        coordinator.script("ping", Action::reply({{"type", "pong"}}));
        int lookups = 0;
        control::ScopedResolver dns([&](const std::string& host, const std::string& port) {
            control::ResolveResult result;
            if (host != "rebind.test") {
                result.error = "Name or service not known";
                return result;
            }
            result.addresses.push_back(
                control_fixture::address(lookups++ == 0 ? "127.0.0.1" : "127.0.0.2", std::stoi(port)));
            return result;
        });
        const int port = scheme == "http://" ? coordinator.http_port() : coordinator.tcp_port();
        control::ControlSession session =
            control::ControlSession::connect(scheme + "rebind.test:" + std::to_string(port));
        EXPECT_EQ(session.request({{"type", "ping"}}), (core::Json{{"type", "pong"}}));
        EXPECT_EQ(lookups, 1);
    }
}
