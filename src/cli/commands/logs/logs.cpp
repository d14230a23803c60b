/*
 * Builds the `logs` report. Missing scope values are filled from the session, the coordinator's
 * task events are fetched for the chosen process, and the log entries of the optional task are
 * taken from them. Fixed markers for capping and redaction are added. command_rows registers
 * `logs` with optional --process and --task.
 */
#include "cli/commands/logs/logs.hpp"

#include "cli/commands/logs/readable.hpp"
#include "cli/coordinator/client.hpp"
#include "cli/coordinator/task_events.hpp"
#include "cli/state/process_scope.hpp"

namespace brindlemoor::cli::commands::logs {

using core::Json;

frontend::CommandReport logs_report_with_session(const LogsArgs& args,
                                                 const std::optional<state::StoredCliSession>& session) {
    // args is const, so the session's values go into a local copy. The report's process and task
    // still come from args as typed.
    state::CliScopeArgs scope = args.scope;
    state::hydrate_process_scope(scope, session);
    // The coordinator passed here is the one left after hydration, so it may come from the
    // session.
    coordinator::ReportTaskEvents events =
        coordinator::task_events_for_report(scope.coordinator, scope, args.process, session);
    // The entries read the tails as fetched, so that they can tell what was redacted.
    Json entries = coordinator::log_entries(events.fetched, args.task);
    // logs_are_capped and secret_redaction_policy are fixed values, not read from the reply.
    // "events" holds the shown form, while the entries came from the fetched form.
    return Json{{"command", "logs"},
                {"process", core::text_or_null(args.process)},
                {"task", core::text_or_null(args.task)},
                {"log_entries", std::move(entries)},
                {"logs_are_capped", true},
                {"secret_redaction_policy", "configured-redaction-boundary"},
                {"events", std::move(events.shown)}};
}

// ---- the group's rows of the command table ----------------------------------------------

using namespace frontend::rows;

std::vector<frontend::CommandNode> command_rows() {
    return {frontend::CommandNode{
        .name = "logs",
        .args = frontend::scoped({ArgumentDef{.field = "process", .long_name = "process", .kind = K::OptionalText},
                                  ArgumentDef{.field = "task", .long_name = "task", .kind = K::OptionalText}}),
        .action = frontend::leaf_action(
            logs_report_with_session,
            [](const ParsedValues& v) {
                // Both options are optional texts; an absent one stays nullopt and appears as null
                // in the report.
                return LogsArgs{
                    .scope = v.scope(), .process = v.optional_text("process"), .task = v.optional_text("task")};
            },
            logs_readable),
    }};
}

}  // namespace brindlemoor::cli::commands::logs
