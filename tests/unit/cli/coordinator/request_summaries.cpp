/*
 * Tests for the functions that turn a coordinator's reply to a process cancel, process restart,
 * process abort or task restart request into a JSON summary. They also test the helper that picks
 * an error message out of a reply. Each summariser takes the reply and a flag that its summary
 * echoes as `requires_confirmation`. The tests cover the accepted forms first, then one table of
 * refusal replies run through all four summarisers, then the rule that only a boolean `accepted`
 * restarts a task. Last, the summaries are wrapped in command reports so the front end's
 * exit-status scan can turn refusals into exit codes.
 */
#include <gtest/gtest.h>

#include "cli/coordinator/request_summaries.hpp"
#include "cli/errors/classification.hpp"
#include "cli/frontend/output.hpp"
#include "core/json.hpp"

using namespace brindlemoor;
using core::Json;

namespace {

// Parses a JSON literal with the project parser, so that replies and expected summaries can be
// written as text.
Json j(const char* text) { return core::parse_json(text); }

// Only a string `message` is returned. A number, or a reply that is an array rather than an
// object, yields the caller's fallback.
TEST(RequestSummaries, ResponseErrorMessage) {
    EXPECT_EQ(cli::coordinator::response_error_message(j(R"({"message": "no such process"})"), "fallback"),
              "no such process");
    // An empty string is still a string, so it comes back as "" and does not trigger the fallback.
    EXPECT_EQ(cli::coordinator::response_error_message(j(R"({"message": ""})"), "fallback"), "");
    EXPECT_EQ(cli::coordinator::response_error_message(j(R"({"message": 42})"), "fallback"), "fallback");
    EXPECT_EQ(cli::coordinator::response_error_message(j(R"(["message"])"), "fallback"), "fallback");
}

// Each reply here carries the summariser's own accepted type word, so each result has `accepted`
// true, except a task restart reply that lacks `accepted: true`.
TEST(RequestSummaries, AcceptedForms) {
    // With only `type` present, the cancel summary fills in a null process, a count of 0 and empty
    // task and node arrays. It adds the fixed capability flags, and `requires_confirmation` is
    // false because false was passed.
    EXPECT_EQ(
        cli::coordinator::process_cancel_request_summary(j(R"({"type": "process_cancellation_requested"})"), false),
        j(R"({
        "status": "process_cancellation_requested", "operation": "cancel_virtual_process", "accepted": true,
        "process": null, "cancelled_task_count": 0, "cancelled_tasks": [], "affected_nodes": [],
        "requires_confirmation": false, "explicit_user_action": true, "website_required": false,
        "whole_process_cancel_available": true, "node_must_poll_task_control": true, "new_task_launches_blocked": true,
        "surviving_state_visibility": "task and artifact state remains visible after terminal task events are reported"})"));
    // Two listed tasks give `cancelled_task_count` 2. `affected_nodes` given as null stays null
    // instead of being replaced by the empty-array default.
    const Json cancel_with = cli::coordinator::process_cancel_request_summary(
        j(R"({"type": "process_cancellation_requested", "process": "vp", "cancelled_tasks": ["t1", "t2"], "affected_nodes": null})"),
        true);
    EXPECT_EQ(cancel_with["cancelled_task_count"], 2);
    EXPECT_EQ(cancel_with["cancelled_tasks"], j(R"(["t1", "t2"])"));
    EXPECT_TRUE(cancel_with["affected_nodes"].is_null());
    // Passing true as the second argument is the only reason `requires_confirmation` is true here.
    EXPECT_EQ(cancel_with["requires_confirmation"], true);
    // A null task list is kept as null, while the count falls back to 0.
    const Json cancel_null = cli::coordinator::process_cancel_request_summary(
        j(R"({"type": "process_cancellation_requested", "cancelled_tasks": null})"), false);
    EXPECT_EQ(cancel_null["cancelled_task_count"], 0);
    EXPECT_TRUE(cancel_null["cancelled_tasks"].is_null());

    // The reply's `epoch` 7 reappears as `coordinator_epoch`, and `process` is copied as "vp".
    EXPECT_EQ(cli::coordinator::process_restart_request_summary(
                  j(R"({"type": "process_started", "process": "vp", "epoch": 7})"), false),
              j(R"({"status": "process_started", "operation": "restart_virtual_process", "accepted": true,
                    "process": "vp", "coordinator_epoch": 7, "requires_confirmation": false,
                    "explicit_user_action": true, "website_required": false, "single_active_process_boundary": true})"));
    // With no `epoch` in the reply, `coordinator_epoch` is null rather than absent.
    EXPECT_TRUE(cli::coordinator::process_restart_request_summary(j(R"({"type": "process_started"})"),
                                                                  false)["coordinator_epoch"]
                    .is_null());

    // The accepted abort reads nothing else from the reply.
    const Json aborted = j(R"({"accepted": true, "operation": "abort_virtual_process", "forced": true,
                               "cooperative": false, "process_slot_released": true})");
    // The accepted abort summary has no `requires_confirmation` member, unlike the other three.
    EXPECT_EQ(cli::coordinator::process_abort_request_summary(j(R"({"type": "process_aborted"})"), false), aborted);
    // A reply with `accepted` false and `forced` 0 still gives the same fixed object once its type
    // is process_aborted. Passing true does not add `requires_confirmation` either.
    EXPECT_EQ(cli::coordinator::process_abort_request_summary(
                  j(R"({"type": "process_aborted", "accepted": false, "forced": 0})"), true),
              aborted);

    // A task_restart reply without `accepted` is a refusal, yet its status stays "task_restart".
    // The error is the fixed text "coordinator did not restart the task", with an unknown-category
    // machine error (exit code 1, not yet applied). All other members take their defaults.
    EXPECT_EQ(cli::coordinator::task_restart_request_summary(j(R"({"type": "task_restart"})"), false), j(R"({
        "status": "task_restart", "operation": "restart_selected_task", "accepted": false, "process": null,
        "task": null, "requires_confirmation": false, "explicit_user_action": true, "clean_boundary_required": true,
        "clean_boundary_available": false, "active_task": false, "completed_event_observed": false,
        "requires_whole_process_restart": true, "message": null, "audit_event": null,
        "charged_debug_read_bytes": 0, "used_debug_read_bytes": 0, "debug_reads_quota_limited": true,
        "website_required": false, "error": "coordinator did not restart the task",
        "machine_error": {"category": "unknown", "stable_exit_code": 1, "process_exit_code_applied": false,
                          "retryable_after_user_action": false, "message": "coordinator did not restart the task",
                          "safe_failure": true,
                          "next_actions": ["brindlemoor doctor", "rerun with --json for machine-readable details"]}})"));
    // When `accepted` is true, the reply's members are copied as given. This includes a
    // non-boolean `active_task` "odd", a null `message` and 4096 charged bytes.
    const Json restart = cli::coordinator::task_restart_request_summary(
        j(R"({"type": "task_restart", "accepted": true, "requires_whole_process_restart": false, "task": "t",
              "message": null, "charged_debug_read_bytes": 4096, "audit_event": {"id": 3}, "active_task": "odd"})"),
        false);
    EXPECT_EQ(restart["accepted"], true);
    EXPECT_EQ(restart["requires_whole_process_restart"], false);
    EXPECT_EQ(restart["task"], "t");
    EXPECT_TRUE(restart["message"].is_null());
    EXPECT_EQ(restart["charged_debug_read_bytes"], 4096);
    EXPECT_EQ(restart["audit_event"], j(R"({"id": 3})"));
    EXPECT_EQ(restart["active_task"], "odd");
}

// Every summariser gets the same six refusal replies with the flag set to true. Each result must
// equal the shared refusal members plus that summariser's extras.
TEST(RequestSummaries, RefusalForms) {
    using Summarise = Json (*)(const Json&, bool);
    // One row per summariser: its function, the type word it accepts, its operation name, its
    // fallback error text and the members only its refusal adds.
    struct Kind {
        Summarise summarise;
        const char* accepted_word;
        const char* operation;
        const char* fallback;
        Json extra;  // members beyond the shared refusal members
    };
    // The process restart refusal adds nothing, which is why its extras are an empty object.
    const Kind kinds[] = {
        {cli::coordinator::process_cancel_request_summary, "process_cancellation_requested", "cancel_virtual_process",
         "coordinator rejected process cancel", j(R"({"whole_process_cancel_available": true})")},
        {cli::coordinator::process_restart_request_summary, "process_started", "restart_virtual_process",
         "coordinator rejected process restart", Json::object()},
        {cli::coordinator::task_restart_request_summary, "task_restart", "restart_selected_task",
         "coordinator rejected task restart", j(R"({"clean_boundary_required": true})")},
        // A refused abort claims no released slot.
        {cli::coordinator::process_abort_request_summary, "process_aborted", "abort_virtual_process",
         "coordinator rejected process abort", j(R"({"forced": true, "cooperative": false})")},
    };
    // A refusal reply together with the status, error text and classification category its summary
    // must carry.
    struct Reply {
        Json reply;
        const char* status;  // nullptr: the accepted word in another case
        const char* error;   // nullptr: the fallback
        // The category passed to cli_error_summary_for_category to build the expected machine
        // error; "tenant suspended" is expected to classify as policy.
        const char* category;
    };
    // The accepted word is upper-cased because type matching is case-sensitive. "PROCESS_STARTED"
    // is therefore a refusal whose status is that word.
    for (const auto& kind : kinds) {
        std::string shouting = kind.accepted_word;
        // The char is cast through unsigned char because std::toupper has undefined behaviour for
        // negative values other than EOF.
        for (auto& c : shouting) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // A missing, non-string or null type gives status "coordinator_response". A string message
        // becomes the error, while a non-string message such as 9 leaves the fallback in place. A
        // null reply is refused like a reply with no members.
        const Reply replies[] = {
            {Json{{"type", shouting}}, shouting.c_str(), nullptr, "unknown"},
            {j(R"({"message": "x"})"), "coordinator_response", "x", "unknown"},
            {j(R"({"type": 5})"), "coordinator_response", nullptr, "unknown"},
            {j(R"({"type": "error", "message": "tenant suspended"})"), "error", "tenant suspended", "policy"},
            {j(R"({"type": "rejected", "message": 9})"), "rejected", nullptr, "unknown"},
            {j("null"), "coordinator_response", nullptr, "unknown"},
        };
        for (const auto& r : replies) {
            // True is passed so that every expected summary has `requires_confirmation` true.
            const Json summary = kind.summarise(r.reply, true);
            const std::string error = r.error ? r.error : kind.fallback;
            // The machine error is built with the classification library itself, so this test
            // checks that the summaries use it rather than checking its wording.
            Json expected{{"status", r.status},
                          {"operation", kind.operation},
                          {"accepted", false},
                          {"requires_confirmation", true},
                          {"explicit_user_action", true},
                          {"error", error},
                          {"machine_error", cli::errors::cli_error_summary_for_category(r.category, error)}};
            // update merges the extras into the shared members, replacing any member with the same
            // key.
            expected.update(kind.extra);
            EXPECT_EQ(summary, expected) << kind.operation << " " << r.reply.dump();
        }
    }
}

// Only the boolean true restarts a task: every other `accepted` gives the summary a reply
// without one gives, `accepted` false with the refusal's error and machine error.
TEST(RequestSummaries, TaskRestartAcceptedOnlyByTrue) {
    // The baseline is a task_restart reply with no `accepted`. It is refused, and its message
    // "busy" becomes the error.
    const Json declined = cli::coordinator::task_restart_request_summary(
        j(R"({"type": "task_restart", "task": "t", "message": "busy"})"), false);
    ASSERT_EQ(declined["accepted"], false);
    ASSERT_EQ(declined["error"], "busy");
    ASSERT_TRUE(declined["machine_error"].is_object());
    // Each of these values gives exactly the baseline refusal. This includes the number 1, the
    // string "true" and an array holding true.
    for (const char* accepted : {"false", "null", "0", "1", "\"yes\"", "\"true\"", "[]", "[true]", "{}"}) {
        const std::string reply =
            std::string(R"({"type": "task_restart", "task": "t", "message": "busy", "accepted": )") + accepted + "}";
        EXPECT_EQ(cli::coordinator::task_restart_request_summary(j(reply.c_str()), false), declined) << accepted;
    }
    // With the boolean true, the refusal members `error` and `machine_error` are absent
    // altogether, not just null.
    const Json restarted = cli::coordinator::task_restart_request_summary(
        j(R"({"type": "task_restart", "task": "t", "message": "busy", "accepted": true})"), false);
    EXPECT_EQ(restarted["accepted"], true);
    EXPECT_FALSE(restarted.contains("error"));
    EXPECT_FALSE(restarted.contains("machine_error"));
}

// The front end's exit-status scan reads the summaries where the commands put them.
TEST(RequestSummaries, RefusalsSetTheExitStatusAndAcceptanceDoesNot) {
    // A summary, the report key it is stored under, and the expected (applied, exit code) pair.
    struct Case {
        const char* key;
        Json summary;
        std::pair<bool, std::int32_t> exit;
    };
    // Messages are classified into distinct codes: the quota message gives 22, a 401 gives 20, a
    // not-authorized abort gives 21 and a tenant-policy denial gives 23. A refusal with no
    // message, or one whose message is not recognised, gives 1. Accepted summaries apply no code.
    // Process and task restarts share the restart_request key.
    const Case cases[] = {
        {"restart_request",
         cli::coordinator::task_restart_request_summary(
             j(R"({"type": "error", "message": "debug read quota exceeded for debug-reads."})"), false),
         {true, 22}},
        {"cancel_request",
         cli::coordinator::process_cancel_request_summary(j(R"({"type": "error", "message": "401 from coordinator"})"),
                                                          false),
         {true, 20}},
        {"restart_request",
         cli::coordinator::process_restart_request_summary(j(R"({"type": "refused"})"), false),
         {true, 1}},
        {"abort_request",
         cli::coordinator::process_abort_request_summary(
             j(R"({"type": "slot busy", "message": "not authorized to abort"})"), false),
         {true, 21}},
        {"abort_request",
         cli::coordinator::process_abort_request_summary(j(R"({"type": "process_aborted"})"), false),
         {false, 0}},
        // A task_restart reply counts by its `accepted`: anything but true is a refusal classified
        // from the message.
        {"restart_request",
         cli::coordinator::task_restart_request_summary(
             j(R"({"type": "task_restart", "accepted": false, "message": "restart denied by tenant policy"})"), false),
         {true, 23}},
        {"restart_request",
         cli::coordinator::task_restart_request_summary(
             j(R"({"type": "task_restart", "accepted": false, "message": "task t is not at a clean boundary"})"),
             false),
         {true, 1}},
        {"restart_request",
         cli::coordinator::task_restart_request_summary(j(R"({"type": "task_restart", "accepted": true})"), false),
         {false, 0}},
        {"restart_request",
         cli::coordinator::task_restart_request_summary(j(R"({"type": "task_restart", "accepted": null})"), false),
         {true, 1}},
        {"restart_request",
         cli::coordinator::process_restart_request_summary(j(R"({"type": "process_started"})"), false),
         {false, 0}},
        {"cancel_request",
         cli::coordinator::process_cancel_request_summary(j(R"({"type": "process_cancellation_requested"})"), false),
         {false, 0}},
    };
    for (const auto& c : cases) {
        // The report is not const because the scan writes into it.
        Json report{{"command", "test"}, {c.key, c.summary}};
        // The scan returns whether a refusal set an exit code, and which code.
        const auto [applied, code] = cli::frontend::apply_command_report_exit_code(report);
        EXPECT_EQ(applied, c.exit.first) << c.summary.dump();
        // The code and the flag are checked only for refusals, because accepted summaries carry no
        // machine error.
        if (applied) {
            EXPECT_EQ(code, c.exit.second) << c.summary.dump();
            // Applying the code also sets `process_exit_code_applied` in the stored summary's
            // machine error, which was false when the summary was built.
            EXPECT_EQ(report[c.key]["machine_error"]["process_exit_code_applied"], true);
        }
    }
    // For a quota refusal, the machine error also names the resource taken from the message:
    // "debug-reads", without the trailing period. It also carries a tier label.
    const Json quota = cli::coordinator::task_restart_request_summary(
        j(R"({"type": "error", "message": "debug read quota exceeded for debug-reads."})"), false);
    EXPECT_EQ(quota["machine_error"]["resource_category"], "debug-reads");
    EXPECT_EQ(quota["machine_error"]["community_tier_label"], "community tier");
}

}  // namespace
