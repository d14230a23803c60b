#pragma once
// `key add|list|revoke`: the agent keys registered with a coordinator.

#include <optional>
#include <string>
#include <vector>

#include "cli/commands/key/options.hpp"
#include "cli/frontend/command_table.hpp"
#include "cli/state/config.hpp"
#include "cli/frontend/output.hpp"

namespace brindlemoor::cli::commands::key {

frontend::CommandReport key_add_report_with_session(const KeyAddArgs& args,
                                                    const std::optional<state::StoredCliSession>& session);
frontend::CommandReport key_list_report_with_session(const state::CliScopeArgs& scope,
                                                     const std::optional<state::StoredCliSession>& session);
frontend::CommandReport key_revoke_report_with_session(const KeyRevokeArgs& args,
                                                       const std::optional<state::StoredCliSession>& session);

// The group's rows of the command table: `key`.
std::vector<frontend::CommandNode> command_rows();

}  // namespace brindlemoor::cli::commands::key
