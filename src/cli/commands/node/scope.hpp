#pragma once
// The coordinator and scope that node enroll, revoke, list and status act in.
//
// The coordinator is --coordinator, else the stored session's, with or without a secret.
// A session that holds a secret supplies tenant, project and user outright (whichever
// coordinator was chosen; whether it may authenticate is decided when the request is
// formed); a session without one fills only the options left at their defaults.

#include <filesystem>
#include <optional>
#include <string>

#include "cli/coordinator/client.hpp"
#include "cli/commands/node/options.hpp"
#include "cli/state/context.hpp"
#include "cli/state/config.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::node {

struct NodeCommandScope {
    std::optional<state::StoredCliSession> session;  // as read
    std::optional<std::string> coordinator;          // none: the command's offline form
    std::string tenant;
    std::string project;
    std::string user;
};

NodeCommandScope node_command_scope_from(const state::CliScopeArgs& options,
                                         std::optional<state::StoredCliSession> session);

// Reads the stored session of the working directory first; its read and parse errors fail.
NodeCommandScope node_command_scope(const state::CliScopeArgs& options, const state::CommandContext& context);

// Sends the public form (and its trusted form) to the scope's coordinator over a session of
// its own. Only call with a coordinator.
coordinator::Exchange node_scope_request(const NodeCommandScope& scope, core::Json public_form);

}  // namespace brindlemoor::cli::commands::node
