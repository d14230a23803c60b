#pragma once
// `node attach|enroll|list|status|revoke`: the worker nodes of a coordinator project. The
// attach plan and the attach itself live in plan and attach beside this file; enroll, revoke,
// list and status share the node command scope of scope.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/node/options.hpp"
#include "cli/frontend/command_table.hpp"
#include "cli/state/context.hpp"
#include "cli/frontend/output.hpp"

namespace brindlemoor::cli::commands::node {

// Asks the coordinator for a node enrollment grant; "requires_coordinator" without one.
frontend::CommandReport node_enroll_report(const NodeEnrollArgs& args, const state::CommandContext& context);
// `command` ("node list" or "node status") becomes the report's command member; `node` is
// only echoed. Without a coordinator: a snapshot of this machine's capabilities.
frontend::CommandReport node_descriptors_report(std::string_view command, const state::CliScopeArgs& scope,
                                                const std::optional<std::string>& node,
                                                const state::CommandContext& context);
// Also the handler of `admin revoke-node`. Without --yes it refuses before reading anything.
frontend::CommandReport node_revoke_report(const NodeRevokeArgs& args, const state::CommandContext& context);

// The group's rows of the command table: `node`.
std::vector<frontend::CommandNode> command_rows();

// The rows and the record of `node revoke`, which `admin revoke-node` shares.
std::vector<frontend::ArgumentDef> revoke_options();
NodeRevokeArgs revoke_args(const frontend::ParsedValues& values);

}  // namespace brindlemoor::cli::commands::node
