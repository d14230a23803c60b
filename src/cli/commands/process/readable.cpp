/*
 * Turns the JSON reports of the process commands into readable lines appended to a Lines buffer.
 * Each public function looks up members of its report, skips any that are absent or of the wrong
 * type, and hands the pieces to shared frontend helpers for list blocks, refusals, restart
 * outcomes and confirmation targets. Two local helpers build a process's detail phrases and the
 * outcome of a cancel request.
 */
#include "cli/commands/process/readable.hpp"

#include <string>
#include <vector>

#include "core/text.hpp"

namespace brindlemoor::cli::commands::process {

using frontend::Lines;

namespace {

// "running, epoch 4", and with `full` its entry and node too.
std::vector<std::string> process_details(const core::Json& process, bool full) {
    // Details keep a fixed order: state, entry (full only), epoch, node (full only), and a missing
    // member is skipped. For example, state "running" and epoch 4 without `full` give {"running",
    // "epoch 4"}.
    std::vector<std::string> details;
    if (const auto* state = core::text_member(process, "state")) details.push_back(*state);
    if (full)
        if (const auto* entry = core::text_member(process, "entry")) details.push_back("entry " + *entry);
    if (auto epoch = core::count_member(process, "epoch")) details.push_back("epoch " + std::to_string(*epoch));
    if (full)
        if (const auto* node = core::text_member(process, "node")) details.push_back("node " + *node);
    return details;
}

void push_cancel_outcome(Lines& lines, const core::Json& summary) {
    const auto accepted = core::flag_member(summary, "accepted");
    // With no `accepted` flag nothing is written at all; a false flag writes only the refusal,
    // never the task list.
    if (!accepted) return;
    if (!*accepted) {
        frontend::push_refusal_error(lines, summary);
        return;
    }
    lines.push_back("cancel requested");
    if (const core::Json* tasks = core::list_member(summary, "cancelled_tasks"))
        frontend::push_list_block(lines, "cancelled tasks", *tasks, [](Lines& items, const core::Json& task) {
            // Entries that are not strings are skipped.
            if (task.is_string()) frontend::push_item(items, task.get<std::string>(), {});
        });
}

}  // namespace

// A list no coordinator gave is no list: it has no block.
void process_list_readable(Lines& lines, const core::Json& report) {
    const core::Json* processes = core::list_member(report, "processes");
    // Both a `processes` list and a text `coordinator` are required; either missing means no
    // block.
    if (!processes || !core::text_member(report, "coordinator")) return;
    frontend::push_list_block(lines, "processes", *processes, [](Lines& items, const core::Json& process) {
        if (!process.is_object()) return;
        const auto* id = core::text_member(process, "process");
        // A non-object entry is skipped, but an object without a text `process` still gets an item
        // with an empty id.
        frontend::push_item(items, id ? *id : std::string(), process_details(process, false));
    });
}

void process_status_readable(Lines& lines, const core::Json& report) {
    if (const core::Json* live = core::member(report, "live_process")) {
        // The state line is written only when the report has a `live_process` member, of whatever
        // type.
        frontend::push_nested_string_field(lines, report, "state", "state");
        if (live->is_object()) {
            const auto* process = core::text_member(*live, "process");
            const auto details = process_details(*live, true);
            std::string text = process ? *process : std::string();
            // For process "p1" with details {"running", "entry main", "epoch 4"} the text becomes
            // "p1 (running, entry main, epoch 4)"; with no id it is just "(running, ...)" with no
            // leading space.
            if (!details.empty()) text += (text.empty() ? "" : " ") + ("(" + core::join(details, ", ") + ")");
            if (!text.empty()) lines.push_back("live process: " + text);
        }
    }
    // Task events are pushed whether or not a live process was shown.
    frontend::push_task_events(lines, core::find_pointer(report, "/events/response/events"));
}

void process_restart_readable(Lines& lines, const core::Json& report) {
    if (const core::Json* restart = core::member(report, "restart_request"); restart && restart->is_object())
        frontend::push_restart_outcome(lines, *restart, core::member(report, "response"));
    frontend::push_confirmation_target(lines, report);
}

void process_cancel_readable(Lines& lines, const core::Json& report) {
    if (const core::Json* cancel = core::member(report, "cancel_request"); cancel && cancel->is_object())
        push_cancel_outcome(lines, *cancel);
    frontend::push_confirmation_target(lines, report);
}

// A refused abort's summary block, then the coordinator's word.
void process_abort_readable(Lines& lines, const core::Json& report) {
    if (const core::Json* abort = core::member(report, "abort_request"); abort && abort->is_object()) {
        frontend::push_added_machine_error_block(lines, report, "/abort_request/machine_error");
        // A missing `accepted` counts as true, so the refusal is written only when the flag is
        // explicitly false.
        if (!core::flag_member(*abort, "accepted").value_or(true)) frontend::push_refusal_error(lines, *abort);
    }
    frontend::push_confirmation_target(lines, report);
}

}  // namespace brindlemoor::cli::commands::process
