#include "cli/commands/run/readable.hpp"

#include "cli/commands/run/refusal_lines.hpp"
#include "cli/coordinator/task_events.hpp"
#include "core/text.hpp"

namespace brindlemoor::cli::commands::run {

namespace {

// The local run report: how the main ended, what ran, where, and what this run started itself.
void push_local_run_lines(frontend::Lines& lines, const core::Json& report) {
    if (!frontend::is_local_run_report(report)) return;
    const core::Json& plan = *core::member(report, "plan");
    const core::Json& boundary = *core::member(report, "boundary");
    const core::Json& node_report = *core::member(report, "node_report");
    const core::Json* run = core::member(node_report, "run");
    if (const core::Json* join = core::find_pointer(node_report, "/join/join"))
        if (auto line = local_main_line(*join)) lines.push_back(std::move(*line));
    frontend::push_nested_string_field(lines, plan, "entry", "entry");
    if (run) frontend::push_nested_string_field(lines, *run, "process", "process");
    const bool started_coordinator =
        core::flag_member(boundary, "cli_process_started_coordinator_process").value_or(false);
    if (const auto* address = core::text_member(boundary, "coordinator_address"))
        lines.push_back("coordinator: " + *address +
                        (started_coordinator ? " (started by this run)" : " (already running, left running)"));
    if (run) frontend::push_nested_string_field(lines, *run, "bundle_digest", "bundle digest");
    if (core::flag_member(boundary, "cli_process_started_node_process").value_or(false))
        if (auto pid = core::count_member(boundary, "spawned_node_process_id"))
            lines.push_back("node pid: " + std::to_string(*pid));
    if (started_coordinator)
        if (auto pid = core::count_member(boundary, "coordinator_process_id"))
            lines.push_back("coordinator pid: " + std::to_string(*pid));
}

}  // namespace

std::optional<std::string> local_main_line(const core::Json& join, const core::Json& reason) {
    const std::string* state = core::text_member(join, "state");
    if (!state) return std::nullopt;
    if (*state == "completed" || *state == "Completed") {
        const auto status = core::signed_member(join, "status_code");
        return "main: completed" + (status && *status != 0 ? " (status " + std::to_string(*status) + ")" : "");
    }
    core::Json said = reason;
    if (!said.is_string()) {
        // The join reply read as the main's task event: its tails and status say why.
        core::Json ended = join;
        ended["terminal_state"] = core::ascii_lowercase(*state);
        said = coordinator::task_failure_reason(ended);
    }
    if (!said.is_string()) return std::nullopt;
    return "main: " + *state + ": " + std::string(core::trim_unicode_space(said.get_ref<const std::string&>()));
}

std::optional<std::string> start_refusal_line(const core::Json& run) {
    const core::Json* start = core::member(run, "run_start");
    const core::Json* summary = start ? core::member(*start, "machine_error") : nullptr;
    if (!summary || !summary->is_object()) return std::nullopt;
    const std::string* message = core::text_member(*start, "message");
    if (!message) message = core::text_member(*summary, "message");
    if (!message) return std::nullopt;
    return "error: " + *message;
}

// A local run: how it ended and what it started. A refused start: the coordinator's word. A run
// refused under --non-interactive without a session: its message; one refused for an active
// process: how to clear it on that coordinator.
void run_readable(frontend::Lines& lines, const core::Json& report) {
    push_local_run_lines(lines, report);
    if (auto refusal = start_refusal_line(report)) lines.push_back(std::move(*refusal));
    frontend::push_refusal_message(lines, report);
    push_refused_run_lines(lines, report);
}

}  // namespace brindlemoor::cli::commands::run
