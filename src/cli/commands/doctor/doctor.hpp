#pragma once
// `doctor`: the checks of the local machine, the coordinator and the sign-in state.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands/doctor/options.hpp"
#include "cli/frontend/command_table.hpp"
#include "cli/state/context.hpp"
#include "cli/frontend/output.hpp"
#include "core/capability.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::doctor {

// The three shapes "not_configured", "unreachable" and "reachable": one ping on a bare
// session with 0.5 s time-outs. Never fails.
core::Json coordinator_reachability(const std::optional<std::string>& coordinator);

// cargo, git, podman and the three sibling programs: whether each can be started with
// `--version` (the siblings also when they are found beside the running client).
core::Json local_dependencies();

// Whether this machine could attach as a node, from the dependencies and the detected
// capabilities, with what is missing and what to run next.
core::Json node_readiness_summary(const core::Json& dependencies, const core::NodeCapabilities& detected);

// Coordinator from --coordinator, else the project link's. Writes nothing; a returned report
// always ends with status 0, whatever is missing.
frontend::CommandReport doctor_report(const state::CliScopeArgs& scope, const state::CommandContext& context);

// The group's rows of the command table: `doctor`.
std::vector<frontend::CommandNode> command_rows();

}  // namespace brindlemoor::cli::commands::doctor
