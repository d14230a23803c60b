// The form of a run's start, launch and abort requests for each credential kind.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/commands/run/plan.hpp"
#include "cli/commands/run/workflow.hpp"
#include "core/auth.hpp"
#include "core/digest.hpp"
#include "core/ids.hpp"
#include "core/json.hpp"
#include "peer_checks.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
using cli::state::CliSession;
using core::Json;

namespace {

// The same fixed test keys; agent() derives each session's fingerprint from the public key.
const std::string& private_key = testkit::rfc8032_private_key;
const std::string& public_key = testkit::rfc8032_public_key;

// Passing nullopt or a malformed key lets a test show a request going out unsigned.
CliSession agent(std::string id, std::optional<std::string> key = private_key) {
    return CliSession::agent({std::move(id), public_key, core::Digest::sha256(public_key), std::move(key), false});
}

// The start, launch and abort payloads share a tenant and project. The launch also holds a task
// specification with its own tenant and project, which the human wrapper keeps.
const Json start = Json::parse(R"({"launch_attempt":"launch-1","process":"vp-current","project":"rockets",
    "restart":false,"tenant":"acme","type":"start_process"})");
const Json launch = Json::parse(R"({"artifact_path":"/vfs/artifacts/ti:vp-current:main-output.txt","project":"rockets",
    "task_spec":{"process":"vp-current","project":"rockets","task_instance":"ti:vp-current:main","tenant":"acme"},
    "tenant":"acme","type":"launch_task","wait_for_node":true,"wasm_module_base64":"AGFzbQ=="})");
const Json abort_request = Json::parse(R"({"launch_attempt":"launch-1","process":"vp-current","project":"rockets",
    "tenant":"acme","type":"abort_process"})");

// Collects the keys in the object's iteration order, so the tests compare key sets as ordered
// lists.
std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
}

}  // namespace

TEST(RunWorkflow, HumanWithSecretGetsTheWrapperWithoutScope) {
    // A human session with a secret wraps the request under type "authenticated" with the secret.
    // The inner request loses tenant and project but keeps restart.
    const Json wrapped = cli::commands::run::authenticated_human_or_local_trusted_workflow(
        start, CliSession::human(), "ada", std::string("s3cr3t"));
    EXPECT_EQ(keys(wrapped), (std::vector<std::string>{"request", "session_secret", "type"}));
    EXPECT_EQ(wrapped["type"], "authenticated");
    EXPECT_EQ(wrapped["session_secret"], "s3cr3t");
    EXPECT_EQ(keys(wrapped["request"]), (std::vector<std::string>{"launch_attempt", "process", "restart", "type"}));

    // Earlier actor members go too; the task specification keeps its own scope.
    Json stale = launch;
    // Actor members already on the payload are removed too, not just the scope.
    stale["actor_user"] = "mallory";
    stale["agent_signature"] = Json::object();
    const Json inner = cli::commands::run::authenticated_human_or_local_trusted_workflow(
        stale, CliSession::human(), "ada", std::string("s3cr3t"))["request"];
    EXPECT_FALSE(inner.contains("tenant") || inner.contains("project") || inner.contains("actor_user") ||
                 inner.contains("agent_signature"));
    EXPECT_EQ(inner["task_spec"]["tenant"], "acme");
    EXPECT_EQ(inner["task_spec"]["project"], "rockets");
}

TEST(RunWorkflow, TrustedFormAndNonObjects) {
    struct Case {
        std::string name;
        CliSession session;
        std::optional<std::string> secret;
    };
    // An anonymous session, even with a secret, and a human without one both get the trusted form.
    // That is the payload with actor_user set to the given user, replacing any earlier value.
    const std::vector<Case> trusted = {
        {"anonymous with a secret offered", CliSession::anonymous(), "s3cr3t"},
        {"human without secret", CliSession::human(), std::nullopt},
    };
    for (const auto& c : trusted) {
        Json expected = start;
        expected["actor_user"] = "ada";
        EXPECT_EQ(cli::commands::run::authenticated_human_or_local_trusted_workflow(start, c.session, "ada", c.secret),
                  expected)
            << c.name;
        Json replaced = start;
        replaced["actor_user"] = "old";
        EXPECT_EQ(cli::commands::run::authenticated_human_or_local_trusted_workflow(replaced, c.session, "ada",
                                                                                    c.secret)["actor_user"],
                  "ada")
            << c.name;
    }

    const Json text = "not an object";
    // A human with a secret still wraps a non-object. Without a secret, every session kind returns
    // it untouched.
    EXPECT_EQ(cli::commands::run::authenticated_human_or_local_trusted_workflow(text, CliSession::human(), "ada",
                                                                                std::string("s")),
              (Json{{"request", text}, {"session_secret", "s"}, {"type", "authenticated"}}));
    for (const CliSession& session : {CliSession::anonymous(), CliSession::human(), agent("ci-bot")}) {
        EXPECT_EQ(cli::commands::run::authenticated_human_or_local_trusted_workflow(text, session, "ada", std::nullopt),
                  text);
    }
    // An agent never gets the wrapper, whatever secret is passed.
    EXPECT_FALSE(cli::commands::run::authenticated_human_or_local_trusted_workflow(start, agent("ci-bot"), "ada",
                                                                                   std::string("s"))
                     .contains("session_secret"));
}

TEST(RunWorkflow, AgentSignsStartAndLaunchOverThePayloadWithItsMembers) {
    // For both start and launch, an agent with a usable key gets actor_agent, the key fingerprint
    // and a signature object with issue time, nonce and signature, and no actor_user.
    for (const Json& payload : {start, launch}) {
        const Json out = cli::commands::run::authenticated_human_or_local_trusted_workflow(payload, agent("ci-bot"),
                                                                                           "ada", std::nullopt);
        EXPECT_EQ(out["actor_agent"], "ci-bot");
        EXPECT_EQ(out["agent_public_key_fingerprint"], core::Digest::sha256(public_key).text());
        EXPECT_FALSE(out.contains("actor_user"));
        const Json& signature = out["agent_signature"];
        ASSERT_EQ(keys(signature), (std::vector<std::string>{"issued_at_epoch_seconds", "nonce", "signature"}));
        EXPECT_EQ(signature["nonce"].get<std::string>().rfind("agent-signature-", 0), 0u);

        // The signature covers the payload as sent, agent members included.
        const auto scope = core::agent_workflow_request_scope_from_payload(out);
        const auto id = core::AgentId::parse("ci-bot");
        const std::string message = core::agent_workflow_signature_message(
            scope.signature_input(id), core::signed_request_payload_digest(out), signature["nonce"].get<std::string>(),
            signature["issued_at_epoch_seconds"].get<std::uint64_t>());
        EXPECT_TRUE(peer_checks::ed25519_verifies(public_key, message, signature["signature"].get<std::string>()))
            << payload["type"];
    }
}

TEST(RunWorkflow, AgentRequestsThatGoOutUnsigned) {
    struct Case {
        std::string name;
        Json payload;
        CliSession session;
    };
    Json bad_scope = start;
    bad_scope["process"] = "bad process";
    // An abort, a process that is not an identifier, a missing private key and a key the signer
    // refuses each still send the agent members, just without a signature, instead of failing.
    const std::vector<Case> cases = {
        {"abort", abort_request, agent("ci-bot")},
        {"scope that is no identifier", bad_scope, agent("ci-bot")},
        {"no private key", start, agent("ci-bot", std::nullopt)},
        {"key the signer refuses", start, agent("ci-bot", std::string("ed25519:AAAA"))},
        // The scope cannot be read, so the agent id is never checked.
        {"abort with an empty agent id", abort_request, agent("")},
    };
    for (const auto& c : cases) {
        const Json out = cli::commands::run::authenticated_human_or_local_trusted_workflow(c.payload, c.session, "ada",
                                                                                           std::nullopt);
        EXPECT_TRUE(out.contains("actor_agent")) << c.name;
        EXPECT_TRUE(out.contains("agent_public_key_fingerprint")) << c.name;
        EXPECT_FALSE(out.contains("agent_signature")) << c.name;
    }
}

TEST(RunWorkflow, InvalidAgentIdFailsBeforeSigning) {
    // An empty agent id on a signable start fails with the AgentId parse error. The abort with the
    // same empty id above passes, because its scope is never read.
    EXPECT_EQ(testkit::failure_chain([&] {
                  cli::commands::run::authenticated_human_or_local_trusted_workflow(start, agent(""), "ada",
                                                                                    std::nullopt);
              }),
              "AgentId is invalid: value must not be empty or whitespace-only");
}
