// The attach requests and the node signatures a coordinator verifies with the node's public
// key; and the scope node enroll, revoke, list and status act in.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/commands/node/attach.hpp"
#include "cli/commands/node/scope.hpp"
#include "core/auth.hpp"
#include "core/ids.hpp"
#include "core/json.hpp"
#include "peer_checks.hpp"
#include "testkit.hpp"

using namespace brindlemoor;

namespace {

// A key pair used throughout: signatures made with kPrivateKey are expected to verify under
// kPublicKey, and attach requests carry kPublicKey as typed.
const std::string kPrivateKey = "ed25519:nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";
const std::string kPublicKey = "ed25519:11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

// True when the block signs `covered` for `operation` under the node's public key.
bool node_signature_verifies(const core::Json& block, const std::string& node, const std::string& operation,
                             const core::Json& covered) {
    // Rebuilds the signed message the way a verifier would: the parsed node id, the operation
    // name, a digest of the covered payload, and the block's nonce and issue time; changing any
    // one of these makes verification fail.
    const std::string message = core::node_request_signature_message(
        core::NodeId::parse(node), operation, core::signed_request_payload_digest(covered),
        block.at("nonce").get<std::string>(), block.at("issued_at_epoch_seconds").get<std::uint64_t>());
    return peer_checks::ed25519_verifies(kPublicKey, message, block.at("signature").get<std::string>());
}

// Builds a stored human session with a fixed coordinator, tenant, project and user; the scope
// cases below show that whether a secret is present decides if this stored scope overrides the
// typed options.
cli::state::StoredCliSession session(std::optional<std::string> secret) {
    cli::state::StoredCliSession s;
    s.kind = "human";
    s.coordinator = "https://stored.example";
    s.tenant = "stored-tenant";
    s.project = "stored-project";
    s.user = "stored-user";
    s.session_secret = std::move(secret);
    return s;
}

}  // namespace

TEST(NodeSignedRequests, HeartbeatSignsItsFourMembers) {
    const core::Json heartbeat = cli::commands::node::signed_node_heartbeat(kPrivateKey, "node-a", "acme", "rocket");
    const core::Json block = heartbeat.at("node_signature");
    // The signature covers the heartbeat minus its signature block, so removing that block gives
    // back exactly the four members that were signed.
    core::Json covered = heartbeat;
    covered.erase("node_signature");
    EXPECT_EQ(covered,
              (core::Json{{"type", "node_heartbeat"}, {"tenant", "acme"}, {"project", "rocket"}, {"node", "node-a"}}));
    EXPECT_TRUE(node_signature_verifies(block, "node-a", "node_heartbeat", covered));
    EXPECT_FALSE(node_signature_verifies(block, "node-a", "report_node_capabilities", covered))
        << "the operation is part of what is signed";
    // rfind at position 0 can only match at the start, so this is a prefix check; the heartbeat's
    // nonce prefix is hyphenated, unlike the operation name used as the prefix for wrapped
    // requests below.
    EXPECT_EQ(block.at("nonce").get<std::string>().rfind("node-heartbeat-", 0), 0u);
    // The block holds just the three members the verifier above reads: nonce, issue time and
    // signature.
    EXPECT_EQ(block.size(), 3u);
}

TEST(NodeSignedRequests, CapabilityReportIsWrappedUnchanged) {
    cli::commands::node::AttachArgs args;
    args.tenant = "tenant";
    args.project = "project";
    cli::commands::node::NodeAttachPlan plan;
    plan.node = "node-a";
    plan.capabilities.arch = "x86_64";
    plan.capabilities.capabilities = {core::Capability::Command, core::Capability::Network};
    // Members the plan leaves unset still appear with default values: os Linux, empty lists,
    // direct connectivity true and online false.
    const core::Json report = cli::commands::node::node_capability_report(args, plan);
    EXPECT_EQ(report, core::parse_json(R"({"type": "report_node_capabilities", "tenant": "tenant", "project": "project",
      "node": "node-a", "capabilities": {"arch": "x86_64", "capabilities": ["Command", "Network"],
      "environment_backends": [], "os": "Linux", "source_providers": []},
      "cached_environment_digests": [], "dependency_cache_digests": [], "source_snapshots": [],
      "artifact_locations": [], "direct_connectivity": true, "online": false})"));

    // The wrapper signs the report under the operation report_node_capabilities, the same text as
    // the report's type, and nests the report unchanged beside the signature block.
    const core::Json wrapper = cli::commands::node::signed_node_request_json(kPrivateKey, "node-a", report);
    EXPECT_EQ(wrapper.at("type"), "signed_node");
    EXPECT_EQ(wrapper.at("node"), "node-a");
    EXPECT_EQ(wrapper.at("request"), report) << "the payload gets no signature of its own";
    // Four members: type, node, request and node_signature.
    EXPECT_EQ(wrapper.size(), 4u);
    EXPECT_TRUE(node_signature_verifies(wrapper.at("node_signature"), "node-a", "report_node_capabilities", report));
    EXPECT_EQ(wrapper.at("node_signature").at("nonce").get<std::string>().rfind("report_node_capabilities-", 0), 0u);
}

TEST(NodeSignedRequests, RefusalsNameTheIdOrTheKeyNeverTheKeyText) {
    // A space is outside the allowed id characters, so the id is refused and the message lists
    // what is allowed.
    const std::string blank_id = testkit::failure_chain(
        [] { cli::commands::node::signed_node_heartbeat(kPrivateKey, "node a", "tenant", "project"); });
    EXPECT_EQ(blank_id,
              "NodeId is invalid: only ASCII letters, digits, '-', '_', '.', ':', '/', '@', and '+' are allowed");
    // A private key without the ed25519: prefix is refused with a fixed message that does not echo
    // the key text.
    EXPECT_EQ(testkit::failure_chain(
                  [] { cli::commands::node::signed_node_request_json("secret-text", "node-a", core::Json::object()); }),
              "node private key must use ed25519:<base64> encoding");
}

TEST(NodeSignedRequests, AttachRequestCarriesTheGrantOnlyForTheExchange) {
    cli::commands::node::AttachArgs args;
    args.tenant = "tenant";
    args.project = "project";
    // Without an enrollment grant the request is a plain attach_node carrying the public key.
    EXPECT_EQ(cli::commands::node::node_attach_request(args, "node-a", kPublicKey),
              (core::Json{{"type", "attach_node"},
                          {"tenant", "tenant"},
                          {"project", "project"},
                          {"node", "node-a"},
                          {"public_key", kPublicKey}}));
    // Setting a grant changes the request type to the grant exchange and adds the grant as one
    // more member.
    args.enrollment_grant = "grant-1";
    EXPECT_EQ(cli::commands::node::node_attach_request(args, "node-a", kPublicKey),
              (core::Json{{"type", "exchange_node_enrollment_grant"},
                          {"tenant", "tenant"},
                          {"project", "project"},
                          {"node", "node-a"},
                          {"public_key", kPublicKey},
                          {"enrollment_grant", "grant-1"}}));
}

TEST(NodeCommandScope, CoordinatorAndScopeFromOptionsAndSession) {
    struct Case {
        std::string name;
        cli::state::CliScopeArgs options;
        std::optional<cli::state::StoredCliSession> session;
        std::optional<std::string> coordinator;
        std::vector<std::string> scope;  // tenant, project, user
    };
    // Values equal to these plain tenant, project and user strings count as not typed: in the
    // third case project is left as project and takes the stored value, while acme and ada stay.
    const cli::state::CliScopeArgs defaults{std::nullopt, "tenant", "project", "user", false};
    const cli::state::CliScopeArgs typed{"http://127.0.0.1:9", "acme", "project", "ada", false};
    // A session without a secret only fills what was not typed, the coordinator included; one with
    // a secret replaces tenant, project and user but keeps a typed coordinator.
    const std::vector<Case> cases = {
        {"nothing", defaults, std::nullopt, std::nullopt, {"tenant", "project", "user"}},
        {"options alone", typed, std::nullopt, "http://127.0.0.1:9", {"acme", "project", "ada"}},
        {"session without secret fills defaults only",
         typed,
         session(std::nullopt),
         "http://127.0.0.1:9",
         {"acme", "stored-project", "ada"}},
        {"session without secret names the coordinator",
         defaults,
         session(std::nullopt),
         "https://stored.example",
         {"stored-tenant", "stored-project", "stored-user"}},
        {"session with secret wins over the options, whatever the coordinator",
         typed,
         session("s3cret"),
         "http://127.0.0.1:9",
         {"stored-tenant", "stored-project", "stored-user"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const cli::commands::node::NodeCommandScope scope =
            cli::commands::node::node_command_scope_from(c.options, c.session);
        EXPECT_EQ(scope.coordinator, c.coordinator);
        EXPECT_EQ((std::vector<std::string>{scope.tenant, scope.project, scope.user}), c.scope);
        // The stored session is handed through to the scope whenever one exists, secret or not.
        EXPECT_EQ(scope.session.has_value(), c.session.has_value());
    }
}
