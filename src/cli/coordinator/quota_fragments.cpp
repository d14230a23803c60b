/*
 * Builds the quota posture that project status embeds from client-side data alone.
 * quota_current_usage counts nodes and task events, quota_next_blocked_action derives the blocked
 * action from that usage, and project_quota_posture joins both with the fixed limits object. Every
 * call returns fresh values and reads no shared state.
 */
#include "cli/coordinator/quota_fragments.hpp"

#include "cli/errors/classification.hpp"

namespace brindlemoor::cli::coordinator {

using core::Json;

namespace {
constexpr std::string_view kNoOnlineNodeMessage =
    "no online attached node is visible for work that requires a user node";
}  // namespace

Json quota_limits_value() {
    return Json{
        {"source", "coordinator"},
        {"configured", false},
        {"message", "connect to the selected coordinator to read its scoped quota configuration"},
    };
}

Json quota_current_usage(const Json& attached_nodes, const std::optional<TaskEventsEnvelope>& events) {
    const Json* list = task_event_list(events);
    // A missing or non-count member counts as 0; the three transfer and hosting counters are
    // always 0, since nothing here observes them.
    return Json{
        {"attached_nodes", core::count_member(attached_nodes, "count").value_or(0)},
        {"online_nodes", core::count_member(attached_nodes, "online").value_or(0)},
        {"observed_task_events", list ? list->size() : 0},
        {"artifact_download_bytes", 0},
        {"rendezvous_attempts", 0},
        {"hosted_wasm_processes", 0},
    };
}

Json quota_next_blocked_action(const Json& usage) {
    // This reads the usage built by quota_current_usage, so online_nodes 2 yields null, while 0 or
    // a missing member yields the capability blocked action.
    if (core::count_member(usage, "online_nodes").value_or(0) > 0) return nullptr;
    return Json{
        {"action", "node_work_requires_online_attached_node"},
        {"category", errors::cli_category::capability},
        {"quota_related", false},
        {"message", kNoOnlineNodeMessage},
        {"machine_error",
         errors::cli_error_summary_for_category(errors::cli_category::capability, kNoOnlineNodeMessage)},
    };
}

Json project_quota_posture(const Json& attached_nodes, const std::optional<TaskEventsEnvelope>& events) {
    Json usage = quota_current_usage(attached_nodes, events);
    Json blocked = quota_next_blocked_action(usage);
    return Json{
        {"source", "cli_project_status_summary"},
        {"current_usage", std::move(usage)},
        {"limits", quota_limits_value()},
        {"next_blocked_action", std::move(blocked)},
        {"sensitive_abuse_heuristics_exposed", false},
    };
}

}  // namespace brindlemoor::cli::coordinator
