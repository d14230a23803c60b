/*
 * Builds and sends the requests that attach this machine as a node. execute_node_attach checks its
 * arguments, reuses a known private key or gets one from node_private_key, and derives the public
 * key. It builds the plan, then sends three requests in order on one JSON-line session: the attach
 * or grant exchange, a signed heartbeat and a signed capability report. A signed request carries a
 * node_signature over its payload's digest, with a nonce and the current Unix time. to_report_json
 * flattens the result for output.
 */
#include "cli/commands/node/attach.hpp"

#include <optional>
#include <utility>

#include "cli/coordinator/client.hpp"
#include "cli/commands/node/credential.hpp"
#include "cli/host/clock.hpp"
#include "cli/host/environment.hpp"
#include "core/auth.hpp"
#include "core/digest.hpp"
#include "core/error.hpp"
#include "core/ids.hpp"

namespace brindlemoor::cli::commands::node {

namespace {

// The node_signature block of a payload: the digest is taken before the block is added.
core::Json node_signature(std::string_view private_key, const std::string& node, std::string_view operation,
                          std::string_view nonce_prefix, const core::Json& payload) {
    // The digest covers the payload exactly as passed in. A block added to it later is therefore
    // outside what was signed.
    const core::Digest digest = core::signed_request_payload_digest(payload);
    const core::NodeId node_id = core::NodeId::parse(node);
    // The nonce prefix and operation name tell the two signed requests in this file apart.
    return core::sign_node_request(private_key, node_id, operation, digest, host::command_nonce(nonce_prefix),
                                   host::unix_timestamp_seconds())
        .to_json();
}

}  // namespace

core::Json node_attach_request(const AttachArgs& args, const std::string& node, const std::string& public_key) {
    // A given enrollment grant changes both the request type and, below, adds the grant itself.
    core::Json request{{"type", args.enrollment_grant ? "exchange_node_enrollment_grant" : "attach_node"},
                       {"tenant", args.tenant},
                       {"project", args.project},
                       {"node", node},
                       {"public_key", public_key}};
    if (args.enrollment_grant) request["enrollment_grant"] = *args.enrollment_grant;
    return request;
}

core::Json signed_node_heartbeat(std::string_view private_key, const std::string& node, const std::string& tenant,
                                 const std::string& project) {
    core::Json heartbeat{{"type", "node_heartbeat"}, {"tenant", tenant}, {"project", project}, {"node", node}};
    // The heartbeat is signed before node_signature is added, so the signed digest is that of the
    // four plain members.
    core::Json signature = node_signature(private_key, node, "node_heartbeat", "node-heartbeat", heartbeat);
    heartbeat["node_signature"] = std::move(signature);
    return heartbeat;
}

core::Json signed_node_request_json(std::string_view private_key, const std::string& node, core::Json payload) {
    // Unlike the heartbeat, this payload is not extended. It is wrapped under "request" in a
    // signed_node envelope beside its signature.
    core::Json signature =
        node_signature(private_key, node, "report_node_capabilities", "report_node_capabilities", payload);
    return core::Json{{"type", "signed_node"},
                      {"node", node},
                      {"node_signature", std::move(signature)},
                      {"request", std::move(payload)}};
}

core::Json node_capability_report(const AttachArgs& args, const NodeAttachPlan& plan) {
    // Every cache, snapshot and location list is sent empty. direct_connectivity and online are
    // fixed at true and false.
    return core::Json{{"type", "report_node_capabilities"},
                      {"tenant", args.tenant},
                      {"project", args.project},
                      {"node", plan.node},
                      {"capabilities", plan.capabilities.to_json()},
                      {"cached_environment_digests", core::Json::array()},
                      {"dependency_cache_digests", core::Json::array()},
                      {"source_snapshots", core::Json::array()},
                      {"artifact_locations", core::Json::array()},
                      {"direct_connectivity", true},
                      {"online", false}};
}

NodeAttachReport execute_node_attach(const AttachArgs& args) {
    // The plan-only path goes through attach_plan; this path cannot run without an address.
    if (!args.coordinator) throw core::Error("node attach execution requires --coordinator");
    // Without --node, the id comes from default_node_id.
    const std::string node = args.node ? *args.node : default_node_id();
    const auto key_mismatch = [] {
        return core::Error(std::string("node attach --public-key must match ") + host::kNodePrivateKeyVariable +
                           " or the stored local node credential");
    };

    // Every argument that can be refused is checked before a credential may be stored: the node
    // id, the coordinator's address (not connected to yet) and a given public key, which no key
    // made now could match.
    core::NodeId::parse(node);
    // Checks the address only; the session is opened further down, after the plan.
    coordinator::JsonLineSession::refuse_before_connecting(*args.coordinator);
    const std::optional<std::string> known_key = existing_node_private_key(node);
    if (!known_key && args.public_key) throw key_mismatch();

    // A known key is reused, so repeated attaches of one node id keep the same public key.
    const std::string private_key = known_key ? *known_key : node_private_key(node);
    const std::string public_key = core::node_ed25519_public_key_from_private_key(private_key);
    // With a stored key, a given --public-key must equal the one derived from it.
    if (args.public_key && *args.public_key != public_key) throw key_mismatch();

    // The plan's enrollment fingerprint is that of the key this attach sends.
    AttachArgs plan_args = args;
    // The plan is built with the derived public key, not the typed one, so its fingerprint is that
    // of the key sent.
    plan_args.public_key = public_key;
    NodeAttachReport report;
    report.plan = attach_plan(plan_args);

    // All three requests share this session, so its count of completed requests covers all of
    // them.
    coordinator::JsonLineSession session = coordinator::JsonLineSession::connect(*args.coordinator);
    report.coordinator_response = session.request(node_attach_request(args, node, public_key));
    report.heartbeat_response = session.request(signed_node_heartbeat(private_key, node, args.tenant, args.project));
    // The capability report takes its node and capabilities from the plan, not from args.
    report.capability_response =
        session.request(signed_node_request_json(private_key, node, node_capability_report(args, report.plan)));

    report.node = report.plan.node;
    report.grant_disclosures = report.plan.grant_disclosures;
    report.boundary.coordinator_address = *args.coordinator;
    report.boundary.used_enrollment_exchange = args.enrollment_grant.has_value();
    // Read after the last request, so it counts every request that completed.
    report.boundary.coordinator_session_requests = session.completed_requests();
    return report;
}

// The plan and grant disclosures go through their own to_report_json and to_json. The boundary's
// members are nested under "boundary".
core::Json to_report_json(const NodeAttachReport& report) {
    const NodeAttachBoundaryEvidence& boundary = report.boundary;
    return core::Json{{"command", report.command},
                      {"node", report.node},
                      {"plan", to_report_json(report.plan)},
                      {"grant_disclosures", to_json(report.grant_disclosures)},
                      {"boundary",
                       {{"cli_contacted_coordinator", boundary.cli_contacted_coordinator},
                        {"coordinator_address", boundary.coordinator_address},
                        {"used_enrollment_exchange", boundary.used_enrollment_exchange},
                        {"coordinator_session_requests", boundary.coordinator_session_requests}}},
                      {"coordinator_response", report.coordinator_response},
                      {"heartbeat_response", report.heartbeat_response},
                      {"capability_response", report.capability_response}};
}

}  // namespace brindlemoor::cli::commands::node
