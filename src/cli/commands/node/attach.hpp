#pragma once
// `node attach --coordinator`: registers this machine as a worker node. Three requests in one
// session: the attach (or the enrollment grant exchange), a signed heartbeat and a signed
// capability report. The node authenticates by its own key alone: no stored CLI session or
// project link is read, and --tenant and --project-id are sent as typed.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/node/options.hpp"
#include "cli/commands/node/plan.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::node {

struct NodeAttachBoundaryEvidence {
    bool cli_contacted_coordinator = true;
    std::string coordinator_address;  // --coordinator as given
    bool used_enrollment_exchange = false;
    std::uint64_t coordinator_session_requests = 0;
};

struct NodeAttachReport {
    std::string command = "node attach";
    std::string node;
    NodeAttachPlan plan;
    std::vector<CapabilityGrantDisclosure> grant_disclosures;
    NodeAttachBoundaryEvidence boundary;
    core::Json coordinator_response;
    core::Json heartbeat_response;
    core::Json capability_response;
};

core::Json to_report_json(const NodeAttachReport& report);

// Request 1: "attach_node", or "exchange_node_enrollment_grant" with the grant.
core::Json node_attach_request(const AttachArgs& args, const std::string& node, const std::string& public_key);

// The heartbeat with its node_signature over the digest of {node, project, tenant, type}.
// Fails on an invalid node id (IdError) or a refused key.
core::Json signed_node_heartbeat(std::string_view private_key, const std::string& node, const std::string& tenant,
                                 const std::string& project);

// {type "signed_node", node, node_signature, request}: the payload, unchanged, signed for the
// operation "report_node_capabilities". Fails on an invalid node id or a refused key.
core::Json signed_node_request_json(std::string_view private_key, const std::string& node, core::Json payload);

// The capability report for the plan's capabilities.
core::Json node_capability_report(const AttachArgs& args, const NodeAttachPlan& plan);

// Fails with "node attach execution requires --coordinator" without one.
NodeAttachReport execute_node_attach(const AttachArgs& args);

}  // namespace brindlemoor::cli::commands::node
