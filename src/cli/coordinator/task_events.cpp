/*
 * Reads the task events under response/events of a list_task_events envelope and derives the
 * fragments that reports embed: redacted log entries, artifact summaries, per-task summaries with
 * failure reason, locality failure and machine error, and an overall process state. An absent
 * envelope, or a missing or non-array events list, is read as no events. redact_task_output_tails
 * rewrites the tails in place; the reply and envelope redactors return the value they were handed,
 * with only those tails changed.
 */
#include "cli/coordinator/task_events.hpp"

#include "cli/errors/classification.hpp"
#include "core/text.hpp"

namespace brindlemoor::cli::coordinator {

using core::Json;

namespace {

// A static empty array lets events_of return a reference in every case without building a list on
// each call.
const Json& empty_list() {
    static const Json list = Json::array();
    return list;
}

const Json& events_of(const std::optional<TaskEventsEnvelope>& events) {
    const Json* list = task_event_list(events);
    return list ? *list : empty_list();
}

// The member when it is text, else the fallback.
Json text_or(const Json& event, std::string_view key, Json fallback) {
    // The fallback covers a missing member and a non-text one alike; for example, a numeric task
    // becomes null.
    const std::string* text = core::text_member(event, key);
    return text ? Json(*text) : std::move(fallback);
}

std::uint64_t count_or_zero(const Json& event, std::string_view key) {
    return core::count_member(event, key).value_or(0);
}

void redact_tail(Json& event, const char* key) {
    // Non-object events and missing or non-text tails are left as they are.
    if (!event.is_object()) return;
    auto found = event.find(key);
    if (found == event.end() || !found->is_string()) return;
    *found = redact_secret_like_text(found->get_ref<const std::string&>()).text;
}

}  // namespace

// ---- Redaction of embedded task events ----

void redact_task_output_tails(Json& object) {
    redact_tail(object, "stdout_tail");
    redact_tail(object, "stderr_tail");
}

Json redact_task_events_reply(Json reply) {
    // Only an object reply with an array events member is touched; any other shape is returned
    // unchanged.
    if (!reply.is_object()) return reply;
    auto events = reply.find("events");
    if (events == reply.end() || !events->is_array()) return reply;
    for (Json& event : *events) redact_task_output_tails(event);
    return reply;
}

std::optional<TaskEventsEnvelope> redact_task_events(std::optional<TaskEventsEnvelope> envelope) {
    // Only the response member is redacted; the envelope's other members stay as given.
    if (!envelope || !envelope->is_object()) return envelope;
    auto response = envelope->find("response");
    if (response != envelope->end()) *response = redact_task_events_reply(std::move(*response));
    return envelope;
}

// ---- Task event fragments ----

const Json* task_event_list(const std::optional<TaskEventsEnvelope>& events) {
    if (!events) return nullptr;
    // An unresolvable pointer and a non-array events member both mean no list, which callers treat
    // as no events.
    const Json* list = core::find_pointer(*events, "/response/events");
    return list && list->is_array() ? list : nullptr;
}

Json log_entries(const std::optional<TaskEventsEnvelope>& events, const std::optional<std::string>& task_filter) {
    Json entries = Json::array();
    for (const Json& event : events_of(events)) {
        // With a filter, events whose task is missing or not text are skipped, and the match is
        // exact.
        if (task_filter) {
            const std::string* task = core::text_member(event, "task");
            if (!task || *task != *task_filter) continue;
        }
        const std::string* stdout_tail = core::text_member(event, "stdout_tail");
        const std::string* stderr_tail = core::text_member(event, "stderr_tail");
        // A missing tail is redacted as empty text, so each entry always has both tails as
        // strings.
        core::RedactedText out = redact_secret_like_text(stdout_tail ? *stdout_tail : std::string_view());
        core::RedactedText err = redact_secret_like_text(stderr_tail ? *stderr_tail : std::string_view());
        Json redacted_fields = Json::array();
        // redacted_fields names only the tails the redaction changed, for example ["stderr_tail"]
        // when only the error output held a secret-like value.
        if (out.changed) redacted_fields.push_back("stdout_tail");
        if (err.changed) redacted_fields.push_back("stderr_tail");
        entries.push_back(Json{
            {"process", text_or(event, "process", nullptr)},
            {"task", text_or(event, "task", nullptr)},
            {"node", text_or(event, "node", nullptr)},
            {"stdout_bytes", count_or_zero(event, "stdout_bytes")},
            {"stderr_bytes", count_or_zero(event, "stderr_bytes")},
            {"stdout_tail", std::move(out.text)},
            {"stderr_tail", std::move(err.text)},
            {"stdout_truncated", core::flag_member(event, "stdout_truncated").value_or(false)},
            {"stderr_truncated", core::flag_member(event, "stderr_truncated").value_or(false)},
            {"capped", true},
            {"secret_like_values_redacted", out.changed || err.changed},
            {"redacted_fields", std::move(redacted_fields)},
        });
    }
    return entries;
}

Json artifact_summaries(const std::optional<TaskEventsEnvelope>& events) {
    Json summaries = Json::array();
    for (const Json& event : events_of(events)) {
        const std::string* path = core::text_member(event, "artifact_path");
        if (!path) continue;
        // The artifact name is the part after the last slash, so "out/bin/app" gives "app"; a path
        // without a slash gives the whole path, and one ending in a slash gives an empty name.
        const std::size_t slash = path->rfind('/');
        const std::string name = slash == std::string::npos ? *path : path->substr(slash + 1);
        const std::string* node = core::text_member(event, "node");
        // The state checks only that artifact_digest is present, whatever its value; the one known
        // location is the producing node when it is text.
        summaries.push_back(Json{
            {"artifact", name},
            {"path", *path},
            {"producer_task", text_or(event, "task", nullptr)},
            {"producer_node", core::text_or_null(node)},
            {"process", text_or(event, "process", nullptr)},
            {"digest", core::member_or(event, "artifact_digest", nullptr)},
            {"size_bytes", core::member_or(event, "artifact_size_bytes", nullptr)},
            {"state", core::has_member(event, "artifact_digest") ? "metadata_flushed" : "metadata_without_digest"},
            {"known_locations", node ? Json::array({*node}) : Json::array()},
            {"durable_storage", false},
        });
    }
    return summaries;
}

Json task_summary(const TaskEvent& event) {
    // placement is read only when present; without it, score is null, reasons is empty and
    // explanation_available is false.
    const Json* placement = core::member(event, "placement");
    // The failure reason is computed once and fed to both the locality failure and the machine
    // error, so they agree on the same text.
    Json failure_reason = task_failure_reason(event);
    Json locality_failure = task_locality_failure_from_reason(failure_reason);
    Json machine_error = task_failure_machine_error_from_reason(event, failure_reason);
    // A missing task or terminal state shows as "unknown", unlike process and node, which become
    // null.
    return Json{
        {"process", text_or(event, "process", nullptr)},
        {"task", text_or(event, "task", "unknown")},
        {"state", text_or(event, "terminal_state", "unknown")},
        {"environment", core::member_or(event, "environment", "unknown_from_task_event")},
        {"environment_digest", core::member_or(event, "environment_digest", nullptr)},
        {"node_placement",
         Json{
             {"node", text_or(event, "node", nullptr)},
             {"source", "coordinator_task_event"},
             {"score", placement ? core::member_or(*placement, "score", nullptr) : Json(nullptr)},
             {"reasons", placement ? core::member_or(*placement, "reasons", Json::array()) : Json::array()},
             {"explanation_available", placement != nullptr},
         }},
        {"failure_reason", std::move(failure_reason)},
        {"locality_failure", std::move(locality_failure)},
        {"machine_error", std::move(machine_error)},
        {"stdout_bytes", count_or_zero(event, "stdout_bytes")},
        {"stderr_bytes", count_or_zero(event, "stderr_bytes")},
    };
}

Json task_summaries(const std::optional<TaskEventsEnvelope>& events) {
    Json summaries = Json::array();
    for (const Json& event : events_of(events)) summaries.push_back(task_summary(event));
    return summaries;
}

std::string_view process_state_from_tasks(const std::optional<TaskEventsEnvelope>& events) {
    const Json& list = events_of(events);
    // An empty or absent list is its own state, so completed_tasks_observed is never reported for
    // zero events.
    if (list.empty()) return "no_tasks_observed";
    bool failed = false, cancelled = false, all_completed = true;
    for (const Json& event : list) {
        const std::string* state = core::text_member(event, "terminal_state");
        failed = failed || (state && *state == "failed");
        cancelled = cancelled || (state && *state == "cancelled");
        all_completed = all_completed && state && *state == "completed";
    }
    // Failed outranks cancelled, which outranks all-completed; an event without a text terminal
    // state leaves tasks_observed unless another event failed or was cancelled.
    if (failed) return "has_failed_tasks";
    if (cancelled) return "has_cancelled_tasks";
    if (all_completed) return "completed_tasks_observed";
    return "tasks_observed";
}


// ---- Task failure reason and locality failure ----

Json task_failure_reason(const TaskEvent& event) {
    const std::string* state = core::text_member(event, "terminal_state");
    // Only failed and cancelled events have a reason; a missing or different terminal state yields
    // null.
    if (!state) return nullptr;
    if (*state == "cancelled") return "task cancelled";
    if (*state != "failed") return nullptr;
    // A failed task's reason prefers its non-empty stderr tail, redacted, then its signed status
    // code, so 137 gives "task exited with status 137", then a fixed text.
    if (const std::string* tail = core::text_member(event, "stderr_tail"); tail && !tail->empty())
        return redact_secret_like_text(*tail).text;
    if (const auto code = core::signed_member(event, "status_code"))
        return "task exited with status " + std::to_string(*code);
    return "task failed";
}

std::vector<std::string> locality_failure_next_actions(std::string_view reason) {
    const std::string lowered = core::ascii_lowercase(std::string(reason));
    // Matching is done on lowercased text, so "Source Snapshot" counts; source snapshot is tested
    // before artifact, so a reason naming both gets the snapshot actions.
    if (core::contains(lowered, "source snapshot"))
        return {"attach or select a node that already has the required source snapshot",
                "rerun source preparation on an attached node", "restore direct node-to-node connectivity and retry",
                "do not rely on coordinator bulk source relay"};
    if (core::contains(lowered, "artifact"))
        return {"attach or select a node that already has the required artifact",
                "explicitly export or download the artifact before retrying",
                "restore direct node-to-node connectivity and retry", "do not rely on coordinator bulk artifact relay"};
    return {"check node direct connectivity and NAT traversal",
            "attach a node with the needed source/artifact locality", "retry after node connectivity is restored",
            "do not rely on coordinator bulk relay"};
}

Json task_locality_failure_from_reason(const Json& reason) {
    if (!reason.is_string()) return nullptr;
    const std::string& text = reason.get_ref<const std::string&>();
    const std::string lowered = core::ascii_lowercase(text);
    // Only reasons the shared classifier marks as locality failures qualify; affected_data then
    // follows the same source snapshot, artifact, direct transfer precedence as the next actions.
    if (!errors::message_mentions_locality_failure(lowered)) return nullptr;
    const char* affected = core::contains(lowered, "source snapshot") ? "source_snapshot"
                           : core::contains(lowered, "artifact")      ? "artifact"
                                                                      : "direct_transfer";
    return Json{
        {"category", errors::cli_category::connectivity},
        {"affected_data", affected},
        {"reason", text},
        {"coordinator_bulk_relay_used", false},
        {"safe_failure", true},
        {"safe_next_actions", locality_failure_next_actions(text)},
    };
}

Json task_failure_machine_error_from_reason(const TaskEvent& event, const Json& reason) {
    const std::string* state = core::text_member(event, "terminal_state");
    if (!state) return nullptr;
    // A cancelled task is always a program error with a fixed message, whatever its reason.
    if (*state == "cancelled")
        return errors::cli_error_summary_for_category(errors::cli_category::program, "task cancelled");
    if (*state != "failed") return nullptr;
    // A failed task's message is its reason text, with program as the default category; a locality
    // mention adds the flag and the same next actions as the locality failure.
    const std::string message = reason.is_string() ? reason.get<std::string>() : "task failed";
    errors::CliErrorSummary summary = errors::cli_error_summary_with_default(message, errors::cli_category::program);
    if (errors::message_mentions_locality_failure(core::ascii_lowercase(message))) {
        summary["locality_failure"] = true;
        summary["next_actions"] = locality_failure_next_actions(message);
    }
    return summary;
}

}  // namespace brindlemoor::cli::coordinator
