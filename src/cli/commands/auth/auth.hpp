#pragma once
// The auth group: `login`, `logout` and `auth status|connect-self-hosted|logout`, their rows of
// the command table and their dispatch. Each command has its own file beside this one.

#include <vector>

#include "cli/commands/auth/options.hpp"
#include "cli/frontend/command_table.hpp"
#include "cli/state/context.hpp"

namespace brindlemoor::cli::commands::auth {

// Run the chosen command and print its report.
int dispatch_login(const LoginArgs& args, const state::CommandContext& context);
int dispatch_logout(const AuthLogoutArgs& args, const state::CommandContext& context);
int dispatch_auth(const AuthCommands& command, const state::CommandContext& context);

// The group's rows of the command table: `login`, `logout` and `auth`.
std::vector<frontend::CommandNode> command_rows();

}  // namespace brindlemoor::cli::commands::auth
