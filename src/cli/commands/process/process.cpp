/*
 * Builds the reports of the process subcommands and their rows in the command table. Every report
 * function first applies the process scope rule to its own copy of the scope; list and the three
 * destructive actions then send at most one coordinator request, while status joins the list
 * report with the task events fetched for the process. Restart, cancel and abort share one shape:
 * without --yes a confirmation report naming the resolved target, without a coordinator a
 * requires_coordinator report, and otherwise the answered members plus a per-action summary of the
 * reply. The rows at the end bind each subcommand's options to its record, report function and
 * readable renderer.
 */
#include "cli/commands/process/process.hpp"

#include "cli/commands/process/readable.hpp"
#include "cli/coordinator/client.hpp"
#include "cli/state/context.hpp"
#include "cli/frontend/confirm.hpp"
#include "cli/coordinator/task_events.hpp"
#include "cli/coordinator/request_summaries.hpp"
#include "cli/state/process_scope.hpp"

namespace brindlemoor::cli::commands::process {

frontend::CommandReport process_list_report_with_session(state::CliScopeArgs scope,
                                                         const std::optional<state::StoredCliSession>& session) {
    state::hydrate_process_scope(scope, session);
    if (!scope.coordinator) {
        return frontend::CommandReport{
            {"command", "process list"}, {"status", "requires_coordinator"}, {"processes", core::Json::array()}};
    }
    const std::string& coordinator = *scope.coordinator;
    // Returns the reply and the count of completed session requests; the trusted form is built
    // from the hydrated scope.
    auto [reply, requests] = cli::coordinator::request_in_scope(coordinator, session, {{"type", "list_processes"}},
                                                                cli::coordinator::trusted_scope(scope));
    // A reply without processes is reported with an empty list.
    core::Json processes = core::member_or(reply, "processes", core::Json::array());
    return frontend::CommandReport{{"command", "process list"},
                                   {"status", "ok"},
                                   {"coordinator", coordinator},
                                   {"tenant", scope.tenant},
                                   {"project", scope.project},
                                   {"user", scope.user},
                                   {"processes", std::move(processes)},
                                   {"response", std::move(reply)},
                                   {"coordinator_session_requests", requests}};
}

namespace {

// The first list entry that is an object whose `process` is this id, byte for byte.
const core::Json* live_entry(const frontend::CommandReport& list, const std::string& process) {
    // A report without a processes list, as after a failed lookup, yields no entry.
    const core::Json* processes = core::list_member(list, "processes");
    if (!processes) return nullptr;
    for (const core::Json& entry : *processes) {
        const std::string* id = core::text_member(entry, "process");
        // Entries without a text process member are passed over; when ids repeat, the first match
        // wins.
        if (id && *id == process) return &entry;
    }
    return nullptr;
}

// The destructive members differ only in these words and in their requests and summaries.
struct ProcessAction {
    // Used both as the command member of every report and as the confirmation's command words.
    const char* words;       // "process abort"
    // Named in the confirmation and in the requires_coordinator request summaries.
    const char* operation;   // "abort_virtual_process"
    const char* subcommand;  // the word of the rerun line
};

constexpr ProcessAction kAbort{"process abort", "abort_virtual_process", "abort"};
constexpr ProcessAction kCancel{"process cancel", "cancel_virtual_process", "cancel"};
constexpr ProcessAction kRestart{"process restart", "restart_virtual_process", "restart"};

// The target holds the scope after the process scope rule, so the user confirms what will be
// touched, not what was typed.
frontend::CommandReport confirmation(const ProcessAction& action, const state::CliScopeArgs& scope,
                                     const std::string& process, core::Json extra_target) {
    // A missing coordinator becomes null, so the confirmation still shows that none will be
    // reached.
    core::Json target{{"coordinator", core::text_or_null(scope.coordinator)},
                      {"tenant", scope.tenant},
                      {"project", scope.project},
                      {"process", process}};
    // Extra members are merged last and replace same-named ones; cancel passes node and task this
    // way.
    target.update(extra_target);
    // E.g. abort of vp-7 gives the rerun line "brindlemoor process abort --process vp-7 --yes".
    return frontend::confirmation_required_report(
        action.words, action.operation, std::move(target),
        std::string("brindlemoor process ") + action.subcommand + " --process " + process + " --yes");
}

// The members every answered report of the family has; the caller adds its summary.
frontend::CommandReport answered(const ProcessAction& action, const std::string& coordinator,
                                 const std::string& process, cli::coordinator::Exchange exchange) {
    // No status member is set here; abort adds one only when its request was accepted.
    return frontend::CommandReport{{"command", action.words},
                                   {"coordinator", coordinator},
                                   {"process", process},
                                   {"requires_confirmation", false},
                                   {"response", std::move(exchange.reply)},
                                   {"coordinator_session_requests", exchange.requests}};
}

}  // namespace

frontend::CommandReport process_status_report_with_session(const ProcessStatusArgs& args,
                                                           const std::optional<cli::state::StoredCliSession>& session) {
    // This copy is hydrated for task_events_for_report; the list call below applies the rule to
    // its own copy.
    state::CliScopeArgs scope = args.scope;
    cli::state::hydrate_process_scope(scope, session);
    // Without a coordinator the list is requires_coordinator with no entries, so no live entry is
    // found.
    const frontend::CommandReport list = process_list_report_with_session(scope, session);
    const core::Json* live = live_entry(list, args.process);
    // Asked whether or not the list knows the process: events can outlive its entry.
    coordinator::ReportTaskEvents events =
        coordinator::task_events_for_report(scope.coordinator, scope, args.process, session);

    core::Json current_tasks = coordinator::task_summaries(events.fetched);
    std::string state;
    // The live entry's state text wins; otherwise an ok list gives not_active (also for a live
    // entry with no state text), and any other list status gives unknown_without_coordinator.
    if (const std::string* live_state = live ? core::text_member(*live, "state") : nullptr) {
        state = *live_state;
    } else {
        const std::string* list_status = core::text_member(list, "status");
        state = list_status && *list_status == "ok" ? "not_active" : "unknown_without_coordinator";
    }
    return frontend::CommandReport{
        {"command", "process status"},
        {"process", args.process},
        {"state", std::move(state)},
        {"live_process", live ? *live : core::Json(nullptr)},
        {"started_entrypoint", "unknown_from_task_events"},
        {"current_task_count", current_tasks.size()},
        {"current_tasks", std::move(current_tasks)},
        {"debug_state", {{"frozen", nullptr}, {"status", "unknown_from_cli_task_events"}}},
        {"events", std::move(events.shown)},
    };
}

frontend::CommandReport process_restart_report_with_session(const ProcessRestartArgs& args,
                                                            const std::optional<state::StoredCliSession>& session) {
    state::CliScopeArgs scope = args.scope;
    state::hydrate_process_scope(scope, session);
    // Confirmation is checked before the coordinator, so an unconfirmed run shows the target even
    // when no coordinator is known.
    if (!args.yes) return confirmation(kRestart, scope, args.process, core::Json::object());
    if (!scope.coordinator) {
        return frontend::CommandReport{
            {"command", kRestart.words},
            {"status", "requires_coordinator"},
            {"requires_confirmation", false},
            {"process", args.process},
            {"restart_request",
             {{"status", "requires_coordinator"}, {"operation", kRestart.operation}, {"explicit_user_action", true}}}};
    }
    // The trusted start names no acting user.
    coordinator::Exchange exchange = coordinator::request_in_scope(
        *scope.coordinator, session, {{"type", "start_process"}, {"process", args.process}, {"restart", true}},
        coordinator::trusted_scope(scope, coordinator::ActorMember::None));
    // The summary is taken before answered moves the exchange, whose reply is unusable afterwards.
    core::Json summary = coordinator::process_restart_request_summary(exchange.reply, false);
    frontend::CommandReport report = answered(kRestart, *scope.coordinator, args.process, std::move(exchange));
    report["restart_request"] = std::move(summary);
    return report;
}

frontend::CommandReport process_cancel_report_with_session(const ProcessCancelArgs& args,
                                                           const std::optional<state::StoredCliSession>& session) {
    state::CliScopeArgs scope = args.scope;
    state::hydrate_process_scope(scope, session);
    // --node and --task are echoed only: the request always names the whole process.
    const core::Json echoed{{"node", core::text_or_null(args.node)}, {"task", core::text_or_null(args.task)}};
    // The echoed node and task join the confirmation target as extra members.
    if (!args.yes) return confirmation(kCancel, scope, args.process, echoed);
    if (!scope.coordinator) {
        frontend::CommandReport report{{"command", kCancel.words},
                                       {"status", "requires_coordinator"},
                                       {"requires_confirmation", false},
                                       {"process", args.process},
                                       {"cancel_request",
                                        {{"status", "requires_coordinator"},
                                         {"operation", kCancel.operation},
                                         {"whole_process_cancel_available", true},
                                         {"explicit_user_action", true}}}};
        // Node and task are merged at the top level of every cancel outcome, as null when not
        // given.
        report.update(echoed);
        return report;
    }
    coordinator::Exchange exchange = coordinator::request_in_scope(
        *scope.coordinator, session, {{"type", "cancel_process"}, {"process", args.process}},
        coordinator::trusted_scope(scope));
    // As with restart, the summary is read before the exchange is moved.
    core::Json summary = coordinator::process_cancel_request_summary(exchange.reply, false);
    frontend::CommandReport report = answered(kCancel, *scope.coordinator, args.process, std::move(exchange));
    report["cancel_request"] = std::move(summary);
    // Merged after the answered members, so the top-level node and task always reflect the
    // options.
    report.update(echoed);
    return report;
}

frontend::CommandReport process_abort_report_with_session(const ProcessAbortArgs& args,
                                                          const std::optional<state::StoredCliSession>& session) {
    state::CliScopeArgs scope = args.scope;
    state::hydrate_process_scope(scope, session);
    if (!args.yes) return confirmation(kAbort, scope, args.process, core::Json::object());
    if (!scope.coordinator) {
        return frontend::CommandReport{{"command", kAbort.words},
                                       {"status", "requires_coordinator"},
                                       {"requires_confirmation", false},
                                       {"process", args.process}};
    }
    coordinator::Exchange exchange = coordinator::request_in_scope(
        *scope.coordinator, session, {{"type", "abort_process"}, {"process", args.process}},
        coordinator::trusted_scope(scope));
    core::Json summary = coordinator::process_abort_request_summary(exchange.reply, false);
    // Read before the summary is moved into the report; an absent accepted counts as false.
    const bool accepted = core::flag_member(summary, "accepted").value_or(false);
    frontend::CommandReport report = answered(kAbort, *scope.coordinator, args.process, std::move(exchange));
    report["abort_request"] = std::move(summary);
    // "aborted" only for an abort the coordinator took; a refusal speaks through its summary.
    if (accepted) report["status"] = "aborted";
    return report;
}

// ---- the group's rows of the command table ----------------------------------------------

using namespace frontend::rows;

namespace {

ArgumentDef process_option() {
    // Without --process, the text vp-current is used as the id.
    return ArgumentDef{.field = "process", .long_name = "process", .kind = K::Text, .default_text = "vp-current"};
}

ArgumentDef yes_flag() { return ArgumentDef{.field = "yes", .long_name = "yes"}; }

}  // namespace

std::vector<ArgumentDef> cancel_options() {
    return frontend::scoped({process_option(),
                             ArgumentDef{.field = "node", .long_name = "node", .kind = K::OptionalText},
                             ArgumentDef{.field = "task", .long_name = "task", .kind = K::OptionalText}, yes_flag()});
}

// Node and task stay unset when not given, and so echo as null in every cancel report.
ProcessCancelArgs cancel_args(const ParsedValues& v) {
    return ProcessCancelArgs{.scope = v.scope(),
                             .process = v.text("process"),
                             .node = v.optional_text("node"),
                             .task = v.optional_text("task"),
                             .yes = v.flag("yes")};
}

// One top-level process node with five leaves, each pairing an options list, a parser into the
// matching record and a readable renderer with its report function; list takes only the scope
// options.
std::vector<frontend::CommandNode> command_rows() {
    return {frontend::CommandNode{
        .name = "process",
        .subcommands =
            {
                frontend::CommandNode{
                    .name = "list",
                    .args = frontend::scope_options(),
                    .action = frontend::scope_leaf_action<ProcessListArgs>(process_list_report_with_session,
                                                                           process_list_readable),
                },
                frontend::CommandNode{
                    .name = "status",
                    .args = frontend::scoped({process_option()}),
                    .action = frontend::leaf_action(
                        process_status_report_with_session,
                        [](const ParsedValues& v) {
                            return ProcessStatusArgs{.scope = v.scope(), .process = v.text("process")};
                        },
                        process_status_readable),
                },
                frontend::CommandNode{
                    .name = "restart",
                    .args = frontend::scoped({process_option(), yes_flag()}),
                    .action = frontend::leaf_action(
                        process_restart_report_with_session,
                        [](const ParsedValues& v) {
                            return ProcessRestartArgs{
                                .scope = v.scope(), .process = v.text("process"), .yes = v.flag("yes")};
                        },
                        process_restart_readable),
                },
                frontend::CommandNode{
                    .name = "cancel",
                    .args = cancel_options(),
                    .action =
                        frontend::leaf_action(process_cancel_report_with_session, cancel_args, process_cancel_readable),
                },
                frontend::CommandNode{
                    .name = "abort",
                    .args = frontend::scoped({process_option(), yes_flag()}),
                    .action = frontend::leaf_action(
                        process_abort_report_with_session,
                        [](const ParsedValues& v) {
                            return ProcessAbortArgs{
                                .scope = v.scope(), .process = v.text("process"), .yes = v.flag("yes")};
                        },
                        process_abort_readable),
                },
            },
    }};
}

}  // namespace brindlemoor::cli::commands::process
