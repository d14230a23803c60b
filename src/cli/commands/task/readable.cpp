/*
 * Adds the task commands' lines to the readable text of their reports. A list report adds a
 * nothing-asked line when no events were fetched, then the task events. A restart report adds the
 * outcome when a summary object exists, then the confirmation target.
 */
#include "cli/commands/task/readable.hpp"

namespace brindlemoor::cli::commands::task {

using frontend::Lines;

// Without --coordinator the events are null: nothing was asked.
void task_list_readable(Lines& lines, const core::Json& report) {
    if (const core::Json* events = core::member(report, "events"); events && events->is_null())
        frontend::push_nothing_asked(lines, frontend::kGiveCoordinator);
    frontend::push_task_events(lines, core::find_pointer(report, "/events/response/events"));
}

void task_restart_readable(Lines& lines, const core::Json& report) {
    // A `restart_request` that is absent or not an object adds no outcome, while the confirmation
    // target is pushed in every case.
    if (const core::Json* restart = core::member(report, "restart_request"); restart && restart->is_object())
        frontend::push_restart_outcome(lines, *restart, core::member(report, "response"));
    frontend::push_confirmation_target(lines, report);
}

}  // namespace brindlemoor::cli::commands::task
