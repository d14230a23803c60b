#pragma once
// The auth group: `login`, `logout` and `auth status|connect-self-hosted|logout` and their rows
// of the command table, each bound to its handler. Each command has its own file beside this one.

#include <vector>

#include "cli/commands/auth/options.hpp"
#include "cli/frontend/command_table.hpp"
#include "cli/state/context.hpp"

namespace brindlemoor::cli::commands::auth {

// The steps of `login`: the plan, the non-interactive report or the interactive sign-in, whose
// confirmation lines without --json are all it prints. Returns the exit status.
int dispatch_login(const LoginArgs& args, const state::CommandContext& context);

// The group's rows of the command table: `login`, `logout` and `auth`.
std::vector<frontend::CommandNode> command_rows();

}  // namespace brindlemoor::cli::commands::auth
