/*
 * Appends the readable lines of the admin status, bootstrap and suspend-tenant reports. Each
 * member is read only when the report has it, so an absent member adds no line. Status starts with
 * a notice when a self_hosted_local report names no coordinator. Bootstrap lists its steps, then
 * the mode, then whatever the project-init text adds. Suspend-tenant states done or not, then the
 * confirmation target.
 */
#include "cli/commands/admin/readable.hpp"

#include <string>
#include <vector>

#include "cli/commands/project/readable.hpp"
#include "core/text.hpp"

namespace brindlemoor::cli::commands::admin {

using frontend::Lines;

// Without a coordinator nothing was asked; with one, the tenant's state and its processes.
void admin_status_readable(Lines& lines, const core::Json& report) {
    const auto* mode = core::text_member(report, "mode");
    // The notice goes first but does not end the function; the mode and any other members present
    // still follow it.
    if (mode && *mode == "self_hosted_local" && !core::has_member(report, "coordinator"))
        frontend::push_nothing_asked(lines, frontend::kGiveCoordinator);
    frontend::push_nested_string_field(lines, report, "mode", "mode");
    if (auto suspended = core::flag_member(report, "suspended"))
        lines.push_back(std::string("tenant state: ") + (*suspended ? "suspended" : "active"));
    if (const core::Json* active = core::find_pointer(report, "/response/active_processes"))
        if (auto text = frontend::scalar_text(*active)) lines.push_back("active processes: " + *text);
}

// The steps with their command lines, then the link project init wrote.
void admin_bootstrap_readable(Lines& lines, const core::Json& report) {
    if (const core::Json* steps = core::list_member(report, "bootstrap_sequence")) {
        frontend::push_list_block(lines, "bootstrap steps", *steps, [](Lines& items, const core::Json& step) {
            const auto* name = core::text_member(step, "step");
            std::string command =
                frontend::first_text({core::text_member(step, "command")},
                                     core::join(core::text_elements(core::list_member(step, "commands")), "; "));
            // A completed step gets the marker after its command: commands ["a", "b"] give "a; b
            // (done)", and a step with no command text reads just "done".
            if (core::flag_member(step, "completed").value_or(false)) command += command.empty() ? "done" : " (done)";
            frontend::push_item(items, name ? *name : std::string(),
                                command.empty() ? std::vector<std::string>{} : std::vector<std::string>{command});
        });
    }
    frontend::push_nested_string_field(lines, report, "mode", "mode");
    project::project_init_readable(lines, report);
}

void admin_suspend_tenant_readable(Lines& lines, const core::Json& report) {
    // The detail is the reply's /response/message when that is text, else the fixed sentence.
    frontend::push_done_or_not(lines, core::flag_member(report, "suspended"), "suspended", "",
                               frontend::first_text({frontend::text_at(report, "/response/message")},
                                                    "coordinator did not suspend the tenant"));
    frontend::push_confirmation_target(lines, report);
}

}  // namespace brindlemoor::cli::commands::admin
