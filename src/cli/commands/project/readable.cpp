#include "cli/commands/project/readable.hpp"

#include <string>
#include <utility>
#include <vector>

#include "cli/commands/process/readable.hpp"

namespace brindlemoor::cli::commands::project {

using frontend::Lines;

namespace {

// Whether the directory's link now names the project.
void push_project_link_outcome(Lines& lines, const core::Json& report) {
    if (auto written = core::flag_member(report, "project_config_written"))
        lines.push_back(*written ? "project link written" : "project link not written");
}

}  // namespace

void project_init_readable(Lines& lines, const core::Json& report) { push_project_link_outcome(lines, report); }

void project_select_readable(Lines& lines, const core::Json& report) { push_project_link_outcome(lines, report); }

// The coordinator's projects ({id, name, tenant, active_process}) or, without a coordinator,
// the local link ({project, tenant, coordinator}): then nothing was asked.
void project_list_readable(Lines& lines, const core::Json& report) {
    if (const auto* source = core::text_member(report, "source"); source && *source == "local_project_config")
        lines.push_back("no coordinator: nothing was asked, the list is this directory's project link (" +
                        std::string(frontend::kGiveCoordinatorOrSignIn) + ")");
    const core::Json* projects = core::list_member(report, "projects");
    if (!projects) return;
    frontend::push_list_block(lines, "projects", *projects, [](Lines& items, const core::Json& project) {
        if (!project.is_object()) return;
        std::vector<std::string> details;
        if (const auto* name = core::text_member(project, "name")) details.push_back(*name);
        for (const auto& [key, label] : {std::pair{"tenant", "tenant "}, std::pair{"coordinator", "coordinator "},
                                         std::pair{"active_process", "active process "}})
            if (const auto* text = core::text_member(project, key)) details.push_back(label + *text);
        frontend::push_item(
            items, frontend::first_text({core::text_member(project, "id"), core::text_member(project, "project")}, ""),
            details);
    });
}

// The quota posture's blocked action (its usage has the fixed "quota usage:" line), the
// processes as `process list` shows them, then the task events.
void project_status_readable(Lines& lines, const core::Json& report) {
    frontend::push_blocked_action_values(lines, core::find_pointer(report, "/quota_posture/next_blocked_action"));
    process::process_list_readable(lines, report);
    frontend::push_task_events(lines, core::find_pointer(report, "/coordinator_response/response/events"));
}

}  // namespace brindlemoor::cli::commands::project
