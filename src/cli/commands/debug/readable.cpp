/*
 * Turns the authorization part of a `debug attach` report into readable lines and adds the adapter
 * path under the label "adapter".
 */
#include "cli/commands/debug/readable.hpp"

#include <string>

namespace brindlemoor::cli::commands::debug {

// What the coordinator said of the attach and which adapter was found.
void debug_attach_readable(frontend::Lines& lines, const core::Json& report) {
    const core::Json* authorization = core::member(report, "authorization");
    if (authorization && authorization->is_object()) {
        // No line is written when `allowed` is missing or is not a flag. A reason is appended in
        // parentheses, e.g. "authorization: denied (missing authorization response)".
        if (auto allowed = core::flag_member(*authorization, "allowed")) {
            const auto* reason = core::text_member(*authorization, "reason");
            lines.push_back(std::string("authorization: ") + (*allowed ? "allowed" : "denied") +
                            (reason ? " (" + *reason + ")" : std::string()));
        }
    } else if (const auto* authorized = core::text_member(report, "authorized")) {
        lines.push_back("authorization: " + *authorized);
    }
    frontend::push_nested_string_field(lines, report, "dap", "adapter");
}

}  // namespace brindlemoor::cli::commands::debug
