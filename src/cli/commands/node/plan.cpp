/*
 * Builds the attach plan for a node: it merges the capabilities detected on this machine with the
 * --caps overrides, picks the node id, prepares an enrollment fingerprint when a grant is given,
 * records how the command, container and source-provider backends were judged, and lists the
 * grants the merged capabilities disclose. attach_plan runs attach_plan_from on the live detection
 * and a real program probe, while attach_plan_from takes both as arguments. The to_json and
 * to_report_json functions turn the finished plan into the report's JSON.
 */
#include "cli/commands/node/plan.hpp"

#include <algorithm>
#include <array>
#include <exception>

#include "cli/host/environment.hpp"
#include "cli/host/programs.hpp"
#include "core/auth.hpp"
#include "core/digest.hpp"

namespace brindlemoor::cli::commands::node {

namespace {

using core::Capability;

// One row for each capability that grants something over the machine; several capabilities can
// share one grant name, as Command and WindowsCommandDev both do.
struct GrantRow {
    Capability capability;
    std::string_view grant;
    std::string_view description;
    std::string_view risk;
};

// Containers, RootlessPodman, VfsArtifacts and QuicDirect grant nothing over the machine
// beyond what the rows below already disclose.
constexpr std::array<GrantRow, 9> kGrantRows{{
    {Capability::Command, "native_command_execution", "placed tasks may run native commands on this node",
     "local process execution under the node account"},
    {Capability::WindowsCommandDev, "native_command_execution",
     "placed tasks may run Windows developer commands on this node", "local process execution under the node account"},
    {Capability::SourceFilesystem, "source_access",
     "placed tasks may read the local project/source checkout exposed by this node", "broad local source visibility"},
    {Capability::SourceGit, "source_access", "placed tasks may use Git-backed source access exposed by this node",
     "source-provider visibility"},
    {Capability::Network, "network_access", "placed tasks may use outbound network access from this node",
     "network egress from the node environment"},
    {Capability::HostFilesystem, "host_filesystem_access", "placed tasks may access configured host filesystem mounts",
     "host file visibility outside the project checkout"},
    {Capability::Secrets, "secret_access", "placed tasks may receive configured secret material",
     "secret exposure to authorized task code"},
    {Capability::InboundPorts, "inbound_ports", "placed tasks may expose inbound ports from this node",
     "network service exposure from the node environment"},
    {Capability::ArbitrarySyscalls, "arbitrary_syscalls", "placed tasks may use broader host syscall surface",
     "reduced host isolation"},
}};

// The public key whose fingerprint an enrollment plan shows: the given one as it stands, else
// that of a throwaway key, which is never kept. A failing random source or derivation only
// changes the fingerprint, so the plan still stands.
std::string enrollment_public_key(const AttachArgs& args, const std::string& node) {
    // A given key is used as it stands and is not checked.
    if (args.public_key) return *args.public_key;
    std::string private_key;
    try {
        private_key = core::generate_ed25519_private_key();
    } catch (const std::exception&) {
        // If the derivation below refuses this text, the fingerprint rests on node + "-public-key"
        // instead.
        private_key = "unavailable-random-node-plan-key:" + node;
    }
    try {
        return core::node_ed25519_public_key_from_private_key(private_key);
    } catch (const std::exception&) {
        return node + "-public-key";
    }
}

// git counts as available only when the probe finds the program, and filesystem only when the
// merged set holds SourceFilesystem; any other provider counts as available. The reason text
// follows from that single flag.
SourceProviderBackendStatus provider_status(const std::string& provider, const core::CapabilitySet& capabilities,
                                            const std::function<bool(const std::string&)>& available) {
    SourceProviderBackendStatus status;
    status.provider = provider;
    if (provider == "git") {
        status.available = available("git");
    } else if (provider == "filesystem") {
        status.available = capabilities.count(Capability::SourceFilesystem) != 0;
    } else {
        status.available = true;
    }
    status.reason = status.available ? "detected by local node capability probe"
                                     : "source provider " + provider + " was detected but its local helper is missing";
    return status;
}

// The detected flag is passed through as set; provider_status does not touch it.
core::Json to_json(const SourceProviderBackendStatus& status) {
    return core::Json{{"provider", status.provider},
                      {"detected", status.detected},
                      {"available", status.available},
                      {"reason", status.reason}};
}

// container_backend becomes null when no container backend was reported.
core::Json to_json(const NodeAttachDetectionEvidence& d) {
    core::Json providers = core::Json::array();
    for (const auto& status : d.source_provider_backends) providers.push_back(to_json(status));
    return core::Json{
        {"auto_detected", d.auto_detected},
        {"os", d.os.to_json()},
        {"arch", d.arch},
        {"command_backend", d.command_backend},
        {"command_backend_available", d.command_backend_available},
        {"container_backend", core::text_or_null(d.container_backend)},
        {"container_backend_reported", d.container_backend_reported},
        {"container_backend_available", d.container_backend_available},
        {"source_provider_backends", std::move(providers)},
        {"manual_capability_overrides_allowed", d.manual_capability_overrides_allowed},
        {"manual_capability_overrides", d.manual_capability_overrides},
        {"recognized_capability_overrides", core::capabilities_to_json(d.recognized_capability_overrides)},
        {"unrecognized_capability_overrides", d.unrecognized_capability_overrides},
        {"os_arch_capabilities_require_manual_flags", d.os_arch_capabilities_require_manual_flags}};
}

}  // namespace

// The first of the three variables that yields a value wins, in the order shown; "node-local" is
// used only when none does.
std::string default_node_id() {
    for (const char* name : {host::kNodeIdVariable, host::kHostNameVariable, host::kComputerNameVariable})
        if (auto value = host::unicode_environment_variable(name)) return *value;
    return "node-local";
}

// A linear match against each capability's option name; an unknown name gives nullopt, which
// attach_plan_from records as unrecognized instead of failing.
std::optional<core::Capability> capability_override(std::string_view value) {
    for (const auto capability : core::kAllCapabilities)
        if (core::capability_option_name(capability) == value) return capability;
    return std::nullopt;
}

// Rows are kept in table order when their capability is present, then sorted by grant name and
// then by capability. For example, {SourceGit, Command} gives native_command_execution before
// source_access. Every disclosure is marked coordinator_policy_limited = true.
std::vector<CapabilityGrantDisclosure> capability_grant_disclosures(const core::CapabilitySet& capabilities) {
    std::vector<CapabilityGrantDisclosure> out;
    for (const auto& row : kGrantRows) {
        if (capabilities.count(row.capability) == 0) continue;
        out.push_back(
            {row.capability, std::string(row.grant), std::string(row.description), std::string(row.risk), true});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const CapabilityGrantDisclosure& a, const CapabilityGrantDisclosure& b) {
                         if (a.grant != b.grant) return a.grant < b.grant;
                         return a.capability < b.capability;
                     });
    return out;
}

NodeAttachPlan attach_plan_from(const AttachArgs& args, core::NodeCapabilities detected,
                                const std::function<bool(const std::string&)>& available) {
    NodeAttachPlan plan;
    NodeAttachDetectionEvidence& evidence = plan.detection;

    // The overrides are kept as typed, duplicates and unknown names included, while the set insert
    // below ignores a repeat.
    evidence.manual_capability_overrides = args.caps;
    for (const auto& value : args.caps) {
        if (auto capability = capability_override(value)) {
            detected.capabilities.insert(*capability);
            evidence.recognized_capability_overrides.insert(*capability);
        } else {
            evidence.unrecognized_capability_overrides.push_back(value);
        }
    }
    // merged refers into detected, so every use of it must come before the move of detected into
    // plan.capabilities at the end.
    const core::CapabilitySet& merged = detected.capabilities;

    plan.node = args.node ? *args.node : default_node_id();

    // A fingerprint exists only with a grant: the SHA-256 of the public key text, beside the grant
    // as given.
    if (args.enrollment_grant) {
        const std::string public_key = enrollment_public_key(args, plan.node);
        plan.enrollment = NodeEnrollmentPlan{*args.enrollment_grant, core::Digest::sha256(public_key).text(), true};
    }

    evidence.os = detected.os;
    evidence.arch = detected.arch;
    // This is judged on the merged set, so a --caps override of the command capability makes the
    // backend count as available.
    evidence.command_backend_available = merged.count(Capability::Command) != 0;
    evidence.command_backend = evidence.command_backend_available ? "native-command" : "unavailable";
    // Reported comes only from the detected environment backends, never from --caps, while
    // available below also needs RootlessPodman and a podman program.
    evidence.container_backend_reported = detected.environment_backends.count(core::EnvironmentBackend::Container) != 0;
    if (evidence.container_backend_reported) evidence.container_backend = "rootless-podman";
    // podman is asked only when both the backend and the capability make it matter.
    evidence.container_backend_available =
        evidence.container_backend_reported && merged.count(Capability::RootlessPodman) != 0 && available("podman");
    for (const auto& provider : detected.source_providers)
        evidence.source_provider_backends.push_back(provider_status(provider, merged, available));

    // The disclosures are taken from the merged set, so an override also adds its grant rows.
    plan.grant_disclosures = capability_grant_disclosures(merged);
    plan.coordinator = args.coordinator;
    plan.capabilities = std::move(detected);
    return plan;
}

// Uses the detection of the running machine, with availability probed by the host program lookup.
NodeAttachPlan attach_plan(const AttachArgs& args) {
    return attach_plan_from(args, core::NodeCapabilities::detect_current(),
                            [](const std::string& program) { return host::command_available(program); });
}

core::Json to_json(const CapabilityGrantDisclosure& disclosure) {
    return core::Json{{"capability", std::string(core::capability_name(disclosure.capability))},
                      {"grant", disclosure.grant},
                      {"description", disclosure.description},
                      {"risk", disclosure.risk},
                      {"coordinator_policy_limited", disclosure.coordinator_policy_limited}};
}

core::Json to_json(const std::vector<CapabilityGrantDisclosure>& disclosures) {
    core::Json out = core::Json::array();
    for (const auto& disclosure : disclosures) out.push_back(to_json(disclosure));
    return out;
}

// enrollment stays null when the plan has no grant.
core::Json to_report_json(const NodeAttachPlan& plan) {
    core::Json enrollment = nullptr;
    if (plan.enrollment) {
        enrollment = core::Json{{"grant", plan.enrollment->grant},
                                {"public_key_fingerprint", plan.enrollment->public_key_fingerprint},
                                {"exchanges_short_lived_grant_for_long_lived_node_identity",
                                 plan.enrollment->exchanges_short_lived_grant_for_long_lived_node_identity}};
    }
    return core::Json{{"node", plan.node},
                      {"coordinator", core::text_or_null(plan.coordinator)},
                      {"capabilities", plan.capabilities.to_json()},
                      {"detection", to_json(plan.detection)},
                      {"grant_disclosures", to_json(plan.grant_disclosures)},
                      {"enrollment", std::move(enrollment)}};
}

}  // namespace brindlemoor::cli::commands::node
