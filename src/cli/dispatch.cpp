#include "cli/dispatch.hpp"

#include <variant>

#include "cli/command_table.hpp"
#include "cli/errors/classification.hpp"
#include "cli/frontend/parser.hpp"
#include "cli/state/context.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace brindlemoor::cli {

int run_cli(const std::vector<std::string>& args) {
    frontend::ParseOutcome outcome = frontend::parse_command_line(command_table(), args);
    if (const auto* exit = std::get_if<frontend::ParseExit>(&outcome)) return frontend::print_parse_exit(*exit);
    // Built once; the working directory, the stored session and the project link are read only
    // when a handler first asks for them.
    const state::CommandContext context;
    return std::get<frontend::ParsedCommand>(outcome).run(context);
}

FailureLine failure_line(const std::exception_ptr& failure) {
    const std::string category = errors::failure_category(failure);
    FailureLine line;
    line.status = errors::stable_exit_code_for_category(category);
    // Messages quote coordinator text and reply bodies: no control character reaches the terminal.
    line.text = "Error (" + category + ", exit " + std::to_string(line.status) +
                "): " + core::terminal_safe_text(core::error_chain_text(failure)) + "\n";
    return line;
}

}  // namespace brindlemoor::cli
