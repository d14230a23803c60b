#pragma once
// The node attach plan: what this machine would offer a coordinator as a worker node, how
// each fact was found, which grants over the machine the resulting capabilities hand to a
// coordinator, and the enrollment exchange an enrollment grant would start. Planning
// contacts nothing and stores nothing.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/node/options.hpp"
#include "core/capability.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::node {

struct SourceProviderBackendStatus {
    std::string provider;
    bool detected = true;
    bool available = false;
    std::string reason;
};

struct NodeAttachDetectionEvidence {
    bool auto_detected = true;
    core::Os os;
    std::string arch;
    std::string command_backend;  // "native-command" or "unavailable"
    bool command_backend_available = false;
    std::optional<std::string> container_backend;  // "rootless-podman" when a container backend was detected
    bool container_backend_reported = false;
    bool container_backend_available = false;
    std::vector<SourceProviderBackendStatus> source_provider_backends;  // by provider name
    bool manual_capability_overrides_allowed = true;
    std::vector<std::string> manual_capability_overrides;        // every --cap as given
    core::CapabilitySet recognized_capability_overrides;         // capability order, once each
    std::vector<std::string> unrecognized_capability_overrides;  // as given, duplicates kept
    bool os_arch_capabilities_require_manual_flags = false;
};

struct CapabilityGrantDisclosure {
    core::Capability capability;
    std::string grant;
    std::string description;
    std::string risk;
    bool coordinator_policy_limited = true;
};

struct NodeEnrollmentPlan {
    std::string grant;
    std::string public_key_fingerprint;
    bool exchanges_short_lived_grant_for_long_lived_node_identity = true;
};

struct NodeAttachPlan {
    std::string node;
    std::optional<std::string> coordinator;
    core::NodeCapabilities capabilities;  // detected, with the recognized overrides added
    NodeAttachDetectionEvidence detection;
    std::vector<CapabilityGrantDisclosure> grant_disclosures;
    std::optional<NodeEnrollmentPlan> enrollment;
};

// BRINDLEMOOR_NODE_ID, else HOSTNAME, else COMPUTERNAME (the first set to valid UTF-8, as it
// stands, the empty text included), else "node-local".
std::string default_node_id();

// The capability a --cap value names ("network", "rootless-podman", ...), matched exactly.
std::optional<core::Capability> capability_override(std::string_view value);

// The grants the capabilities imply, sorted by grant text (bytes), then capability order.
std::vector<CapabilityGrantDisclosure> capability_grant_disclosures(const core::CapabilitySet& capabilities);

// The plan from a detection already made; `available` tells whether a program can be started
// (asked for "podman" and "git" only where the plan needs to know). Never fails.
NodeAttachPlan attach_plan_from(const AttachArgs& args, core::NodeCapabilities detected,
                                const std::function<bool(const std::string&)>& available);

// Detects this machine (the podman probe included) and plans. Never fails.
NodeAttachPlan attach_plan(const AttachArgs& args);

core::Json to_json(const CapabilityGrantDisclosure& disclosure);
core::Json to_json(const std::vector<CapabilityGrantDisclosure>& disclosures);
core::Json to_report_json(const NodeAttachPlan& plan);

}  // namespace brindlemoor::cli::commands::node
