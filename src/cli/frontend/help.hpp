#pragma once
// The help pages and usage lines the table gives every command.

#include <string>
#include <vector>

#include "cli/frontend/command_table.hpp"

namespace brindlemoor::cli::frontend {

// The commands from the root down to the one a text is about.
using CommandChain = std::vector<const CommandNode*>;

// "--name" and, for an option that takes a value, " <VALUE_NAME>".
std::string option_label(const ArgumentDef& a);
// "<NAME>", "[NAME]" or, for the trailing arguments, "[-- <NAME>...]".
std::string positional_label(const ArgumentDef& a);

std::string usage_of(const CommandChain& chain);
std::string help_of(const CommandChain& chain);

}  // namespace brindlemoor::cli::frontend
