#pragma once
// The bundle commands: `inspect` and `bundle inspect` (inspection of a project before anything
// is compiled) and `build` (the project compiled into its bundle directory).

#include <vector>

#include "cli/commands/bundle/options.hpp"
#include "cli/frontend/command_table.hpp"
#include "cli/state/context.hpp"

namespace brindlemoor::cli::commands::bundle {

// Run the chosen command and print its report.
int dispatch_inspect(const BundleInspectArgs& args, const state::CommandContext& context);
int dispatch_build(const BuildArgs& args, const state::CommandContext& context);
int dispatch_bundle(const BundleCommands& command, const state::CommandContext& context);

// The group's rows of the command table: `inspect`, `build` and `bundle`.
std::vector<frontend::CommandNode> command_rows();

}  // namespace brindlemoor::cli::commands::bundle
