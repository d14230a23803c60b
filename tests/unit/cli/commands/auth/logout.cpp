// `logout` against the scripted coordinator, in process: the revocation outcomes.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/commands/auth/logout.hpp"
#include "cli/state/config.hpp"
#include "cli/errors/classification.hpp"
#include "core/json.hpp"
#include "scripted_coordinator.hpp"
#include "session_fixture/session_fixture.hpp"
#include "testkit.hpp"
#include "auth_fixture.hpp"

using namespace brindlemoor;
using auth_fixture::session_for;
using auth_fixture::summary_of;
using core::Json;
using scripted::Action;
using scripted::ScriptedCoordinator;
using testkit::failure_chain;

// ---- logout's revocation ----------------------------------------------------------------------

TEST(LogoutRevocation, OutcomeOfEachCoordinatorAnswer) {
    // Used twice: as the `next_actions` value every unrevoked case expects, through `Json(login)`.
    const std::vector<std::string> login{"brindlemoor login --browser"};
    // This is the envelope the coordinator must receive. It is an authenticated frame carrying the
    // secret "sess-value" from the `session_for` session, wrapped around a bare revoke_cli_session
    // request. It is compared as compact text, so member order and spacing must match too.
    const std::string revoke_payload =
        R"({"request":{"type":"revoke_cli_session"},"session_secret":"sess-value","type":"authenticated"})";

    // With no stored session there is nothing to revoke. The outcome has only three members: it
    // names no coordinator and no request count.
    EXPECT_EQ(cli::commands::auth::revoke_stored_cli_session_if_possible(std::nullopt),
              (Json{{"attempted", false}, {"revoked", false}, {"reason", "no_parseable_cli_session"}}));

    // A session of this coordinator whose secret is absent (the `std::nullopt` argument). It is
    // not attempted either, but unlike the case above, the outcome names the coordinator.
    ScriptedCoordinator coordinator;
    EXPECT_EQ(cli::commands::auth::revoke_stored_cli_session_if_possible(
                  session_for(coordinator.tcp_endpoint(), std::nullopt)),
              (Json{{"attempted", false},
                    {"revoked", false},
                    {"reason", "no_cli_session_secret"},
                    {"coordinator", coordinator.tcp_endpoint()}}));
    // Proves the secretless session sent nothing, rather than sending a request without a secret.
    EXPECT_TRUE(coordinator.frames().empty());

    // The expected outcome leaves out "coordinator": each case starts its own coordinator, and
    // that member is only known once the port is open.
    struct Case {
        const char* name;
        Action action;
        Json expected;
    };
    const std::string revoked_message = "session credential has been revoked";
    // Only the exact lowercase type "cli_session_revoked" counts as revoked. An error reply keeps
    // its message under the authentication category. A reply without a type is reported as
    // "unknown". A type in other letter case is echoed as given but still counts as not revoked.
    // Every unrevoked case points to a fresh browser login.
    const std::vector<Case> cases = {
        {"revoked", Action::reply({{"type", "cli_session_revoked"}}),
         Json{{"attempted", true},
              {"revoked", true},
              {"reachable", true},
              {"coordinator_response_type", "cli_session_revoked"},
              {"coordinator_session_requests", 1}}},
        {"error reply", Action::error(revoked_message),
         Json{{"attempted", true},
              {"revoked", false},
              {"reachable", true},
              {"coordinator_response_type", "error"},
              {"machine_error", summary_of("authentication", revoked_message)},
              {"coordinator_session_requests", 1},
              {"next_actions", Json(login)}}},
        {"reply without a type", Action::reply({{"revoked", true}}),
         Json{{"attempted", true},
              {"revoked", false},
              {"reachable", true},
              {"coordinator_response_type", "unknown"},
              {"machine_error", cli::errors::cli_error_summary("coordinator did not revoke CLI session")},
              {"coordinator_session_requests", 1},
              {"next_actions", Json(login)}}},
        {"type in another case", Action::reply({{"type", "CLI_SESSION_REVOKED"}}),
         Json{{"attempted", true},
              {"revoked", false},
              {"reachable", true},
              {"coordinator_response_type", "CLI_SESSION_REVOKED"},
              {"machine_error", cli::errors::cli_error_summary("coordinator did not revoke CLI session")},
              {"coordinator_session_requests", 1},
              {"next_actions", Json(login)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh coordinator per case, so `frames()` holds only this case's request.
        ScriptedCoordinator answering;
        answering.script("revoke_cli_session", c.action);
        Json expected = c.expected;
        // The endpoint is added here, after the coordinator is up.
        expected["coordinator"] = answering.tcp_endpoint();
        EXPECT_EQ(cli::commands::auth::revoke_stored_cli_session_if_possible(session_for(answering.tcp_endpoint())),
                  expected);
        const auto frames = answering.frames();
        // ASSERT rather than EXPECT, so `frames[0]` is never read from an empty list.
        ASSERT_EQ(frames.size(), 1u);
        // Every answer, the error reply included, follows the same single request with the same
        // payload.
        EXPECT_EQ(core::to_compact_json(frames[0].json()["payload"]), revoke_payload);
    }
}

TEST(LogoutRevocation, UnreachableCoordinatorOverEachTransport) {
    // A port whose connections are refused, as the expected "failed to connect" error below shows.
    const testkit::RefusingPort refusing;
    const std::string port = std::to_string(refusing.port());
    // TCP connects at once; HTTP only when the request goes out.
    const std::string tcp = "127.0.0.1:" + port;
    const std::string refused = "failed to connect to coordinator " + tcp;
    // Over TCP the refusal surfaces at connect. The outcome has no `coordinator_session_requests`
    // member, and the error is filed under the connectivity category.
    EXPECT_EQ(cli::commands::auth::revoke_stored_cli_session_if_possible(session_for(tcp)),
              (Json{{"attempted", true},
                    {"revoked", false},
                    {"reachable", false},
                    {"coordinator", tcp},
                    {"error", refused},
                    {"machine_error", summary_of("connectivity", refused)},
                    {"next_actions", {"brindlemoor login --browser"}}}));

    const std::string http = "http://127.0.0.1:" + port;
    // Only chosen members are checked, since the HTTP client's error text is not fixed here.
    Json outcome = cli::commands::auth::revoke_stored_cli_session_if_possible(session_for(http));
    EXPECT_EQ(outcome["reachable"], false);
    // Unlike the TCP shape, the HTTP outcome carries a request count, and it is zero.
    EXPECT_EQ(outcome["coordinator_session_requests"], 0);
    ASSERT_TRUE(outcome["error"].is_string());
    const std::string error = outcome["error"].get<std::string>();
    // The message must not be the connect wording: the failure is the request's own.
    EXPECT_EQ(error.find("failed to connect to coordinator"), std::string::npos)
        << "the request failed, not the connect";
    // Whatever the text, it is still classified as connectivity; the error is streamed with the
    // failure so it shows in the log.
    EXPECT_EQ(outcome["machine_error"]["category"], "connectivity") << error;

    // A remote plain-HTTP coordinator is refused before anything is opened.
    const std::string insecure = "http://192.0.2.7:" + port;
    // A non-loopback plain-HTTP address gets the same connect-failure wording as a refused TCP
    // port, although no connection is made.
    EXPECT_EQ(cli::commands::auth::revoke_stored_cli_session_if_possible(session_for(insecure))["error"],
              "failed to connect to coordinator " + insecure);
}

// A connection that was made counts as reaching the coordinator, whatever then failed: the
// request may have been read there.
TEST(LogoutRevocation, ACoordinatorConnectedToIsReachableThoughTheExchangeFails) {
    // `http` picks the coordinator's HTTP endpoint over its TCP one; an empty `error` means the
    // case does not fix the message.
    struct Case {
        const char* name;
        bool http;
        Action action;
        std::string error;
    };
    // The closed connection goes over TCP, where its message is known. The 503 status and the
    // malformed body go over HTTP.
    const std::vector<Case> cases = {
        {"closed without a reply", false, Action::close(),
         "coordinator closed the local control session without a response"},
        {"status 503", true, Action::http_status(503, "Service Unavailable"), ""},
        {"not JSON", true, Action::malformed(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCoordinator coordinator;
        coordinator.script("revoke_cli_session", c.action);
        const std::string endpoint = c.http ? coordinator.http_endpoint() : coordinator.tcp_endpoint();
        const Json outcome = cli::commands::auth::revoke_stored_cli_session_if_possible(session_for(endpoint));
        EXPECT_EQ(outcome["attempted"], true);
        EXPECT_EQ(outcome["revoked"], false);
        // Reachable because the connection was made, even though no usable reply came back.
        EXPECT_EQ(outcome["reachable"], true) << outcome;
        // No reply was accepted, so no request is counted, even though one frame was delivered.
        EXPECT_EQ(outcome["coordinator_session_requests"], 0);
        if (!c.error.empty()) {
            EXPECT_EQ(outcome["error"], c.error);
        }
        // Exactly one frame arrived in every case, so the request did go out before the exchange
        // failed.
        EXPECT_EQ(coordinator.frames().size(), 1u);
    }
}
