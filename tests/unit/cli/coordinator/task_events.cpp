/*
 * Tests for the functions that read a fetched task_events envelope, an optional object whose
 * `response.events` holds the coordinator's events. From it they derive log entries, per-task
 * summaries, artifact summaries and one overall process state, and they also produce redacted
 * copies. Misshapen or absent envelopes must give empty results rather than fail. The task summary
 * builds its failure reason from the event and redacts it. It then classifies that redacted reason
 * into an optional locality failure and a machine error, and the locality advice also depends only
 * on phrases in that text.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "cli/errors/classification.hpp"
#include "cli/frontend/output.hpp"
#include "cli/coordinator/task_events.hpp"
#include "core/json.hpp"

using namespace brindlemoor;
using core::Json;

namespace {

// A fetched envelope around these events.
std::optional<Json> envelope(Json events) {
    // The coordinator address and request count only fill out the envelope; the functions under
    // test read `response.events`.
    return Json{{"coordinator", "127.0.0.1:7000"},
                {"coordinator_session_requests", 1},
                {"response", {{"type", "task_events"}, {"events", std::move(events)}}}};
}

// Parses a JSON literal with the project parser.
Json j(const char* text) { return core::parse_json(text); }

// ---- the event list ----

TEST(TaskEventFragments, MissingOrMisshapenEventListsGiveNothing) {
    // An absent envelope, a missing events list, an events object, an empty or null list, a
    // non-object response and a top-level array all give nothing.
    const std::vector<std::optional<Json>> shapes{
        std::nullopt,
        Json{{"coordinator", "c"}, {"response", {{"type", "task_events"}}}},
        envelope(Json::object()),
        envelope(Json::array()),
        envelope(nullptr),
        Json{{"response", "not an object"}},
        Json::array(),
    };
    for (const auto& shape : shapes) {
        const std::string shown = shape ? shape->dump() : "none";
        // Passing nullopt as the second argument applies no task filter.
        EXPECT_EQ(cli::coordinator::log_entries(shape, std::nullopt), Json::array()) << shown;
        EXPECT_EQ(cli::coordinator::task_summaries(shape), Json::array()) << shown;
        EXPECT_EQ(cli::coordinator::artifact_summaries(shape), Json::array()) << shown;
        // Even an empty events array counts as no tasks observed.
        EXPECT_EQ(cli::coordinator::process_state_from_tasks(shape), "no_tasks_observed") << shown;
    }
}

// ---- log entries ----

TEST(TaskEventFragments, LogEntryDefaultsAndRedaction) {
    // The first event is empty. The second has non-string or null identities, bytes that are
    // negative or fractional, a truncation flag given as the string "yes", and a secret in stderr.
    // The third has bytes given as a string, the largest unsigned 64-bit value, and secrets in
    // both tails.
    const auto events = envelope(j(R"([
        {},
        {"process": null, "task": 7, "node": "n1", "stdout_bytes": -5, "stderr_bytes": 1.5,
         "stdout_tail": null, "stderr_tail": "run token=abc123 ok", "stdout_truncated": "yes", "stderr_truncated": true},
        {"process": "vp-1", "task": "t", "stdout_bytes": "12", "stderr_bytes": 18446744073709551615,
         "stdout_tail": "password=p1", "stderr_tail": "Bearer xyz"}
    ])"));
    // Invalid identities become null, and invalid byte counts become 0, while the unsigned 64-bit
    // maximum survives. Only boolean true sets a truncated flag. `redacted_fields` lists the tails
    // whose text changed, stdout before stderr. A redacted value ends at the next space, so "ok"
    // survives.
    const Json expected = j(R"([
        {"process": null, "task": null, "node": null, "stdout_bytes": 0, "stderr_bytes": 0,
         "stdout_tail": "", "stderr_tail": "", "stdout_truncated": false, "stderr_truncated": false,
         "capped": true, "secret_like_values_redacted": false, "redacted_fields": []},
        {"process": null, "task": null, "node": "n1", "stdout_bytes": 0, "stderr_bytes": 0,
         "stdout_tail": "", "stderr_tail": "run token=[redacted] ok", "stdout_truncated": false, "stderr_truncated": true,
         "capped": true, "secret_like_values_redacted": true, "redacted_fields": ["stderr_tail"]},
        {"process": "vp-1", "task": "t", "node": null, "stdout_bytes": 0, "stderr_bytes": 18446744073709551615,
         "stdout_tail": "password=[redacted]", "stderr_tail": "Bearer [redacted]", "stdout_truncated": false,
         "stderr_truncated": false, "capped": true, "secret_like_values_redacted": true,
         "redacted_fields": ["stdout_tail", "stderr_tail"]}
    ])");
    EXPECT_EQ(cli::coordinator::log_entries(events, std::nullopt), expected);
}

// Filtering compares the task string exactly. "Build", the number 5 and a missing task do not
// match "build", so two of the five entries remain.
TEST(TaskEventFragments, LogFilterMatchesTheTaskByteForByte) {
    const auto events = envelope(j(R"([{"task": "build"}, {"task": "Build"}, {"task": 5}, {}, {"task": "build"}])"));
    EXPECT_EQ(cli::coordinator::log_entries(events, std::nullopt).size(), 5u);
    const Json filtered = cli::coordinator::log_entries(events, std::string("build"));
    ASSERT_EQ(filtered.size(), 2u);
    for (const auto& entry : filtered) EXPECT_EQ(entry["task"], "build");
    // An empty filter is still a filter: no event has the task "", so nothing is returned.
    EXPECT_EQ(cli::coordinator::log_entries(events, std::string("")).size(), 0u);
}

// ---- artifact summaries ----

TEST(TaskEventFragments, ArtifactSummaries) {
    // Five events give three summaries: the one with a numeric path and the one with no path are
    // dropped. The artifact name is the text after the last slash, so "out/report.json" becomes
    // "report.json" and "out/" becomes "".
    const auto events = envelope(j(R"([
        {"artifact_path": "out/report.json", "task": "t1", "node": "n1", "process": "vp",
         "artifact_digest": "sha256:ab", "artifact_size_bytes": 12},
        {"artifact_path": "report.json", "node": 4, "artifact_digest": null, "artifact_size_bytes": "big"},
        {"artifact_path": "out/"},
        {"artifact_path": 3, "task": "skipped"},
        {"task": "no artifact"}
    ])"));
    // A non-string node becomes a null producer and leaves `known_locations` empty. `size_bytes`
    // "big" is copied unchanged. The third event, which has neither digest nor size, gets state
    // metadata_without_digest.
    const Json expected = j(R"([
        {"artifact": "report.json", "path": "out/report.json", "producer_task": "t1", "producer_node": "n1",
         "process": "vp", "digest": "sha256:ab", "size_bytes": 12, "state": "metadata_flushed",
         "known_locations": ["n1"], "durable_storage": false},
        {"artifact": "report.json", "path": "report.json", "producer_task": null, "producer_node": null,
         "process": null, "digest": null, "size_bytes": "big", "state": "metadata_flushed",
         "known_locations": [], "durable_storage": false},
        {"artifact": "", "path": "out/", "producer_task": null, "producer_node": null, "process": null,
         "digest": null, "size_bytes": null, "state": "metadata_without_digest", "known_locations": [],
         "durable_storage": false}
    ])");
    EXPECT_EQ(cli::coordinator::artifact_summaries(events), expected);
}

// ---- task summaries ----

TEST(TaskEventFragments, TaskSummaryOfAnythingButAnObjectIsAllDefaults) {
    // These defaults apply to a number, a string, null, an array and also an empty object.
    // `explanation_available` is false when the event has no `placement`.
    const Json defaults = j(R"({
        "process": null, "task": "unknown", "state": "unknown", "environment": "unknown_from_task_event",
        "environment_digest": null,
        "node_placement": {"node": null, "source": "coordinator_task_event", "score": null, "reasons": [],
                           "explanation_available": false},
        "failure_reason": null, "locality_failure": null, "machine_error": null, "stdout_bytes": 0, "stderr_bytes": 0})");
    for (const char* event : {"42", "\"text\"", "null", "{}", "[]"})
        EXPECT_EQ(cli::coordinator::task_summary(j(event)), defaults) << event;
}

// An event, a JSON pointer into its summary, and the value expected there.
TEST(TaskEventFragments, TaskSummaryCopiesPresentMembersAndDefaultsAbsentOnes) {
    struct Case {
        const char* event;
        const char* pointer;
        const char* expected;
    };
    // A member that is present is copied even when it is null, as `environment` and
    // `placement.reasons` show. Any `placement`, even null or "odd", sets `explanation_available`
    // true while keeping the other defaults. A non-string task or node becomes "unknown" or null.
    // Byte counts accept only non-negative integers: 2.5, 5.0 and "7" all become 0.
    const Case cases[] = {
        {R"({"environment": null})", "/environment", "null"},
        {R"({"environment": {"name": "gpu"}})", "/environment", R"({"name": "gpu"})"},
        {R"({"environment_digest": 5})", "/environment_digest", "5"},
        {R"({"placement": null})", "/node_placement",
         R"({"node": null, "source": "coordinator_task_event", "score": null, "reasons": [], "explanation_available": true})"},
        {R"({"placement": {"reasons": null}})", "/node_placement/reasons", "null"},
        {R"({"placement": {"score": 0.75, "reasons": ["has gpu"]}, "node": "n2"})", "/node_placement",
         R"({"node": "n2", "source": "coordinator_task_event", "score": 0.75, "reasons": ["has gpu"], "explanation_available": true})"},
        {R"({"placement": "odd", "node": 3})", "/node_placement",
         R"({"node": null, "source": "coordinator_task_event", "score": null, "reasons": [], "explanation_available": true})"},
        {R"({"task": "t", "terminal_state": "running", "process": "vp"})", "/state", R"("running")"},
        {R"({"task": 1, "terminal_state": false, "process": 2})", "/task", R"("unknown")"},
        {R"({"stdout_bytes": 18446744073709551615, "stderr_bytes": -1})", "/stdout_bytes", "18446744073709551615"},
        {R"({"stdout_bytes": 2.5})", "/stdout_bytes", "0"},
        {R"({"stdout_bytes": 5.0})", "/stdout_bytes", "0"},
        {R"({"stderr_bytes": "7"})", "/stderr_bytes", "0"},
    };
    for (const auto& c : cases) {
        const Json summary = cli::coordinator::task_summary(j(c.event));
        // find_pointer returns nullptr for a missing path, so the assertion stops the test before
        // that pointer is dereferenced.
        const Json* got = core::find_pointer(summary, c.pointer);
        ASSERT_NE(got, nullptr) << c.event;
        EXPECT_EQ(*got, j(c.expected)) << c.event << " at " << c.pointer;
    }
}

// Summaries follow the events one for one, with no sorting and no merging of repeated task names.
TEST(TaskEventFragments, TaskSummariesKeepEventOrderAndDuplicates) {
    const auto events = envelope(j(R"([{"task": "b"}, {"task": "a"}, {"task": "b"}])"));
    const Json summaries = cli::coordinator::task_summaries(events);
    ASSERT_EQ(summaries.size(), 3u);
    EXPECT_EQ(summaries[0]["task"], "b");
    EXPECT_EQ(summaries[1]["task"], "a");
    EXPECT_EQ(summaries[2]["task"], "b");
}

// ---- process state ----

TEST(TaskEventFragments, ProcessStateFromTasks) {
    struct Case {
        const char* events;
        const char* state;
    };
    // A failed task outranks a cancelled one, and a cancelled one outranks all-completed. A
    // missing state, the capitalised "Failed" or a non-object element such as 7 drops the result
    // to plain tasks_observed.
    const Case cases[] = {
        {R"([{"terminal_state": "completed"}, {"terminal_state": "cancelled"}, {"terminal_state": "failed"}])",
         "has_failed_tasks"},
        {R"([{"terminal_state": "cancelled"}, {"terminal_state": "completed"}])", "has_cancelled_tasks"},
        {R"([{"terminal_state": "completed"}, {"terminal_state": "completed"}])", "completed_tasks_observed"},
        {R"([{"terminal_state": "completed"}, {}])", "tasks_observed"},
        {R"([{"terminal_state": "Failed"}])", "tasks_observed"},
        {R"([{"terminal_state": "completed"}, 7])", "tasks_observed"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cli::coordinator::process_state_from_tasks(envelope(j(c.events))), c.state) << c.events;
}

// ---- redaction of embedded events ----

TEST(TaskEventFragments, RedactedEnvelopeChangesOnlyTextTails) {
    // Only string tails change. `status_code`, the `note` holding a password, the non-string tails
    // and the plain string element must all come back as they were.
    const auto fetched = envelope(j(R"([
        {"task": "t", "stdout_tail": "token=abc", "stderr_tail": "secret=s3 and more", "status_code": 1,
         "note": "password=kept-outside-the-tails"},
        {"stdout_tail": 12, "stderr_tail": null},
        "not an event"
    ])"));
    const auto redacted = cli::coordinator::redact_task_events(fetched);
    ASSERT_TRUE(redacted);
    // The expectation copies the input and edits just the two tails, so any other change breaks
    // equality.
    Json expected = *fetched;
    expected["response"]["events"][0]["stdout_tail"] = "token=[redacted]";
    expected["response"]["events"][0]["stderr_tail"] = "secret=[redacted] and more";
    EXPECT_EQ(*redacted, expected);

    // An absent envelope stays absent, and an envelope with no events list is returned unchanged.
    EXPECT_FALSE(cli::coordinator::redact_task_events(std::nullopt));
    const Json without_events{{"coordinator", "c"}, {"response", {{"type", "error"}}}};
    EXPECT_EQ(cli::coordinator::redact_task_events(without_events), without_events);
    // The reply-level variant redacts the same way on a bare reply holding `events`, with no
    // envelope around it.
    EXPECT_EQ(cli::coordinator::redact_task_events_reply(j(R"({"events": [{"stderr_tail": "api_key=k"}]})")),
              j(R"({"events": [{"stderr_tail": "api_key=[redacted]"}]})"));
}

// ---- failure reasons ----

TEST(TaskFailure, Reasons) {
    struct Case {
        const char* event;
        Json reason;
    };
    // A failed task reports its redacted non-empty stderr tail. Otherwise it reports a status that
    // fits in a signed 64-bit integer: -9 and the int64 maximum pass, but 2^63, 1.5, 1.0 and the
    // string "1" give "task failed". A cancelled task always reads "task cancelled". A completed,
    // "Failed", stateless or null-state event has no reason.
    const Case cases[] = {
        {R"({"terminal_state": "failed", "stderr_tail": "connection refused", "status_code": 1})",
         "connection refused"},
        {R"({"terminal_state": "failed", "stderr_tail": "", "status_code": 1})", "task exited with status 1"},
        {R"({"terminal_state": "failed", "status_code": -9})", "task exited with status -9"},
        {R"({"terminal_state": "failed", "status_code": 9223372036854775807})",
         "task exited with status 9223372036854775807"},
        {R"({"terminal_state": "failed", "status_code": 9223372036854775808})", "task failed"},
        {R"({"terminal_state": "failed", "status_code": 1.5})", "task failed"},
        {R"({"terminal_state": "failed", "status_code": 1.0})", "task failed"},
        {R"({"terminal_state": "failed", "stderr_tail": 5, "status_code": "1"})", "task failed"},
        {R"({"terminal_state": "failed", "stderr_tail": "login password=hunter2 failed"})",
         "login password=[redacted] failed"},
        {R"({"terminal_state": "cancelled", "stderr_tail": "ignored"})", "task cancelled"},
        {R"({"terminal_state": "completed", "stderr_tail": "x"})", nullptr},
        {R"({"terminal_state": "Failed", "stderr_tail": "x"})", nullptr},
        {R"({"stderr_tail": "x"})", nullptr},
        {R"({"terminal_state": null})", nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::coordinator::task_failure_reason(j(c.event)), c.reason) << c.event;
}

// Next actions expected for a source snapshot locality failure.
const std::vector<std::string> kSnapshotActions{"attach or select a node that already has the required source snapshot",
                                                "rerun source preparation on an attached node",
                                                "restore direct node-to-node connectivity and retry",
                                                "do not rely on coordinator bulk source relay"};
const std::vector<std::string> kArtifactActions{"attach or select a node that already has the required artifact",
                                                "explicitly export or download the artifact before retrying",
                                                "restore direct node-to-node connectivity and retry",
                                                "do not rely on coordinator bulk artifact relay"};
// Next actions expected for a direct transfer failure. These are also what a phrase naming no
// affected data gets.
const std::vector<std::string> kTransferActions{
    "check node direct connectivity and NAT traversal", "attach a node with the needed source/artifact locality",
    "retry after node connectivity is restored", "do not rely on coordinator bulk relay"};

// Each row is a failed task's stderr tail, the data a locality failure should name (or none), the
// expected next actions and the machine error category.
TEST(TaskFailure, LocalityFailuresAndMachineErrors) {
    struct Case {
        const char* stderr_tail;
        const char* affected;  // nullptr: no locality failure
        const std::vector<std::string>* actions;
        const char* category;
    };
    // Matching ignores case, and an artifact line counts as a locality failure only together with
    // a connectivity phrase; "required artifact unavailable" alone is a program error. Policy and
    // quota words do not override a direct transfer failure. The active-process rule changes the
    // category but still keeps the locality failure.
    const Case cases[] = {
        {"Source snapshot unavailable on node b", "source_snapshot", &kSnapshotActions, "connectivity"},
        {"Required artifact unavailable: direct connectivity lost", "artifact", &kArtifactActions, "connectivity"},
        {"direct transfer refused", "direct_transfer", &kTransferActions, "connectivity"},
        {"DIRECT CONNECTIVITY UNAVAILABLE between nodes", "direct_transfer", &kTransferActions, "connectivity"},
        {"locality assumption broken for source snapshot", "source_snapshot", &kSnapshotActions, "connectivity"},
        // Locality comes before every rule but the active-process one.
        {"direct transfer denied by policy; quota", "direct_transfer", &kTransferActions, "connectivity"},
        {"required artifact unavailable", nullptr, nullptr, "program"},
        {"node quota exhausted", nullptr, nullptr, "quota"},
        {"segfault in task", nullptr, nullptr, "program"},
        {"failed to connect to 10.0.0.2", nullptr, nullptr, "connectivity"},
        {"project already has active virtual process; direct transfer refused", "direct_transfer", &kTransferActions,
         "active_process"},
    };
    for (const auto& c : cases) {
        const Json event{{"terminal_state", "failed"}, {"stderr_tail", c.stderr_tail}};
        const Json summary = cli::coordinator::task_summary(event);
        EXPECT_EQ(summary["failure_reason"], c.stderr_tail);
        const Json& locality = summary["locality_failure"];
        const Json& error = summary["machine_error"];
        EXPECT_EQ(error["category"], c.category) << c.stderr_tail;
        EXPECT_EQ(error["message"], c.stderr_tail);
        // Without a locality failure, the next actions come from the category alone, and the
        // machine error has no `locality_failure` flag.
        if (!c.affected) {
            EXPECT_TRUE(locality.is_null()) << c.stderr_tail;
            EXPECT_FALSE(error.contains("locality_failure")) << c.stderr_tail;
            EXPECT_EQ(error["next_actions"], Json(cli::errors::next_actions_for_category(c.category))) << c.stderr_tail;
            continue;
        }
        // The locality object always has category connectivity, and it states that no coordinator
        // bulk relay was used. This holds even when the machine error category is active_process.
        const Json expected_locality{{"category", "connectivity"}, {"affected_data", c.affected},
                                     {"reason", c.stderr_tail},    {"coordinator_bulk_relay_used", false},
                                     {"safe_failure", true},       {"safe_next_actions", *c.actions}};
        EXPECT_EQ(locality, expected_locality) << c.stderr_tail;
        EXPECT_EQ(error["locality_failure"], true) << c.stderr_tail;
        EXPECT_EQ(error["next_actions"], Json(*c.actions)) << c.stderr_tail;
    }
}

TEST(TaskFailure, CancelledAndRedactedFailures) {
    // A cancelled task's reason is "task cancelled", so the "direct transfer" in its stderr never
    // reaches locality classification.
    const Json cancelled =
        cli::coordinator::task_summary(j(R"({"terminal_state": "cancelled", "stderr_tail": "direct transfer"})"));
    EXPECT_EQ(cancelled["failure_reason"], "task cancelled");
    EXPECT_TRUE(cancelled["locality_failure"].is_null());
    EXPECT_EQ(cancelled["machine_error"], cli::errors::cli_error_summary_for_category("program", "task cancelled"));

    // Locality advice and the machine error see only the redacted reason.
    const Json leaked = cli::coordinator::task_summary(
        j(R"({"terminal_state": "failed", "stderr_tail": "direct transfer failed: token=abc; artifact missing"})"));
    const std::string reason = "direct transfer failed: token=[redacted]; artifact missing";
    EXPECT_EQ(leaked["failure_reason"], reason);
    EXPECT_EQ(leaked["locality_failure"]["reason"], reason);
    EXPECT_EQ(leaked["locality_failure"]["affected_data"], "artifact");
    EXPECT_EQ(leaked["machine_error"]["message"], reason);

    // Without a usable reason text the machine error reads "task failed".
    EXPECT_EQ(cli::coordinator::task_failure_machine_error_from_reason(j(R"({"terminal_state": "failed"})"), nullptr),
              cli::errors::cli_error_summary_for_category("program", "task failed"));
    EXPECT_TRUE(cli::coordinator::task_failure_machine_error_from_reason(j(R"({"terminal_state": "completed"})"), "x")
                    .is_null());
    // A reason that is not a string gives no locality failure.
    EXPECT_TRUE(cli::coordinator::task_locality_failure_from_reason(42).is_null());
}

TEST(TaskFailure, LocalityNextActionsNeedOnlyThePhrase) {
    // Matching ignores case, and source snapshot is checked before artifact. Text naming neither,
    // including "", gets the direct transfer actions.
    EXPECT_EQ(cli::coordinator::locality_failure_next_actions("the Source Snapshot and the artifact"),
              kSnapshotActions);
    EXPECT_EQ(cli::coordinator::locality_failure_next_actions("ARTIFACT"), kArtifactActions);
    EXPECT_EQ(cli::coordinator::locality_failure_next_actions(""), kTransferActions);
}

}  // namespace
