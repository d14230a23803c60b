#pragma once
// Report fragments drawn from the task event stream: log entries, artifact and task summaries,
// the process state word, task failure reasons with locality advice, and the redacted form of
// fetched task events. Every function is pure: it reads what it is lent, returns a new value and
// never fails.
//
// A fragment copies a member it reads unchanged (a present null stays null); only a missing
// member, or one of the wrong type where text or a whole number is required, takes the default.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/redaction.hpp"

namespace brindlemoor::cli::coordinator {

// The task events of a scope as fetched for a report ({coordinator,
// coordinator_session_requests, response}); absent without a coordinator. The events are the
// array at "/response/events".
using TaskEventsEnvelope = core::Json;
// One element of that array, read member by member (any member may be missing or mistyped).
using TaskEvent = core::Json;

using core::redact_secret_like_text;

// ---- Redaction of embedded task events ----

// The envelope with the `stdout_tail` and `stderr_tail` text of every event redacted, every
// other member as fetched. Every report that embeds task events embeds this form; fragments
// (log entries, task summaries, quota counts) are computed from the envelope as fetched.
std::optional<TaskEventsEnvelope> redact_task_events(std::optional<TaskEventsEnvelope> envelope);
// The same for a bare `list_task_events` reply (its `events` array), where a message quotes one.
core::Json redact_task_events_reply(core::Json reply);
// The `stdout_tail` and `stderr_tail` text of one object (an event, a join result) redacted.
void redact_task_output_tails(core::Json& object);

// ---- Task event fragments ----

// The events at "/response/events", or none when there is no envelope or no array there.
const core::Json* task_event_list(const std::optional<TaskEventsEnvelope>& events);

// One log entry per event (only the events whose `task` is the filter, byte for byte, when a
// filter is given), tails redacted and the redacted tails named.
core::Json log_entries(const std::optional<TaskEventsEnvelope>& events, const std::optional<std::string>& task_filter);

// One entry per event whose `artifact_path` is text.
core::Json artifact_summaries(const std::optional<TaskEventsEnvelope>& events);

// One TaskSummary per event, in event order.
core::Json task_summaries(const std::optional<TaskEventsEnvelope>& events);
// The TaskSummary of one event (which need not be an object).
core::Json task_summary(const TaskEvent& event);

// "no_tasks_observed", "has_failed_tasks", "has_cancelled_tasks", "completed_tasks_observed"
// or "tasks_observed".
std::string_view process_state_from_tasks(const std::optional<TaskEventsEnvelope>& events);


// ---- Task failure reason and locality failure ----

// Text for a cancelled or failed task ("task cancelled"; the redacted standard error tail;
// "task exited with status N"; "task failed"), null otherwise.
core::Json task_failure_reason(const TaskEvent& event);
// A LocalityFailure object when the reason is text naming a locality failure, else null.
core::Json task_locality_failure_from_reason(const core::Json& reason);
// The CliErrorSummary of a failed or cancelled task, else null.
core::Json task_failure_machine_error_from_reason(const TaskEvent& event, const core::Json& reason);
// The four next steps for a locality failure, chosen by what the reason names.
std::vector<std::string> locality_failure_next_actions(std::string_view reason);

}  // namespace brindlemoor::cli::coordinator
