/*
 * Turns the coordinator's reply to an abort, cancel, process restart or task restart request into
 * the summary a command reports. Each public function compares the reply's type with one expected
 * word. On a match it builds the accepted summary from the reply's members, with defaults for
 * missing ones; otherwise it falls back to the shared refusal summary, sometimes with extra fixed
 * flags. Both the refusal and a non-accepted task restart classify their error text into a machine
 * error.
 */
#include "cli/coordinator/request_summaries.hpp"

#include "cli/errors/classification.hpp"
#include "core/text.hpp"

namespace brindlemoor::cli::coordinator {

using core::Json;

namespace {

// The refusal form's common members: status, accepted false, error and its machine error.
Json refusal_summary(const Json& response, std::string_view operation, std::string_view fallback_error,
                     bool requires_confirmation) {
    // The error text is the reply's message when it is text, else the operation's fixed fallback;
    // the machine error is classified from this same text, so a coordinator message decides the
    // category.
    const std::string error = response_error_message(response, fallback_error);
    const std::string* type = core::text_member(response, "type");
    // A reply with no text type reports status "coordinator_response" instead.
    return Json{
        {"status", type ? Json(*type) : Json("coordinator_response")},
        {"operation", operation},
        {"accepted", false},
        {"requires_confirmation", requires_confirmation},
        {"explicit_user_action", true},
        {"error", error},
        {"machine_error", errors::cli_error_summary_for_category(errors::classify_cli_error_message(error), error)},
    };
}

// The comparison is exact and case-sensitive: a missing or non-text type never matches, so such
// replies always take the refusal path.
bool reply_type_is(const Json& response, std::string_view expected) {
    const std::string* type = core::text_member(response, "type");
    return type && *type == expected;
}

}  // namespace

std::string response_error_message(const Json& response, std::string_view fallback) {
    const std::string* message = core::text_member(response, "message");
    return message ? *message : std::string(fallback);
}

Json process_abort_request_summary(const Json& response, bool requires_confirmation) {
    // Any other type, "error" included, is a refusal; it still reports the request as forced and
    // non-cooperative but carries no process_slot_released member.
    if (!reply_type_is(response, "process_aborted")) {
        Json refusal = refusal_summary(response, "abort_virtual_process", "coordinator rejected process abort",
                                       requires_confirmation);
        refusal["forced"] = true;
        refusal["cooperative"] = false;
        return refusal;
    }
    return Json{
        {"accepted", true},     {"operation", "abort_virtual_process"}, {"forced", true},
        {"cooperative", false}, {"process_slot_released", true},
    };
}

Json process_cancel_request_summary(const Json& response, bool requires_confirmation) {
    if (!reply_type_is(response, "process_cancellation_requested")) {
        Json refusal = refusal_summary(response, "cancel_virtual_process", "coordinator rejected process cancel",
                                       requires_confirmation);
        refusal["whole_process_cancel_available"] = true;
        return refusal;
    }
    // The count comes only from a real list, so a missing or non-list cancelled_tasks counts 0,
    // while the member itself is copied as given or defaults to an empty array.
    const Json* cancelled = core::list_member(response, "cancelled_tasks");
    return Json{
        {"status", "process_cancellation_requested"},
        {"operation", "cancel_virtual_process"},
        {"accepted", true},
        {"process", core::member_or(response, "process", nullptr)},
        {"cancelled_task_count", cancelled ? cancelled->size() : 0},
        {"cancelled_tasks", core::member_or(response, "cancelled_tasks", Json::array())},
        {"affected_nodes", core::member_or(response, "affected_nodes", Json::array())},
        {"requires_confirmation", requires_confirmation},
        {"explicit_user_action", true},
        {"website_required", false},
        {"whole_process_cancel_available", true},
        {"node_must_poll_task_control", true},
        {"new_task_launches_blocked", true},
        {"surviving_state_visibility",
         "task and artifact state remains visible after terminal task events are reported"},
    };
}

Json process_restart_request_summary(const Json& response, bool requires_confirmation) {
    // A process restart is accepted only on "process_started"; its refusal adds no members beyond
    // the common ones.
    if (!reply_type_is(response, "process_started"))
        return refusal_summary(response, "restart_virtual_process", "coordinator rejected process restart",
                               requires_confirmation);
    // The reply's epoch member is reported as coordinator_epoch, null when absent.
    return Json{
        {"status", "process_started"},
        {"operation", "restart_virtual_process"},
        {"accepted", true},
        {"process", core::member_or(response, "process", nullptr)},
        {"coordinator_epoch", core::member_or(response, "epoch", nullptr)},
        {"requires_confirmation", requires_confirmation},
        {"explicit_user_action", true},
        {"website_required", false},
        {"single_active_process_boundary", true},
    };
}

Json task_restart_request_summary(const Json& response, bool requires_confirmation) {
    // A reply of another type is a refusal; a reply typed task_restart is still checked below for
    // its own accepted flag.
    if (!reply_type_is(response, "task_restart")) {
        Json refusal = refusal_summary(response, "restart_selected_task", "coordinator rejected task restart",
                                       requires_confirmation);
        refusal["clean_boundary_required"] = true;
        return refusal;
    }
    // Only the boolean true restarts the task: null, 0, "yes" or a list is no acceptance.
    const bool accepted = core::flag_member(response, "accepted").value_or(false);
    // Members the reply lacks take conservative defaults: no clean boundary available, no active
    // task and a whole process restart required; the debug read byte counts default to 0.
    Json summary{
        {"status", "task_restart"},
        {"operation", "restart_selected_task"},
        {"accepted", accepted},
        {"process", core::member_or(response, "process", nullptr)},
        {"task", core::member_or(response, "task", nullptr)},
        {"requires_confirmation", requires_confirmation},
        {"explicit_user_action", true},
        {"clean_boundary_required", true},
        {"clean_boundary_available", core::member_or(response, "clean_boundary_available", false)},
        {"active_task", core::member_or(response, "active_task", false)},
        {"completed_event_observed", core::member_or(response, "completed_event_observed", false)},
        {"requires_whole_process_restart", core::member_or(response, "requires_whole_process_restart", true)},
        {"message", core::member_or(response, "message", nullptr)},
        {"audit_event", core::member_or(response, "audit_event", nullptr)},
        {"charged_debug_read_bytes", core::member_or(response, "charged_debug_read_bytes", 0)},
        {"used_debug_read_bytes", core::member_or(response, "used_debug_read_bytes", 0)},
        {"debug_reads_quota_limited", true},
        {"website_required", false},
    };
    // A task_restart reply that did not restart the task is a refusal too: it carries the
    // refusal's error and exit status beside the reply's own members.
    if (!accepted) {
        // Unlike the refusal form, the machine error here comes from cli_error_summary on the text
        // alone, and status and operation keep their task_restart values; for example, accepted
        // false with no message gives the error "coordinator did not restart the task".
        const std::string error = response_error_message(response, "coordinator did not restart the task");
        summary["error"] = error;
        summary["machine_error"] = errors::cli_error_summary(error);
    }
    return summary;
}

}  // namespace brindlemoor::cli::coordinator
