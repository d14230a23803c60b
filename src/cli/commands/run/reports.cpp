/*
 * Builds the JSON pieces of the `run` report. `run_start_summary` turns the coordinator's reply to
 * a start request into one of two shapes: accepted, or refused. The other two functions turn the
 * evidence of what a local run started into the keys that `push_local_run_lines` later reads. In
 * the refused shape, `machine_error` comes from the error classification, and its category and
 * `stable_exit_code` are also copied to the top level.
 */
#include "cli/commands/run/reports.hpp"

#include "cli/errors/classification.hpp"

namespace brindlemoor::cli::commands::run {

// Only a reply whose `type` is exactly "process_started" counts as accepted. A missing or
// different type falls through to the refused shape, and a reply without a message is reported as
// "coordinator rejected run".
core::Json run_start_summary(const core::Json& reply) {
    const std::string* type = core::text_member(reply, "type");
    if (type && *type == "process_started") {
        // A missing actor, epoch or process is written as null rather than left out, so the
        // accepted shape always carries the same keys.
        return core::Json{
            {"accepted", true},
            {"actor", core::member_or(reply, "actor", nullptr)},
            {"coordinator_epoch", core::member_or(reply, "epoch", nullptr)},
            {"next_actions", {"brindlemoor process status", "brindlemoor logs", "brindlemoor process cancel"}},
            {"process", core::member_or(reply, "process", nullptr)},
            {"restart", false},
            {"single_active_process_boundary", true},
            {"status", "started"}};
    }

    const std::string* text = core::text_member(reply, "message");
    const std::string message = text ? *text : "coordinator rejected run";
    // Case-sensitive on purpose: only the coordinator's own wording marks the boundary.
    const bool active = message.find("already has active virtual process") != std::string::npos;
    // The coordinator's own wording overrides the general classifier. For example, "project p
    // already has active virtual process v" gets the active_process category and status
    // "blocked_active_process", which is the value `clear_active_process_line` matches before
    // offering its abort command.
    const errors::CliErrorCategory category = active ? errors::CliErrorCategory(errors::cli_category::active_process)
                                                     : errors::classify_cli_error_message(message);
    core::Json machine_error = errors::cli_error_summary_for_category(category, message);

    // When the category summary lacks a category or an exit code, the fallbacks are "unknown" and
    // 1.
    const std::string* summary_category = core::text_member(machine_error, "category");
    const core::Json* code = core::member(machine_error, "stable_exit_code");
    core::Json next_actions = active
                                  ? core::Json{"brindlemoor process list",         "brindlemoor process status",
                                               "brindlemoor debug attach",         "brindlemoor process restart --yes",
                                               "brindlemoor process cancel --yes", "brindlemoor process abort --yes",
                                               "use another Coordinator Project"}
                                  : core::Json{"brindlemoor doctor", "check coordinator status"};
    return core::Json{{"accepted", false},
                      {"category", active ? "active_process_already_running" : "coordinator"},
                      {"error_category", summary_category ? *summary_category : "unknown"},
                      {"machine_error", machine_error},
                      {"message", message},
                      {"next_actions", std::move(next_actions)},
                      {"restart", false},
                      {"safe_failure", true},
                      {"single_active_process_boundary", true},
                      {"stable_exit_code", code ? *code : core::Json(1)},
                      {"status", active ? "blocked_active_process" : "coordinator_rejected"}};
}

// The key names match what `push_local_run_lines` looks up in `boundary`.
core::Json run_boundary_evidence_json(const RunBoundaryEvidence& boundary) {
    core::Json json{{"cli_process_started_node_process", boundary.cli_process_started_node_process},
                    {"cli_process_started_coordinator_process", boundary.cli_process_started_coordinator_process},
                    {"coordinator_address", boundary.coordinator_address},
                    {"spawned_node_process_id", boundary.spawned_node_process_id},
                    {"node_session_requests", boundary.node_session_requests}};
    // The key is left out for a coordinator given by address, so readers find no pid to print.
    if (boundary.coordinator_process_id) json["coordinator_process_id"] = *boundary.coordinator_process_id;
    return json;
}

core::Json run_execution_report_json(const RunExecutionReport& report) {
    return core::Json{{"plan", run_plan_json(report.plan)},
                      {"boundary", run_boundary_evidence_json(report.boundary)},
                      {"node_report", report.node_report}};
}

}  // namespace brindlemoor::cli::commands::run
