// `process status` through the real program: the live entry of the process list, the state
// ladder, the task summaries of the process's events and their redaction, offline and online.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "scripted_coordinator.hpp"
#include "testkit.hpp"
#include "workspace.hpp"

using namespace brindlemoor;
using core::Json;
using e2e::Workspace;
using scripted::Action;
using scripted::ScriptedCoordinator;

namespace {

// Task output with secret-like values in both tails; neither value may be printed anywhere.
const Json kEvents{{"type", "task_events"},
                   {"events",
                    {{{"process", "vp-7"},
                      {"task", "fetch"},
                      {"terminal_state", "failed"},
                      {"node", "n1"},
                      {"placement", {{"score", 3}, {"reasons", {"has gpu"}}}},
                      {"stderr_tail", "login failed password=hunter2x"},
                      {"stdout_tail", "using access_token=tok9secret"}},
                     {{"process", "vp-7"}, {"task", "store"}, {"terminal_state", "completed"}, {"stdout_bytes", 12}},
                     {{"process", "vp-7"}, {"task", "store"}, {"terminal_state", "cancelled"}}}}};

// Searches any report text, whether a JSON dump or terminal output, for both planted tail values.
// On failure the searched text is streamed into the message.
void expect_no_task_secret(const std::string& text) {
    EXPECT_EQ(text.find("hunter2x"), std::string::npos) << text;
    EXPECT_EQ(text.find("tok9secret"), std::string::npos) << text;
}

}  // namespace

TEST(ProcessStatus, WithoutCoordinatorNothingIsAsked) {
    ScriptedCoordinator coordinator;
    Workspace ws;
    // A session without a secret supplies no coordinator.
    ws.session(e2e::human_session(coordinator.tcp_endpoint(), std::nullopt));
    // Offline, the process defaults to vp-current, the task list is empty and the state reads
    // unknown_without_coordinator. events and live_process are null, so the report keeps the same
    // members without a coordinator.
    EXPECT_EQ(ws.report({"process", "status", "--json"}),
              (Json{{"command", "process status"},
                    {"current_task_count", 0},
                    {"current_tasks", Json::array()},
                    {"debug_state", {{"frozen", nullptr}, {"status", "unknown_from_cli_task_events"}}},
                    {"events", nullptr},
                    {"live_process", nullptr},
                    {"process", "vp-current"},
                    {"started_entrypoint", "unknown_from_task_events"},
                    {"state", "unknown_without_coordinator"}}));
    EXPECT_EQ(coordinator.connections_accepted(), 0u);
}

TEST(ProcessStatus, LiveEntryEventsAndRedaction) {
    ScriptedCoordinator coordinator;
    // This is the first vp-7 entry in the list. A later vp-7 entry with state second follows it,
    // and the checks below require the first match to be the one reported.
    const Json first{{"process", "vp-7"}, {"state", "running"}, {"epoch", 4}};
    coordinator.script("list_processes",
                       Action::reply({{"type", "processes"},
                                      {"processes", {{{"process", "vp-1"}, {"state", "done"}}, first,
                                                     {{"process", "vp-7"}, {"state", "second"}}}}}));
    coordinator.script("list_task_events", Action::reply(kEvents));
    const std::string endpoint = coordinator.tcp_endpoint();
    Workspace ws;
    // The session's coordinator and scope are used; the request is authenticated.
    ws.session(e2e::human_session(endpoint));

    // --process picks vp-7 instead of the vp-current default. --tenant beta has no effect, because
    // the authenticated session's scope wins over the option.
    const Json report = ws.report({"process", "status", "--process", "vp-7", "--tenant", "beta", "--json"});
    // Two exchanges, in order: the process list first, then the events filtered by the chosen
    // process. Both use the authenticated wrapper, with no scope members in the inner request.
    EXPECT_EQ(e2e::payloads(coordinator),
              (std::vector<Json>{
                  {{"type", "authenticated"}, {"session_secret", "s3cret"}, {"request", {{"type", "list_processes"}}}},
                  {{"type", "authenticated"},
                   {"session_secret", "s3cret"},
                   {"request", {{"type", "list_task_events"}, {"process", "vp-7"}}}},
              }));
    // Two accepted connections for two frames means the command opens a new connection for each
    // exchange and reuses none.
    EXPECT_EQ(coordinator.connections_accepted(), 2u) << "each exchange has its own session";
    EXPECT_EQ(report["state"], "running");
    EXPECT_EQ(report["live_process"], first);
    // All three events count as current tasks, including the completed and cancelled ones, not
    // only the failed one.
    EXPECT_EQ(report["current_task_count"], 3);
    ASSERT_EQ(report["current_tasks"].size(), 3u);
    // The failed task's failure_reason is taken from its stderr tail, with the value after the
    // password key replaced by [redacted].
    EXPECT_EQ(report["current_tasks"][0]["failure_reason"], "login failed password=[redacted]");
    // Placement reasons are copied from the event's placement into the summary's node_placement.
    EXPECT_EQ(report["current_tasks"][0]["node_placement"]["reasons"], Json::array({"has gpu"}));
    EXPECT_EQ(report["current_tasks"][1]["stdout_bytes"], 12);
    EXPECT_EQ(report["current_tasks"][2]["state"], "cancelled");

    // The expected events block is the raw reply with only the two tail values redacted. It is
    // wrapped with the endpoint and a per-exchange request count of 1.
    Json shown = kEvents;
    shown["events"][0]["stderr_tail"] = "login failed password=[redacted]";
    shown["events"][0]["stdout_tail"] = "using access_token=[redacted]";
    EXPECT_EQ(report["events"], (Json{{"coordinator", endpoint}, {"coordinator_session_requests", 1}, {"response", shown}}));
    // Dumps the whole report, so a leak through any member fails the test, not only through the
    // members checked above.
    expect_no_task_secret(report.dump());

    // Failed tasks are data: the readable form exits 0 and shows no task output either.
    const auto readable = ws.run({"process", "status", "--process", "vp-7"});
    EXPECT_EQ(readable.exit_code, 0) << readable.err;
    // rfind at position 0 checks that the readable output begins with the heading line.
    EXPECT_EQ(readable.out.rfind("Brindlemoor process status\n", 0), 0u) << readable.out;
    expect_no_task_secret(readable.out + readable.err);
}

// In every case vp-current is missing from the list, has no text state, or the list is malformed,
// so the state falls back to not_active. live_process holds the entry only when its process member
// is the string vp-current; a numeric id or a non-object element gives null.
TEST(ProcessStatus, StateLadder) {
    struct Case {
        std::string name;
        Json processes;
        std::string state;
        Json live;
    };
    const Json no_state{{"process", "vp-current"}};
    const Json numeric{{"process", "vp-current"}, {"state", 3}};
    // "listed without a state" and "listed with a number as state" give not_active but still
    // report the entry as live_process. So the state is taken only when it is text, while the
    // match is made on the id alone.
    const std::vector<Case> cases = {
        {"not listed", Json::array({{{"process", "vp-other"}, {"state", "running"}}}), "not_active", nullptr},
        {"listed without a state", Json::array({no_state}), "not_active", no_state},
        {"listed with a number as state", Json::array({numeric}), "not_active", numeric},
        {"id of another type", Json::array({{{"process", 7}, {"state", "running"}}}), "not_active", nullptr},
        {"processes not a list", Json("vp-current"), "not_active", nullptr},
        {"elements not objects", Json::array({"vp-current", nullptr}), "not_active", nullptr},
    };
    Workspace ws;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCoordinator coordinator;
        coordinator.script("list_processes", Action::reply({{"type", "processes"}, {"processes", c.processes}}));
        coordinator.script("list_task_events", Action::reply(kEvents));
        // There is no session and the endpoint is loopback, so both requests take the trusted form
        // with the default scope.
        const Json report = ws.report({"process", "status", "--coordinator", coordinator.tcp_endpoint(), "--json"});
        EXPECT_EQ(report["state"], c.state);
        EXPECT_EQ(report["live_process"], c.live);
        // Events are asked for and shown whether or not the list knows the process.
        EXPECT_EQ(report["current_task_count"], 3);
        // The events request is the last frame. It carries the default process vp-current and the
        // default tenant, project and user.
        EXPECT_EQ(e2e::payloads(coordinator).back(),
                  e2e::trusted_form({{"type", "list_task_events"}, {"process", "vp-current"}}, "tenant", "project", "user"));
    }
}

// Checks that the tenant mismatch reply maps to the authorization category and exit 21, whichever
// exchange returns it. The error line repeats the category for the command and for the coordinator
// error, then quotes the reply as compact JSON with sorted keys.
TEST(ProcessStatus, EitherExchangeFailingFailsTheCommand) {
    for (const bool list_fails : {true, false}) {
        SCOPED_TRACE(list_fails ? "list refused" : "events refused");
        ScriptedCoordinator coordinator;
        // When the list succeeds, its reply has no processes member, so any failure must come from
        // the events exchange.
        coordinator.script("list_processes",
                           list_fails ? Action::error("tenant mismatch") : Action::reply({{"type", "processes"}}));
        coordinator.script("list_task_events", Action::error("tenant mismatch"));
        Workspace ws;
        const auto result = ws.run({"process", "status", "--coordinator", coordinator.tcp_endpoint(), "--json"});
        EXPECT_EQ(result.exit_code, 21);
        // Nothing is written to stdout on failure, even with --json.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  "Error (authorization, exit 21): coordinator error (authorization, exit 21): "
                  "{\"message\":\"tenant mismatch\",\"type\":\"error\"}\n");
        // A failed list asks for no events.
        EXPECT_EQ(coordinator.frames().size(), list_fails ? 1u : 2u);
    }
}
