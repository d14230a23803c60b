#pragma once
// `quota status`: the quota posture of a coordinator project.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/quota/options.hpp"
#include "cli/frontend/command_table.hpp"
#include "cli/state/context.hpp"
#include "cli/state/config.hpp"
#include "cli/frontend/output.hpp"

namespace brindlemoor::cli::commands::quota {

frontend::CommandReport quota_status_report(const state::CliScopeArgs& scope, const state::CommandContext& context);

// The group's rows of the command table: `quota`.
std::vector<frontend::CommandNode> command_rows();

}  // namespace brindlemoor::cli::commands::quota
