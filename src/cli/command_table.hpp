#pragma once
// The root of the command table: the program's name, version and about text, and the rows of
// every command group in the order of the help listing. Each group's rows bind its leaves to
// their handlers; nothing here knows a subcommand.

#include "cli/frontend/command_table.hpp"

namespace brindlemoor::cli {

// Built once per process.
const frontend::CommandNode& command_table();

}  // namespace brindlemoor::cli
