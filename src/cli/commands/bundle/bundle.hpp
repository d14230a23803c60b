#pragma once
// The bundle commands: `inspect` and `bundle inspect` (inspection of a project before anything
// is compiled) and `build` (the project compiled into its bundle directory).

#include <vector>

#include "cli/commands/bundle/options.hpp"
#include "cli/frontend/command_table.hpp"
#include "cli/state/context.hpp"

namespace brindlemoor::cli::commands::bundle {

// The group's rows of the command table: `inspect`, `build` and `bundle`.
std::vector<frontend::CommandNode> command_rows();

}  // namespace brindlemoor::cli::commands::bundle
