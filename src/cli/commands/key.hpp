#pragma once
// `key add|list|revoke`: the agent keys registered with a coordinator.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/frontend/command_line.hpp"
#include "cli/frontend/context.hpp"
#include "cli/state/config.hpp"
#include "cli/frontend/output.hpp"

namespace brindlemoor::cli::commands {

cli::CommandReport key_add_report_with_session(const cli::KeyAddArgs& args,
                                               const std::optional<cli::StoredCliSession>& session);
cli::CommandReport key_list_report_with_session(const cli::CliScopeArgs& scope,
                                                const std::optional<cli::StoredCliSession>& session);
cli::CommandReport key_revoke_report_with_session(const cli::KeyRevokeArgs& args,
                                                  const std::optional<cli::StoredCliSession>& session);

// Runs the chosen subcommand and prints its report, with the stored session read once for the group.
int dispatch_key(const cli::KeyCommands& command, const cli::CommandContext& context);

}  // namespace brindlemoor::cli::commands
