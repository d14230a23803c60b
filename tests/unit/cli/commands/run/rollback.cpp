// The start request judged by its outcome, and the abort that rolls back a start in doubt,
// against the scripted coordinator.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/coordinator/client.hpp"
#include "cli/commands/run/plan.hpp"
#include "cli/commands/run/rollback.hpp"
#include "control/control.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"
#include "scripted_coordinator.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
using core::Json;
using scripted::Action;
using scripted::ScriptedCoordinator;

namespace {

// The attempt id shared by the launch context and the start request. An acknowledgement must carry
// this same id to count as this launch's own.
const std::string kAttempt = "launch-1-2-3";
// The start fails with this message whenever its reply never arrives. Cleanup failures are
// appended to it after a semicolon.
const std::string kClosed = "coordinator closed the local control session without a response";
// This is the failure when an acknowledgement's launch_attempt is missing, is not text or names
// another attempt.
const std::string kOwnership =
    "coordinator returned a process-start acknowledgement owned by a different launch attempt";

const cli::state::CliSession human = cli::state::CliSession::human();

// The context carries the same actor, tenant, project, process and attempt as start_request, so
// the rollback's abort can be compared against them.
cli::commands::run::LaunchContext context(const cli::state::CliSession& session = human) {
    return cli::commands::run::LaunchContext{session, "ada", std::nullopt, "acme", "rockets", "vp-current", kAttempt};
}

Json start_request() {
    return Json{{"actor_user", "ada"}, {"launch_attempt", kAttempt}, {"process", "vp-current"}, {"project", "rockets"},
                {"restart", false},    {"tenant", "acme"},           {"type", "start_process"}};
}

// A null attempt leaves the member out altogether, so the "no attempt" case tests an absent
// member, not a null one.
Json started(const Json& attempt) {
    Json reply{{"type", "process_started"}, {"process", "vp-current"}};
    if (!attempt.is_null()) reply["launch_attempt"] = attempt;
    return reply;
}

// The start on one session, the rollback to `rollback_endpoint`; the outermost message of the
// failure, or "<returned>" with the reply.
std::string start(ScriptedCoordinator& coordinator, Json* reply = nullptr,
                  std::optional<std::string> rollback_endpoint = std::nullopt,
                  const cli::commands::run::LaunchContext& launch = context()) {
    // The start's session is the first connection the coordinator accepts.
    cli::coordinator::JsonLineSession session = cli::coordinator::JsonLineSession::connect(coordinator.tcp_endpoint());
    try {
        Json got = cli::commands::run::request_process_start_with_rollback(
            session, start_request(), rollback_endpoint.value_or(coordinator.tcp_endpoint()), launch);
        if (reply) *reply = got;
        return "<returned>";
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::vector<std::string> operations(const ScriptedCoordinator& coordinator) {
    std::vector<std::string> out;
    // Operations are listed in the order the coordinator recorded the frames.
    for (const auto& frame : coordinator.frames()) out.push_back(frame.operation);
    return out;
}

// A TCP endpoint where nothing listens: a coordinator that was stopped.
std::string dead_endpoint() {
    // Starting and then stopping a scripted coordinator leaves an endpoint with no listener, so
    // any connection to it fails.
    ScriptedCoordinator gone;
    const std::string endpoint = gone.tcp_endpoint();
    gone.stop();
    return endpoint;
}

}  // namespace

TEST(RunStartRollback, RepliesThatAreReturned) {
    // A started reply with the matching attempt, an error reply and an unknown type are each
    // handed back unchanged with no abort sent. Only a lost reply or a foreign acknowledgement
    // leads to a rollback.
    for (const Json& reply : {started(Json(kAttempt)), Json::parse(R"({"type":"error","message":"quota exceeded"})"),
                              Json::parse(R"({"type":"queued"})")}) {
        ScriptedCoordinator coordinator;
        coordinator.script("start_process", Action::reply(reply));
        Json got;
        EXPECT_EQ(start(coordinator, &got), "<returned>");
        EXPECT_EQ(got, reply);
        EXPECT_EQ(operations(coordinator), std::vector<std::string>{"start_process"});
    }
}

TEST(RunStartRollback, LostReplyIsRolledBackOverAFreshConnection) {
    struct Case {
        std::string name;
        Action abort;
        std::string expected;
    };
    // When the abort is acknowledged, or the coordinator answers that nothing is active, the start
    // fails with only the closed message. Any other abort error is appended as a cleanup failure.
    // That failure repeats the start's phase and error as JSON, quotes the abort reply and names
    // the process to inspect.
    const std::vector<Case> cases = {
        {"acknowledged", Action::reply({{"type", "process_aborted"}}), kClosed},
        {"nothing to abort", Action::error("process abort requires an active virtual process"), kClosed},
        {"abort refused", Action::error("coordinator is draining"),
         kClosed + "; ambiguous process-start cleanup also failed: coordinator main launch failed ({\"error\":\"" +
             kClosed +
             "\",\"phase\":\"start_process\"}) and rollback was not acknowledged ({\"message\":"
             "\"coordinator is draining\",\"type\":\"error\"}); inspect virtual process vp-current before retrying"},
    };
    for (const auto& c : cases) {
        ScriptedCoordinator coordinator;
        coordinator.script("start_process", Action::close());
        coordinator.script("abort_process", c.abort);
        EXPECT_EQ(start(coordinator), c.expected) << c.name;
        ASSERT_EQ(operations(coordinator), (std::vector<std::string>{"start_process", "abort_process"})) << c.name;
        // Two accepted connections show the rollback does not reuse the one the start lost.
        EXPECT_EQ(coordinator.connections_accepted(), 2u) << c.name;
        const Json abort = coordinator.frames()[1].json();
        // The abort is the fresh session's first request, so its id is cli-1 even though it is the
        // second frame overall.
        EXPECT_EQ(abort["request_id"], "cli-1") << c.name;
        // The abort payload carries the start's scope, actor and launch attempt, but no restart
        // flag.
        EXPECT_EQ(abort["payload"], Json::parse(R"({"actor_user":"ada","launch_attempt":")" + kAttempt +
                                                R"(","process":"vp-current","project":"rockets","tenant":"acme",
                                                "type":"abort_process"})"))
            << c.name;
    }
}

TEST(RunStartRollback, DroppedReplyOfTheSwitchIsRolledBack) {
    // The environment variable tells the control layer to drop the start_process response. The
    // reset on both sides keeps the switch's state from carrying into or out of this test.
    testkit::ScopedEnv drop(control::kDropResponseVariable, "start_process");
    control::reset_response_loss_switch_for_testing();
    ScriptedCoordinator coordinator;
    coordinator.script("start_process", Action::reply(started(Json(kAttempt))));
    coordinator.script("abort_process", Action::reply({{"type", "process_aborted"}}));
    // The coordinator did send a matching started reply, but once it is dropped the start is
    // judged lost and is rolled back.
    EXPECT_EQ(start(coordinator), kClosed);
    // The start's connection stays open, unread, while the abort goes out on its own.
    ASSERT_TRUE(coordinator.wait_for_frames(2));
    auto seen = operations(coordinator);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"abort_process", "start_process"}));
    EXPECT_EQ(coordinator.connections_accepted(), 2u);
    control::reset_response_loss_switch_for_testing();
}

TEST(RunStartRollback, UnreachableCoordinatorAtRollback) {
    ScriptedCoordinator coordinator;
    coordinator.script("start_process", Action::close());
    // With a dead rollback endpoint, the cleanup failure says a fresh connection could not be
    // opened.
    EXPECT_EQ(start(coordinator, nullptr, dead_endpoint()),
              kClosed +
                  "; ambiguous process-start cleanup also failed: open a fresh coordinator connection for "
                  "failed-launch cleanup");

    const std::string endpoint = dead_endpoint();
    // Called directly, the rollback returns its failure as an exception pointer instead of
    // throwing. The chain must start with the cleanup context and then the connect error naming
    // the endpoint; the system's text after that is not checked.
    const std::string chain = testkit::failure_chain([&] {
        std::rethrow_exception(
            cli::commands::run::rollback_failed_process_launch_reconnecting(endpoint, context(), Json::object()));
    });
    EXPECT_EQ(chain.rfind("open a fresh coordinator connection for failed-launch cleanup: failed to connect to "
                          "coordinator " +
                              endpoint + ": ",
                          0),
              0u)
        << chain;
}

TEST(RunStartRollback, AcknowledgementOfAnotherAttempt) {
    struct Case {
        std::string name;
        Json attempt;
        Action abort;
        std::string expected;
    };
    // An acknowledgement with no attempt, a numeric attempt or another attempt's id is not this
    // launch's, so it is aborted and the start fails with the ownership message. Here the "no
    // active process" answer counts as a failed rollback. It is reported with phase
    // start_process_ownership and without the closed message in front.
    const std::vector<Case> cases = {
        {"no attempt", Json(nullptr), Action::reply({{"type", "process_aborted"}}), kOwnership},
        {"attempt as a number", Json(7), Action::reply({{"type", "process_aborted"}}), kOwnership},
        {"other attempt", Json("launch-9"), Action::reply({{"type", "process_aborted"}}), kOwnership},
        // No exception for the no-active-process answer on this road.
        {"abort refused", Json("launch-9"), Action::error("process abort requires an active virtual process"),
         "coordinator main launch failed ({\"error\":\"" + kOwnership +
             "\",\"phase\":\"start_process_ownership\"}) and rollback was not acknowledged ({\"message\":\"process "
             "abort requires an active virtual process\",\"type\":\"error\"}); inspect virtual process vp-current "
             "before retrying"},
    };
    for (const auto& c : cases) {
        ScriptedCoordinator coordinator;
        coordinator.script("start_process", Action::reply(started(c.attempt)));
        coordinator.script("abort_process", c.abort);
        EXPECT_EQ(start(coordinator), c.expected) << c.name;
        EXPECT_EQ(operations(coordinator), (std::vector<std::string>{"start_process", "abort_process"})) << c.name;
    }
}

TEST(RunStartRollback, AgentAbortCarriesItsMembersButNoSignature) {
    // Fixed Ed25519 test keys from the shared test kit; the agent's fingerprint is the SHA-256
    // digest of the public key.
    const std::string& key = testkit::rfc8032_private_key;
    const std::string& public_key = testkit::rfc8032_public_key;
    const cli::state::CliSession agent =
        cli::state::CliSession::agent({"ci-bot", public_key, core::Digest::sha256(public_key), key, false});
    ScriptedCoordinator coordinator;
    coordinator.script("abort_process", Action::reply({{"type", "process_aborted"}}));
    // A rollback the coordinator acknowledges returns a null exception pointer.
    EXPECT_EQ(cli::commands::run::rollback_failed_process_launch_reconnecting(
                  coordinator.tcp_endpoint(), context(agent), Json{{"error", "launch failed"}}),
              nullptr);
    const Json payload = coordinator.frames().at(0).json()["payload"];
    EXPECT_EQ(payload["actor_agent"], "ci-bot");
    EXPECT_EQ(payload["agent_public_key_fingerprint"], core::Digest::sha256(public_key).text());
    // The abort names the agent and its key fingerprint, yet carries no signature and no user
    // actor.
    EXPECT_FALSE(payload.contains("agent_signature"));
    EXPECT_FALSE(payload.contains("actor_user"));
}
