#pragma once
// `project init|status|list|select`: the coordinator project linked to the working directory.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/project/options.hpp"
#include "cli/frontend/command_table.hpp"
#include "cli/state/context.hpp"
#include "cli/state/config.hpp"
#include "cli/frontend/output.hpp"

namespace brindlemoor::cli::commands::project {

// Init, select and list act for the tenant and user of an authenticated stored session, else
// for the options (one equal to its default yields to a stored session's value); their
// coordinator is --coordinator, else that of any stored session, else none.

// Asks the coordinator (when there is one) to create the project, then links the working
// directory to it. An existing link is replaced only with --yes; nothing is sent or written
// before that check. Also run by `admin bootstrap`.
frontend::CommandReport project_init_report(const ProjectInitArgs& args, const state::CommandContext& context);
// The link, the effective scope, the inspection of the working directory and what the
// coordinator knows of the scope: nodes, task events (tails redacted), processes and quota.
// Refuses a stored session of the same coordinator that names another scope than the link.
frontend::CommandReport project_status_report(const state::CliScopeArgs& scope, const state::CommandContext& context);
// The coordinator's projects, or without one the link of the working directory.
frontend::CommandReport project_list_report(const state::CliScopeArgs& scope, const state::CommandContext& context);
// Like init with `select_project`, always replacing the link.
frontend::CommandReport project_select_report(const ProjectSelectArgs& args, const state::CommandContext& context);

// The group's rows of the command table: `project`.
std::vector<frontend::CommandNode> command_rows();

}  // namespace brindlemoor::cli::commands::project
