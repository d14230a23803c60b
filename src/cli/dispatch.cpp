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

namespace {

// The chain as the error line shows it. Messages quote paths, names, coordinator text and reply
// bodies: no control character reaches the terminal, and no line break but those of another
// program's own lines, which go on indented, so that nothing quoted can start a line that
// passes for an error line of its own.
std::string shown_chain(const core::MessageText& chain) {
    const std::string_view text = chain.text();
    std::string out;
    std::size_t at = 0;
    for (const core::MessageText::Span& span : chain.quoted()) {
        if (!span.keeps_lines) continue;
        out += core::terminal_safe_line(text.substr(at, span.begin - at));
        out += core::terminal_safe_block(text.substr(span.begin, span.end - span.begin));
        at = span.end;
    }
    return out + core::terminal_safe_line(text.substr(at));
}

}  // namespace

FailureLine failure_line(const std::exception_ptr& failure) {
    const std::string category = errors::failure_category(failure);
    FailureLine line;
    line.status = errors::stable_exit_code_for_category(category);
    line.text = "Error (" + category + ", exit " + std::to_string(line.status) +
                "): " + shown_chain(core::error_chain_message_text(failure)) + "\n";
    for (const std::string& added : core::error_chain_added_lines(failure))
        line.text += core::terminal_safe_line(added) + "\n";
    return line;
}

}  // namespace brindlemoor::cli
