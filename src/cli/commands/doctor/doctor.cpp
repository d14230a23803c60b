/*
 * Builds the `doctor` report. The coordinator comes from --coordinator or, failing that, from the
 * project link; it is pinged with short timeouts. Local programs are probed, the node's
 * capabilities are detected, and the sign-in state is read. `node_readiness_summary` combines the
 * probe results with the detected capabilities into a status and next actions. `command_rows`
 * registers `doctor` with the scope options only.
 */
#include "cli/commands/doctor/doctor.hpp"

#include "cli/commands/doctor/readable.hpp"
#include <chrono>
#include <utility>
#include <vector>

#include "cli/state/auth_state.hpp"
#include "cli/state/context.hpp"
#include "cli/host/programs.hpp"
#include "control/control.hpp"
#include "core/capability.hpp"
#include "core/json.hpp"
#include "core/wire.hpp"

namespace brindlemoor::cli::commands::doctor {

namespace {

// Doctor must answer quickly even when the coordinator does not.
constexpr std::chrono::milliseconds kPingTimeout{500};

}  // namespace

// Without a coordinator nothing is tried, and the result is "not_configured" with checked false.
core::Json coordinator_reachability(const std::optional<std::string>& coordinator) {
    if (!coordinator) {
        return core::Json{{"checked", false},
                          {"status", "not_configured"},
                          {"next_action", "run brindlemoor login --browser or pass --coordinator"}};
    }
    // Only the outermost message is shown: the cause may be long and is not for this summary.
    const auto unreachable = [&](const std::string& error) {
        return core::Json{{"checked", true},
                          {"status", "unreachable"},
                          {"coordinator", *coordinator},
                          {"error", error},
                          {"next_action", "check the coordinator URL, network, and service status"}};
    };
    // The session is held in an optional because it can only be built inside the try; both the
    // connect and the request use the 500 ms limit.
    std::optional<control::ControlSession> session;
    try {
        session.emplace(control::ControlSession::connect_with_timeouts(*coordinator, kPingTimeout, kPingTimeout));
    } catch (const std::exception&) {
        // The exception's own text is discarded; only this short message reaches the report.
        return unreachable("failed to connect to coordinator " + *coordinator);
    }
    // A bare ping: no secret, no scope, and any parsed reply (an error reply too) is an answer.
    core::Json reply;
    try {
        // A fixed request id is used, since doctor sends a single request per session.
        reply = session->request(core::coordinator_wire_request("doctor-1", core::Json{{"type", "ping"}}));
    } catch (const std::exception&) {
        return unreachable("coordinator ping failed for " + *coordinator);
    }
    return core::Json{
        {"checked", true}, {"status", "reachable"}, {"coordinator", *coordinator}, {"response", std::move(reply)}};
}

core::Json local_dependencies() {
    core::Json dependencies = core::Json::object();
    // Each entry is a bool telling whether the program can be found on PATH.
    for (const char* program : {"cargo", "git", "podman"}) dependencies[program] = host::command_available(program);
    // The sibling programs also count when they sit beside this client without being on PATH.
    for (const char* program : {"brindlemoor-node", "brindlemoor-coordinator", host::kDapProgram}) {
        // For example, brindlemoor-node missing from PATH but present next to this client counts
        // as true.
        dependencies[program] = host::command_available(program) || host::sibling_binary(program).has_value();
    }
    return dependencies;
}

core::Json node_readiness_summary(const core::Json& dependencies, const core::NodeCapabilities& detected) {
    const auto available = [&](const char* program) {
        // An entry that is missing or is not a bool counts as unavailable.
        return core::flag_member(dependencies, program).value_or(false);
    };
    const bool container_backend = detected.environment_backends.count(core::EnvironmentBackend::Container) > 0;

    // podman is required only when a container backend is detected, git only when a git source
    // provider is detected, and brindlemoor-node always. For example, a container backend with
    // podman absent gives ["podman"] and status "local_dependencies_missing".
    std::vector<std::string> missing;
    if (container_backend && !available("podman")) missing.push_back("podman");
    if (detected.source_providers.count("git") > 0 && !available("git")) missing.push_back("git");
    if (!available("brindlemoor-node")) missing.push_back("brindlemoor-node");

    const auto has = [&](core::Capability capability) { return detected.capabilities.count(capability) > 0; };
    // The attach steps are suggested only once nothing is missing; otherwise the advice is to
    // install the missing programs and rerun.
    const std::vector<std::string> next_actions =
        missing.empty() ? std::vector<std::string>{"brindlemoor node enroll", "brindlemoor node attach",
                                                   "brindlemoor-node --worker"}
                        : std::vector<std::string>{"install missing local dependencies", "rerun brindlemoor doctor"};
    return core::Json{{"status", missing.empty() ? "ready_to_attach" : "local_dependencies_missing"},
                      {"explicit_attach_required", true},
                      {"command_execution_capability", has(core::Capability::Command)},
                      {"wasm_runtime", "wasmtime"},
                      {"wasm_runtime_is_baseline", true},
                      {"artifact_capability", has(core::Capability::VfsArtifacts)},
                      {"source_filesystem_capability", has(core::Capability::SourceFilesystem)},
                      {"container_backend_reported", container_backend},
                      {"podman_binary_available", available("podman")},
                      {"git_binary_available", available("git")},
                      {"node_binary_available", available("brindlemoor-node")},
                      {"missing_local_dependencies", missing},
                      {"source_providers", detected.source_providers},
                      {"next_actions", next_actions}};
}

frontend::CommandReport doctor_report(const state::CliScopeArgs& scope, const state::CommandContext& context) {
    const auto link = context.project_link();
    // --coordinator takes precedence over the linked project's coordinator; with neither, the
    // value is nullopt and reachability reports not_configured.
    const std::optional<std::string> coordinator = scope.coordinator ? scope.coordinator
                                                   : link            ? link->coordinator
                                                                     : std::nullopt;
    core::Json reachability = coordinator_reachability(coordinator);
    core::Json dependencies = local_dependencies();
    const core::NodeCapabilities detected = core::NodeCapabilities::detect_current();
    core::Json summary = node_readiness_summary(dependencies, detected);
    state::AuthState auth = state::auth_state_value(context);

    // node_readiness holds the full detected capabilities as JSON, and node_readiness_summary the
    // view derived from them; project is null when no link exists.
    return frontend::CommandReport{
        {"command", "doctor"},
        {"cwd", core::path_json_text(context.directory())},
        {"coordinator", core::text_or_null(coordinator)},
        {"coordinator_reachability", std::move(reachability)},
        {"auth", std::move(auth)},
        {"project", link ? state::project_config_json(*link) : core::Json(nullptr)},
        {"dependencies", std::move(dependencies)},
        {"node_readiness", detected.to_json()},
        {"node_readiness_summary", std::move(summary)},
        {"next_actions", core::Json::array({"brindlemoor login --browser", "brindlemoor project init",
                                            "brindlemoor node attach", "brindlemoor run"})}};
}

// ---- the group's rows of the command table ----------------------------------------------

using namespace frontend::rows;

// `doctor` has no options of its own beyond the shared scope options; the readable form comes from
// `doctor_readable`.
std::vector<frontend::CommandNode> command_rows() {
    return {frontend::CommandNode{
        .name = "doctor",
        .args = frontend::scope_options(),
        .action = frontend::scope_leaf_action<DoctorArgs>(doctor_report, doctor_readable),
    }};
}

}  // namespace brindlemoor::cli::commands::doctor
