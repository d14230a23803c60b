#pragma once
// The quota picture the client can draw by itself: the fixed limits object used when no
// coordinator supplies limits, the usage counted from the attached nodes and the task events,
// the action that is blocked while no online attached node is visible, and the posture that
// `project status` embeds. All pure; none fails.

#include <optional>

#include "cli/coordinator/task_events.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::coordinator {

// {source "coordinator", configured false, message}: a new object each call.
core::Json quota_limits_value();

// {attached_nodes, online_nodes, observed_task_events, artifact_download_bytes,
// rendezvous_attempts, hosted_wasm_processes} from the summary's `count` and `online` and the
// number of task events.
core::Json quota_current_usage(const core::Json& attached_nodes, const std::optional<TaskEventsEnvelope>& events);

// Null when the usage's `online_nodes` is a whole number above 0, else the BlockedAction with
// its capability machine error.
core::Json quota_next_blocked_action(const core::Json& usage);

// {source "cli_project_status_summary", current_usage, limits, next_blocked_action,
// sensitive_abuse_heuristics_exposed false}.
core::Json project_quota_posture(const core::Json& attached_nodes, const std::optional<TaskEventsEnvelope>& events);

}  // namespace brindlemoor::cli::coordinator
