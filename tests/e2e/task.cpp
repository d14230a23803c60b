// `task list` and `task restart` through the real program: the coordinator from --coordinator
// alone, the scope as typed, redacted events, and a restart's refusal or error reply kept as data.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scripted_coordinator.hpp"
#include "testkit.hpp"
#include "workspace.hpp"

using Json = nlohmann::json;
using e2e::Workspace;
using scripted::Action;
using scripted::ScriptedCoordinator;

namespace {

// A task_events reply with two events of process vp-7. The first carries marker text in its stderr
// and stdout tails that must never reach any output unredacted; the second has no tails at all, so
// it checks that an event without them still yields a task.
const Json kEvents{{"type", "task_events"},
                   {"events",
                    {{{"process", "vp-7"},
                      {"task", "fetch"},
                      {"terminal_state", "failed"},
                      {"stderr_tail", "curl: bearer qq7hidden rejected"},
                      {"stdout_tail", "secret=zz8hidden"}},
                     {{"process", "vp-7"}, {"task", "store"}, {"terminal_state", "completed"}}}}};

}  // namespace

// Both a session and a link name the scripted coordinator, yet without --coordinator the command
// contacts nothing: the report has null events and no tasks, its process echoes --process or is
// null when that option is left out, and not one connection is accepted.
TEST(TaskList, OfflineUsesNeitherSessionNorLink) {
    ScriptedCoordinator coordinator;
    Workspace ws;
    ws.session(e2e::human_session(coordinator.tcp_endpoint()));
    ws.link("acme", "rocket", "ada", coordinator.tcp_endpoint());
    EXPECT_EQ(ws.report({"task", "list", "--process", "vp-7", "--json"}),
              (Json{{"command", "task list"}, {"events", nullptr}, {"process", "vp-7"}, {"tasks", Json::array()}}));
    EXPECT_EQ(ws.report({"task", "list", "--json"})["process"], nullptr);
    EXPECT_EQ(coordinator.connections_accepted(), 0u);
}

// Checks that only the options decide where and in what scope the request goes: the session names
// another coordinator, and the link names tenant beta and the endpoint itself.
TEST(TaskList, ScopeAsTypedAndEventsRedacted) {
    ScriptedCoordinator coordinator;
    coordinator.script("list_task_events", Action::reply(kEvents));
    const std::string endpoint = coordinator.tcp_endpoint();
    Workspace ws;
    // A session of another coordinator and a link change nothing in the trusted form.
    ws.session(e2e::human_session("https://other.example"));
    ws.link("beta", "rocket", "ada", endpoint);

    // The expected trusted form takes tenant acme from --tenant, while project and user stay
    // "project" and "user" rather than the link's rocket and ada, so the link supplies no scope.
    // The process is null because --process was not given.
    const Json report = ws.report({"task", "list", "--coordinator", endpoint, "--tenant", "acme", "--json"});
    EXPECT_EQ(e2e::payloads(coordinator),
              (std::vector<Json>{
                  e2e::trusted_form({{"type", "list_task_events"}, {"process", nullptr}}, "acme", "project", "user")}));
    // Tasks are built from the events: failure_reason comes from the redacted stderr_tail of the
    // failed event, and state from terminal_state.
    ASSERT_EQ(report["tasks"].size(), 2u);
    EXPECT_EQ(report["tasks"][0]["failure_reason"], "curl: bearer [redacted] rejected");
    EXPECT_EQ(report["tasks"][1]["state"], "completed");
    // The raw reply is echoed under events.response with both tails redacted. Tasks are copied
    // from the report itself because their contents were checked just above, so only the rest of
    // the report is pinned here.
    Json shown = kEvents;
    shown["events"][0]["stderr_tail"] = "curl: bearer [redacted] rejected";
    shown["events"][0]["stdout_tail"] = "secret=[redacted]";
    EXPECT_EQ(report,
              (Json{{"command", "task list"},
                    {"events", {{"coordinator", endpoint}, {"coordinator_session_requests", 1}, {"response", shown}}},
                    {"process", nullptr},
                    {"tasks", report["tasks"]}}));

    // Runs a second time without --json and with --process vp-7. The rfind at position 0 tests
    // that the output starts with the readable header.
    const auto readable = ws.run({"task", "list", "--coordinator", endpoint, "--process", "vp-7"});
    EXPECT_EQ(readable.exit_code, 0) << readable.err;
    EXPECT_EQ(readable.out.rfind("Brindlemoor task list\n", 0), 0u) << readable.out;
    // Neither marker may appear in the JSON report, nor in the readable run's stdout or stderr.
    for (const auto& text : {report.dump(), readable.out + readable.err}) {
        EXPECT_EQ(text.find("qq7hidden"), std::string::npos) << text;
        EXPECT_EQ(text.find("zz8hidden"), std::string::npos) << text;
    }
    // The readable run's request is the last payload, and it carries the process as typed.
    EXPECT_EQ(e2e::payloads(coordinator).back()["process"], "vp-7");
}

// A coordinator error reply saying "project mismatch" is classified as an authorization error with
// exit 21. Nothing goes to stdout, and the reply is quoted in compact form with its keys sorted.
TEST(TaskList, ErrorReplyFails) {
    ScriptedCoordinator coordinator;
    coordinator.script("list_task_events", Action::error("project mismatch"));
    Workspace ws;
    const auto result = ws.run({"task", "list", "--coordinator", coordinator.tcp_endpoint(), "--json"});
    EXPECT_EQ(result.exit_code, 21);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "Error (authorization, exit 21): coordinator error (authorization, exit 21): "
              "{\"message\":\"project mismatch\",\"type\":\"error\"}\n");
}

// Uses a port that refuses connections, so any attempt to reach it before confirmation would show
// in the result.
TEST(TaskRestart, ConfirmationAndOfflineSendNothing) {
    const testkit::RefusingPort refusing;
    Workspace ws;
    // Even an unreachable coordinator is not looked at before --yes.
    const auto refused = ws.run({"task", "restart", "t1", "--coordinator", refusing.endpoint(), "--json"});
    // Without --yes the exit code is 23 and a report is still printed. Its target fills the
    // defaults tenant, project and process vp-current, and next_actions gives the command to
    // confirm.
    EXPECT_EQ(refused.exit_code, 23) << refused.err;
    const Json report = Json::parse(refused.out);
    EXPECT_EQ(report["command"], "task restart");
    EXPECT_EQ(report["operation"], "restart_selected_task");
    EXPECT_EQ(report["target"], (Json{{"coordinator", refusing.endpoint()},
                                      {"process", "vp-current"},
                                      {"project", "project"},
                                      {"task", "t1"},
                                      {"tenant", "tenant"}}));
    EXPECT_EQ(report["next_actions"][0], "brindlemoor task restart t1 --process vp-current --yes");
    // The same refusal, exit 23, happens with no coordinator and no JSON output.
    EXPECT_EQ(ws.run({"task", "restart", "t1"}).exit_code, 23);

    // A stored session's coordinator is not used.
    ScriptedCoordinator coordinator;
    // With --yes but no --coordinator, the stored session's endpoint is not used. The report only
    // says that a coordinator is required, and the scripted coordinator accepts no connection.
    ws.session(e2e::human_session(coordinator.tcp_endpoint()));
    EXPECT_EQ(ws.report({"task", "restart", "t1", "--process", "vp-2", "--yes", "--json"}),
              (Json{{"command", "task restart"},
                    {"process", "vp-2"},
                    {"requires_confirmation", false},
                    {"restart_request",
                     {{"clean_boundary_required", true},
                      {"explicit_user_action", true},
                      {"operation", "restart_selected_task"},
                      {"status", "requires_coordinator"}}},
                    {"status", "requires_coordinator"},
                    {"task", "t1"}}));
    EXPECT_EQ(coordinator.connections_accepted(), 0u);
}

// Table-driven: each case gets a fresh coordinator and workspace. The reply is sent once for a
// JSON run and once for a readable run, and both runs must end with the case's exit code.
TEST(TaskRestart, EveryReplyIsReported) {
    struct Case {
        std::string name;
        Json reply;
        int status;
        Json summary_status;
        Json error;           // null: accepted, no error member
        std::string outcome;  // the line of the readable text that tells what happened
    };
    const std::string kNotRestarted = "coordinator did not restart the task";
    // Exit codes as cased here: 0 only for accepted true, 23 for a refusal whose message speaks of
    // tenant policy, 22 for the quota error reply, and 1 for the other refusals and for a reply
    // with neither a type nor a message.
    const std::vector<Case> cases = {
        {"accepted",
         {{"type", "task_restart"}, {"accepted", true}, {"task", "t1"}},
         0,
         "task_restart",
         nullptr,
         "restarted: task t1"},
        // Not accepted: the reply's message is the refusal, classified like any other.
        {"not at a clean boundary",
         {{"type", "task_restart"},
          {"accepted", false},
          {"message", "task t1 is not at a clean boundary"},
          {"requires_whole_process_restart", true}},
         1,
         "task_restart",
         "task t1 is not at a clean boundary",
         "not restarted: task t1 is not at a clean boundary"},
        {"not accepted by policy",
         {{"type", "task_restart"}, {"accepted", false}, {"message", "restart denied by tenant policy"}},
         23,
         "task_restart",
         "restart denied by tenant policy",
         "not restarted: restart denied by tenant policy"},
        {"bare acceptance word",
         {{"type", "task_restart"}},
         1,
         "task_restart",
         kNotRestarted,
         "not restarted: " + kNotRestarted},
        // Only the boolean true is an acceptance.
        {"accepted null",
         {{"type", "task_restart"}, {"accepted", nullptr}},
         1,
         "task_restart",
         kNotRestarted,
         "not restarted: " + kNotRestarted},
        {"accepted 0",
         {{"type", "task_restart"}, {"accepted", 0}},
         1,
         "task_restart",
         kNotRestarted,
         "not restarted: " + kNotRestarted},
        {"accepted \"yes\"",
         {{"type", "task_restart"}, {"accepted", "yes"}, {"message", "restart denied by tenant policy"}},
         23,
         "task_restart",
         "restart denied by tenant policy",
         "not restarted: restart denied by tenant policy"},
        {"accepted []",
         {{"type", "task_restart"}, {"accepted", Json::array()}},
         1,
         "task_restart",
         kNotRestarted,
         "not restarted: " + kNotRestarted},
        {"error reply kept as data",
         {{"type", "error"}, {"message", "debug read quota exceeded for debug-reads."}},
         22,
         "error",
         "debug read quota exceeded for debug-reads.",
         "error: debug read quota exceeded for debug-reads."},
        {"neither type nor message",
         {{"reason", "busy"}},
         1,
         "coordinator_response",
         "coordinator rejected task restart",
         "error: coordinator rejected task restart"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCoordinator coordinator;
        // The reply is given verbatim for restart_task, including the malformed ones.
        coordinator.script("restart_task", Action::reply(c.reply));
        const std::string endpoint = coordinator.tcp_endpoint();
        Workspace ws;
        const auto result =
            ws.run({"task", "restart", "t1", "--coordinator", endpoint, "--yes", "--user", "bo", "--json"});
        EXPECT_EQ(result.exit_code, c.status) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(
            e2e::payloads(coordinator),
            (std::vector<Json>{e2e::trusted_form({{"type", "restart_task"}, {"process", "vp-current"}, {"task", "t1"}},
                                                 "tenant", "project", "bo")}));
        const Json report = Json::parse(result.out);
        EXPECT_EQ(report["command"], "task restart");
        EXPECT_EQ(report["coordinator"], endpoint);
        // The coordinator's reply is echoed unchanged, whatever its shape, and no top-level status
        // is added.
        EXPECT_EQ(report["response"], c.reply);
        EXPECT_EQ(report["coordinator_session_requests"], 1);
        EXPECT_FALSE(report.contains("status"));
        const Json& summary = report["restart_request"];
        EXPECT_EQ(summary["status"], c.summary_status);
        // In the accepted case, requires_whole_process_restart is expected true even though that
        // reply does not carry it, so the summary supplies it itself.
        if (c.error.is_null()) {
            EXPECT_EQ(summary["accepted"], true);
            EXPECT_FALSE(summary.contains("machine_error"));
            EXPECT_EQ(summary["requires_whole_process_restart"], true);
        } else {
            EXPECT_EQ(summary["accepted"], false);
            EXPECT_EQ(summary["error"], c.error);
            // The summary's stable exit code equals the process's actual exit code, and it is
            // marked as applied.
            EXPECT_EQ(summary["machine_error"]["stable_exit_code"], c.status);
            EXPECT_EQ(summary["machine_error"]["process_exit_code_applied"], true);
        }

        const auto readable = ws.run({"task", "restart", "t1", "--coordinator", endpoint, "--yes", "--user", "bo"});
        EXPECT_EQ(readable.exit_code, c.status) << readable.err;
        // The outcome must stand as a whole line, with newlines on both sides, not just as a
        // substring of the readable output.
        EXPECT_NE(readable.out.find("\n" + c.outcome + "\n"), std::string::npos) << readable.out;
    }
}

TEST(TaskRestart, AuthenticatedOnlyForTheSessionsCoordinator) {
    ScriptedCoordinator coordinator;
    coordinator.script("restart_task", Action::reply({{"type", "task_restart"}, {"accepted", true}}));
    Workspace ws;
    // The stored session names this same coordinator, so the request is authenticated.
    ws.session(e2e::human_session(coordinator.tcp_endpoint()));
    // The session authenticates; its scope does not replace the options in the report.
    const Json report =
        ws.report({"task", "restart", "t1", "--coordinator", coordinator.tcp_endpoint(), "--yes", "--json"});
    // The payload is an authenticated envelope holding the session secret and the bare request,
    // with no trusted-form scope added. The secret must then be absent from the report.
    EXPECT_EQ(
        e2e::payloads(coordinator),
        (std::vector<Json>{{{"type", "authenticated"},
                            {"session_secret", "s3cret"},
                            {"request", {{"type", "restart_task"}, {"process", "vp-current"}, {"task", "t1"}}}}}));
    EXPECT_EQ(report.dump().find("s3cret"), std::string::npos);

    // A coordinator that no stored session matches ends in exit 1 with nothing on stdout, and
    // stderr begins with the no-matching-session error.
    const auto remote = ws.run({"task", "restart", "t1", "--coordinator", "https://coord.example", "--yes"});
    EXPECT_EQ(remote.exit_code, 1);
    EXPECT_EQ(remote.out, "");
    EXPECT_EQ(remote.err.rfind("Error (unknown, exit 1): no authenticated CLI session matches coordinator "
                               "https://coord.example",
                               0),
              0u)
        << remote.err;
}
