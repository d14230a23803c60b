#pragma once
// The parse of the arguments against the command table: the chosen leaf with its values, or
// the help, version or usage error the parse ends with instead.

#include <any>
#include <string>
#include <variant>
#include <vector>

#include "cli/frontend/command_table.hpp"
#include "cli/frontend/help.hpp"

namespace brindlemoor::cli::frontend {

// The chosen leaf and the values given for it.
struct ParsedCommand {
    CommandChain chain;  // the root down to the leaf
    ParsedValues values;

    const CommandNode& leaf() const { return *chain.back(); }
    // Runs the leaf's handler with the leaf's record and returns the exit status.
    int run(const state::CommandContext& context) const { return leaf().action.run(values, context); }
    // The record the leaf's row builds from the values.
    std::any record() const { return leaf().action.record(values); }
};

// What the parse ends with when it does not produce a command: help, version or a usage error.
struct ParseExit {
    int status = 0;         // 0 for help and version, 2 for usage errors and bare groups
    bool to_stdout = true;  // else standard error
    std::string text;       // ends with a line feed
};

using ParseOutcome = std::variant<ParsedCommand, ParseExit>;

// Parses the arguments after the program path against the table below `root`.
ParseOutcome parse_command_line(const CommandNode& root, const std::vector<std::string>& args);

// Prints help, version or a usage error where it belongs and returns its exit status. Help or
// version that standard output does not take fails as a report does ("failed printing to
// stdout: ...").
int print_parse_exit(const ParseExit& exit);

}  // namespace brindlemoor::cli::frontend
