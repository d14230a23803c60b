#pragma once
// `quota status`: the quota posture of a coordinator project.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/frontend/command_line.hpp"
#include "cli/state/context.hpp"
#include "cli/state/config.hpp"
#include "cli/frontend/output.hpp"

namespace brindlemoor::cli::commands::quota {

frontend::CommandReport quota_status_report(const state::CliScopeArgs& scope,
                                            const state::CommandContext& context);

// Runs the chosen subcommand and prints its report.
int dispatch_quota(const frontend::QuotaCommands& command, const state::CommandContext& context);

}  // namespace brindlemoor::cli::commands::quota
