// The attach plan from a given detection: overrides, detection evidence, the grant table and
// its order, and the enrollment fingerprint.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/commands/node/plan.hpp"
#include "core/capability.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"

using namespace brindlemoor;
using core::Capability;

namespace {

// A Linux x86_64 detection with command, filesystem-source and VFS-artifact capabilities and the
// filesystem and git providers, but no container support.
core::NodeCapabilities detected_without_containers() {
    core::NodeCapabilities detected;
    detected.os = core::Os::of(core::OsKind::Linux);
    detected.arch = "x86_64";
    detected.capabilities = {Capability::Command, Capability::SourceFilesystem, Capability::VfsArtifacts};
    detected.source_providers = {"filesystem", "git"};
    return detected;
}

// The same detection plus the Containers and RootlessPodman capabilities and the Container
// environment backend, which together make the plan ask about podman.
core::NodeCapabilities detected_with_containers() {
    core::NodeCapabilities detected = detected_without_containers();
    detected.capabilities.insert(Capability::Containers);
    detected.capabilities.insert(Capability::RootlessPodman);
    detected.environment_backends.insert(core::EnvironmentBackend::Container);
    return detected;
}

// Attach arguments for node-a in tenant and project, with the override strings kept as typed.
cli::commands::node::AttachArgs args_with_caps(std::vector<std::string> caps) {
    cli::commands::node::AttachArgs args;
    args.tenant = "tenant";
    args.project = "project";
    args.node = "node-a";
    args.caps = std::move(caps);
    return args;
}

// Programs the plan may ask about, and a log of what it asked.
struct Programs {
    std::set<std::string> installed;
    std::vector<std::string> asked;

    // Each call records the program name before answering from installed, so the order of probes
    // can be checked; the returned function refers to this object and must not outlive it.
    std::function<bool(const std::string&)> probe() {
        return [this](const std::string& program) {
            asked.push_back(program);
            return installed.count(program) != 0;
        };
    }
};

// Renders each disclosure as grant/Capability so ordering can be compared as strings.
std::vector<std::string> grant_order(const std::vector<cli::commands::node::CapabilityGrantDisclosure>& disclosures) {
    std::vector<std::string> out;
    for (const auto& d : disclosures) out.push_back(d.grant + "/" + std::string(core::capability_name(d.capability)));
    return out;
}

// Names in the set's iteration order.
std::vector<std::string> names(const core::CapabilitySet& set) {
    std::vector<std::string> out;
    for (auto c : set) out.emplace_back(core::capability_name(c));
    return out;
}

}  // namespace

TEST(NodeGrantDisclosures, SortedByGrantThenCapabilityOrder) {
    core::CapabilitySet every;
    // Inserts every enumerator value from 0 through QuicDirect.
    for (int c = 0; c <= static_cast<int>(Capability::QuicDirect); ++c) every.insert(static_cast<Capability>(c));
    // Rows sort by grant name first; within native_command_execution and source_access,
    // capabilities keep their capability order.
    EXPECT_EQ(grant_order(cli::commands::node::capability_grant_disclosures(every)),
              (std::vector<std::string>{"arbitrary_syscalls/ArbitrarySyscalls", "host_filesystem_access/HostFilesystem",
                                        "inbound_ports/InboundPorts", "native_command_execution/Command",
                                        "native_command_execution/WindowsCommandDev", "network_access/Network",
                                        "secret_access/Secrets", "source_access/SourceFilesystem",
                                        "source_access/SourceGit"}));

    // A set holding only grant-free capabilities yields an empty table rather than placeholder
    // rows.
    const core::CapabilitySet silent{Capability::Containers, Capability::RootlessPodman, Capability::VfsArtifacts,
                                     Capability::QuicDirect};
    EXPECT_TRUE(cli::commands::node::capability_grant_disclosures(silent).empty())
        << "these capabilities have no grant row";

    // Given out of order, Command still comes first; both share one grant and one risk but have
    // their own descriptions.
    const auto windows =
        cli::commands::node::capability_grant_disclosures({Capability::WindowsCommandDev, Capability::Command});
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].description, "placed tasks may run native commands on this node");
    EXPECT_EQ(windows[1].description, "placed tasks may run Windows developer commands on this node");
    EXPECT_EQ(windows[0].risk, windows[1].risk);
    for (const auto& d : windows) EXPECT_TRUE(d.coordinator_policy_limited);
}

TEST(NodeAttachPlan, OverridesAreMatchedExactlyAndMergedInCapabilityOrder) {
    struct Case {
        std::string name;
        std::vector<std::string> caps;
        std::vector<std::string> recognized;
        std::vector<std::string> unrecognized;
        std::vector<std::string> grants;
    };
    // Lowercase hyphenated names such as network or quic-direct are recognized and capitalized
    // enum names like Network are not; repeats collapse among recognized capabilities, while
    // unrecognized entries are kept as typed.
    const std::vector<Case> cases = {
        {"none", {}, {}, {}, {"native_command_execution/Command", "source_access/SourceFilesystem"}},
        {"duplicates and letter case",
         {"network", "Network", "network"},
         {"Network"},
         {"Network"},
         {"native_command_execution/Command", "network_access/Network", "source_access/SourceFilesystem"}},
        {"given in reverse order, one already detected",
         {"quic-direct", "command"},
         {"Command", "QuicDirect"},
         {},
         {"native_command_execution/Command", "source_access/SourceFilesystem"}},
        {"blanks and capitals are not trimmed or folded",
         {" network", "network ", "NETWORK", ""},
         {},
         {" network", "network ", "NETWORK", ""},
         {"native_command_execution/Command", "source_access/SourceFilesystem"}},
        {"second source grant",
         {"source-git"},
         {"SourceGit"},
         {},
         {"native_command_execution/Command", "source_access/SourceFilesystem", "source_access/SourceGit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Programs programs{{"git"}, {}};
        const cli::commands::node::NodeAttachPlan plan = cli::commands::node::attach_plan_from(
            args_with_caps(c.caps), detected_without_containers(), programs.probe());
        // The raw override list is kept exactly as typed, repeats and blanks included.
        EXPECT_EQ(plan.detection.manual_capability_overrides, c.caps);
        // Recognized overrides come out in capability order, not the order typed: quic-direct,
        // command gives Command then QuicDirect.
        EXPECT_EQ(names(plan.detection.recognized_capability_overrides), c.recognized);
        EXPECT_EQ(plan.detection.unrecognized_capability_overrides, c.unrecognized);
        // Grants come from the merged capabilities: an override already detected or one without a
        // grant row adds no disclosure, while source-git adds a second source_access row.
        EXPECT_EQ(grant_order(plan.grant_disclosures), c.grants);
        // Each recognized override is merged into the planned capabilities exactly once.
        for (auto capability : plan.detection.recognized_capability_overrides)
            EXPECT_EQ(plan.capabilities.capabilities.count(capability), 1u);
    }
}

TEST(NodeAttachPlan, DetectionEvidence) {
    struct Case {
        std::string name;
        core::NodeCapabilities detected;
        std::vector<std::string> caps;
        std::set<std::string> installed;
        std::optional<std::string> container_backend;
        bool container_backend_available;
        std::vector<std::string> asked;
    };
    const std::vector<Case> cases = {
        // podman is asked about only when both the backend and the capability are there.
        {"no container backend, overrides name containers",
         detected_without_containers(),
         {"containers", "rootless-podman"},
         {"podman", "git"},
         std::nullopt,
         false,
         {"git"}},
        {"container backend and podman",
         detected_with_containers(),
         {},
         {"podman", "git"},
         "rootless-podman",
         true,
         {"podman", "git"}},
        {"container backend, podman gone",
         detected_with_containers(),
         {},
         {"git"},
         "rootless-podman",
         false,
         {"podman", "git"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Programs programs{c.installed, {}};
        const auto plan = cli::commands::node::attach_plan_from(args_with_caps(c.caps), c.detected, programs.probe());
        // A container backend is reported only when detection had the Container backend; overrides
        // naming containers do not create one.
        EXPECT_EQ(plan.detection.container_backend, c.container_backend);
        EXPECT_EQ(plan.detection.container_backend_reported, c.container_backend.has_value());
        // Reported and available differ when podman is missing: the backend is still named but
        // marked unavailable.
        EXPECT_EQ(plan.detection.container_backend_available, c.container_backend_available);
        // Probe order: podman, when it is probed at all, before git.
        EXPECT_EQ(programs.asked, c.asked);
        // Detections with Command name the native command backend.
        EXPECT_EQ(plan.detection.command_backend, "native-command");
    }

    // Without Command and SourceFilesystem, and with git missing and a provider of another kind.
    core::NodeCapabilities bare;
    bare.arch = "aarch64";
    bare.source_providers = {"git", "filesystem", "archive"};
    Programs programs{{}, {}};
    const auto plan = cli::commands::node::attach_plan_from(args_with_caps({}), bare, programs.probe());
    EXPECT_EQ(plan.detection.command_backend, "unavailable");
    EXPECT_FALSE(plan.detection.command_backend_available);
    EXPECT_EQ(plan.detection.arch, "aarch64");
    // With no capabilities there is no grant row to disclose.
    EXPECT_TRUE(plan.grant_disclosures.empty());
    const core::Json providers =
        cli::commands::node::to_report_json(plan).at("detection").at("source_provider_backends");
    // Providers come out sorted by name; archive is reported available with the probe's reason,
    // while filesystem and git are detected but marked unavailable for a missing helper.
    EXPECT_EQ(providers, core::parse_json(R"([
      {"available": true, "detected": true, "provider": "archive", "reason": "detected by local node capability probe"},
      {"available": false, "detected": true, "provider": "filesystem",
       "reason": "source provider filesystem was detected but its local helper is missing"},
      {"available": false, "detected": true, "provider": "git",
       "reason": "source provider git was detected but its local helper is missing"}])"));
}

TEST(NodeAttachPlan, EnrollmentFingerprintsTheGivenKeyTextOrAThrowawayKey) {
    Programs programs{{"git"}, {}};
    cli::commands::node::AttachArgs args = args_with_caps({});

    // Non-key text with a trailing space: the plan neither validates nor trims it.
    args.public_key = "not a key at all ";
    EXPECT_FALSE(
        cli::commands::node::attach_plan_from(args, detected_without_containers(), programs.probe()).enrollment)
        << "a public key alone plans no enrollment";

    args.enrollment_grant = " grant as typed ";
    const auto given = cli::commands::node::attach_plan_from(args, detected_without_containers(), programs.probe());
    ASSERT_TRUE(given.enrollment);
    // The grant is kept as typed, spaces included.
    EXPECT_EQ(given.enrollment->grant, " grant as typed ");
    // The fingerprint is the SHA-256 digest text of the public key text exactly as given, even
    // though it is not a key.
    EXPECT_EQ(given.enrollment->public_key_fingerprint, core::Digest::sha256("not a key at all ").text());
    EXPECT_TRUE(given.enrollment->exchanges_short_lived_grant_for_long_lived_node_identity);

    // With no public key each plan makes its own throwaway key, so two plans from identical
    // arguments get different valid fingerprints.
    args.public_key.reset();
    const auto first = cli::commands::node::attach_plan_from(args, detected_without_containers(), programs.probe());
    const auto second = cli::commands::node::attach_plan_from(args, detected_without_containers(), programs.probe());
    ASSERT_TRUE(first.enrollment && second.enrollment);
    EXPECT_TRUE(core::Digest::is_valid_sha256(first.enrollment->public_key_fingerprint));
    EXPECT_NE(first.enrollment->public_key_fingerprint, second.enrollment->public_key_fingerprint);
}

TEST(NodeAttachPlan, ReportForm) {
    Programs programs{{"git"}, {}};
    // A secrets override on the Linux detection adds Secrets to the capabilities and a
    // secret_access disclosure row.
    cli::commands::node::AttachArgs args = args_with_caps({"secrets"});
    args.coordinator = "https://coordinator.example";
    args.enrollment_grant = "g";
    args.public_key = "k";
    const core::Json report = cli::commands::node::to_report_json(
        cli::commands::node::attach_plan_from(args, detected_without_containers(), programs.probe()));
    // Capabilities list in capability order with Secrets between SourceFilesystem and
    // VfsArtifacts; disclosures sort by grant name; the fingerprint is the digest text of the
    // public key text k, as the enrollment test computes it; container fields stay null and false
    // without a container backend.
    const core::Json expected = core::parse_json(R"({
      "node": "node-a",
      "coordinator": "https://coordinator.example",
      "capabilities": {"arch": "x86_64", "capabilities": ["Command", "SourceFilesystem", "Secrets", "VfsArtifacts"],
                       "environment_backends": [], "os": "Linux", "source_providers": ["filesystem", "git"]},
      "detection": {
        "auto_detected": true, "os": "Linux", "arch": "x86_64",
        "command_backend": "native-command", "command_backend_available": true,
        "container_backend": null, "container_backend_reported": false, "container_backend_available": false,
        "source_provider_backends": [
          {"available": true, "detected": true, "provider": "filesystem", "reason": "detected by local node capability probe"},
          {"available": true, "detected": true, "provider": "git", "reason": "detected by local node capability probe"}],
        "manual_capability_overrides_allowed": true,
        "manual_capability_overrides": ["secrets"],
        "recognized_capability_overrides": ["Secrets"],
        "unrecognized_capability_overrides": [],
        "os_arch_capabilities_require_manual_flags": false},
      "grant_disclosures": [
        {"capability": "Command", "coordinator_policy_limited": true, "grant": "native_command_execution",
         "description": "placed tasks may run native commands on this node",
         "risk": "local process execution under the node account"},
        {"capability": "Secrets", "coordinator_policy_limited": true, "grant": "secret_access",
         "description": "placed tasks may receive configured secret material",
         "risk": "secret exposure to authorized task code"},
        {"capability": "SourceFilesystem", "coordinator_policy_limited": true, "grant": "source_access",
         "description": "placed tasks may read the local project/source checkout exposed by this node",
         "risk": "broad local source visibility"}],
      "enrollment": {"grant": "g", "public_key_fingerprint": "sha256:8254c329a92850f6d539dd376f4816ee2764517da5e0235514af433164480d7a",
                     "exchanges_short_lived_grant_for_long_lived_node_identity": true}
    })");
    // On a mismatch the pretty-printed report is shown for comparison.
    EXPECT_EQ(report, expected) << core::to_pretty_json(report);
}
