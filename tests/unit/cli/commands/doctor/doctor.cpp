// Doctor's pieces that a real machine cannot be made to show on demand: readiness rows for
// any detection, and a ping that must give up quickly or never leave the machine.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "cli/commands/doctor/doctor.hpp"
#include "control/control.hpp"
#include "core/capability.hpp"
#include "core/json.hpp"
#include "scripted_coordinator.hpp"

using namespace brindlemoor;
using core::Json;
using scripted::Action;
using scripted::ScriptedCoordinator;

namespace {

// Cargo is always present and the coordinator and debug-dap binaries always absent; only git,
// podman and the node binary vary.
Json deps(bool git, bool podman, bool node) {
    return Json{{"cargo", true},
                {"git", git},
                {"podman", podman},
                {"brindlemoor-node", node},
                {"brindlemoor-coordinator", false},
                {"brindlemoor-debug-dap", false}};
}

// An x86_64 node with only the command capability, so no artifact capability is ever detected. The
// container backend is optional, and the source providers are as given.
core::NodeCapabilities detected(bool container, std::set<std::string> providers) {
    core::NodeCapabilities caps;
    caps.arch = "x86_64";
    caps.capabilities = {core::Capability::Command};
    if (container) caps.environment_backends.insert(core::EnvironmentBackend::Container);
    caps.source_providers = std::move(providers);
    return caps;
}

}  // namespace

TEST(DoctorReadiness, MissingListFollowsWhatIsDetected) {
    struct Case {
        std::string name;
        Json dependencies;
        core::NodeCapabilities caps;
        Json missing;
    };
    // A missing podman counts only when the container backend is detected. A missing git counts
    // only when git is a detected provider. A missing node binary always counts. The list keeps
    // the order podman, git, brindlemoor-node.
    const std::vector<Case> cases = {
        {"container backend without podman", deps(true, false, true), detected(true, {"filesystem", "git"}),
         Json::array({"podman"})},
        {"no container backend, no podman", deps(true, false, true), detected(false, {"filesystem", "git"}),
         Json::array()},
        {"git not a detected provider", deps(false, true, true), detected(false, {"filesystem"}), Json::array()},
        {"all three missing, in order", deps(false, false, false), detected(true, {"git"}),
         Json::array({"podman", "git", "brindlemoor-node"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json summary = cli::commands::doctor::node_readiness_summary(c.dependencies, c.caps);
        EXPECT_EQ(summary["missing_local_dependencies"], c.missing);
        // The status follows only whether the missing list is empty.
        EXPECT_EQ(summary["status"], c.missing.empty() ? "ready_to_attach" : "local_dependencies_missing");
        EXPECT_EQ(summary["artifact_capability"], false) << "only what detection found";
        EXPECT_EQ(summary["command_execution_capability"], true);
        // Source providers are echoed from detection as they are.
        EXPECT_EQ(summary["source_providers"], Json(c.caps.source_providers));
    }
}

TEST(DoctorReachability, PingGivesUpWithinItsTimeouts) {
    ScriptedCoordinator coordinator;
    // Far past the bound below (the stand-in drops the reply when it stops): the ping's own
    // time-outs end it within about a second and a half.
    coordinator.script("ping", Action::reply({{"type", "pong"}}).after(std::chrono::seconds(30)));
    // The same delayed coordinator is pinged once over each transport.
    for (const std::string& endpoint : {coordinator.tcp_endpoint(), coordinator.http_endpoint()}) {
        SCOPED_TRACE(endpoint);
        const auto start = std::chrono::steady_clock::now();
        const Json shape = cli::commands::doctor::coordinator_reachability(endpoint);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(shape["status"], "unreachable");
        EXPECT_EQ(shape["error"], "coordinator ping failed for " + endpoint);
        // The 10-second bound is far below the reply's 30-second delay, so a ping that waited for
        // the reply would fail here.
        EXPECT_LT(elapsed, std::chrono::seconds(10));
    }
}

TEST(DoctorReachability, PlainHttpToARemoteHostIsRefusedUnsent) {
    // The name resolves to a documentation address; the transport must refuse it before any
    // connection is tried.
    control::ScopedResolver resolver([](const std::string&, const std::string&) {
        control::ResolveResult result;
        control::ResolvedAddress address;
        // The `address` storage is filled as an IPv4 `sockaddr_in`, and the length is set to that
        // struct's size.
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address.address);
        v4->sin_family = AF_INET;
        ::inet_pton(AF_INET, "192.0.2.10", &v4->sin_addr);
        address.length = sizeof(sockaddr_in);
        result.addresses.push_back(address);
        return result;
    });
    const Json shape = cli::commands::doctor::coordinator_reachability(std::string("http://coord.example:8080"));
    // The whole shape is compared, so the refusal must add no member beyond these five.
    EXPECT_EQ(shape, (Json{{"checked", true},
                           {"coordinator", "http://coord.example:8080"},
                           {"error", "failed to connect to coordinator http://coord.example:8080"},
                           {"next_action", "check the coordinator URL, network, and service status"},
                           {"status", "unreachable"}}));
}
