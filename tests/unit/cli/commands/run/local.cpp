// The exchanges of a local run with its coordinator: the node enrollment grant, the wait for
// the main to park on node placement, and the wait for its end.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/errors/classification.hpp"
#include "cli/commands/run/local.hpp"
#include "core/json.hpp"
#include "scripted_coordinator.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
using core::Json;
using scripted::Action;
using scripted::ScriptedCoordinator;

namespace {

// The scope of the run's start, a project link's here: every request of the phase speaks for it.
const cli::commands::run::LocalScope run_scope{"acme", "rocket", "ada"};
// The same scope as run_scope, in the shape it takes inside every request payload: tenant acme,
// project rocket, actor ada.
const Json local_scope = {{"actor_user", "ada"}, {"project", "rocket"}, {"tenant", "acme"}};

// Adds the scope keys to an expected payload, overwriting any key of the same name, so a test can
// compare the whole payload a request sent.
Json with_scope(Json payload) {
    for (const auto& [key, value] : local_scope.items()) payload[key] = value;
    return payload;
}

// A task_join reply whose join.state is any JSON value; the time-out test passes a number here.
Json join_reply(const Json& state) { return Json{{"type", "task_join"}, {"join", {{"state", state}}}}; }

Json process_list(std::vector<Json> entries) { return Json{{"type", "process_list"}, {"processes", entries}}; }

// Runs the completion wait and returns its failure chain, or "<no error>" on success; when reply
// is given, it receives the value the wait returned.
std::string wait_for_end(const ScriptedCoordinator& coordinator, Json* reply = nullptr,
                         const std::string& task = "ti:vp-current:main") {
    return testkit::failure_chain([&] {
        Json got = cli::commands::run::wait_for_local_main_completion(coordinator.tcp_endpoint(), run_scope,
                                                                      "vp-current", task);
        if (reply) *reply = got;
    });
}

}  // namespace

// The grant request sends ttl_seconds 60 with the scope and returns the grant string. A missing
// grant or one that is not a string is reported as omitted. Any reply whose type is not
// node_enrollment_grant_created, including an error, is quoted whole in the refusal message.
TEST(LocalGrant, Replies) {
    struct Case {
        std::string name;
        Action reply;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"created", Action::reply({{"type", "node_enrollment_grant_created"}, {"grant", "g-1"}}), "g-1"},
        {"no grant", Action::reply({{"type", "node_enrollment_grant_created"}}),
         "local coordinator omitted the node enrollment grant"},
        {"grant as a number", Action::reply({{"type", "node_enrollment_grant_created"}, {"grant", 5}}),
         "local coordinator omitted the node enrollment grant"},
        {"error reply", Action::error("grants are off"),
         "local coordinator refused node enrollment: {\"message\":\"grants are off\",\"type\":\"error\"}"},
        {"no type", Action::reply({{"grant", "g-1"}}),
         "local coordinator refused node enrollment: {\"grant\":\"g-1\"}"},
    };
    for (const auto& c : cases) {
        ScriptedCoordinator coordinator;
        coordinator.script("create_node_enrollment_grant", c.reply);
        std::string got;
        const std::string chain = testkit::failure_chain([&] {
            got = cli::commands::run::create_local_node_enrollment_grant(coordinator.tcp_endpoint(), run_scope);
        });
        // On success the grant is compared and on failure the chain is, so one expected string
        // covers both outcomes.
        EXPECT_EQ(chain == "<no error>" ? got : chain, c.expected) << c.name;
        ASSERT_EQ(coordinator.frames().size(), 1u) << c.name;
        // A plain trusted request; the time to live is an integer.
        EXPECT_NE(coordinator.frames()[0].bytes.find("\"ttl_seconds\":60,"), std::string::npos) << c.name;
        EXPECT_EQ(coordinator.frames()[0].json()["payload"],
                  with_scope({{"type", "create_node_enrollment_grant"}, {"ttl_seconds", 60}}))
            << c.name;
    }
}

// The wait lists processes until the first vp-current entry reports waiting_for_node. An error
// reply, a list with no process entries, and a list whose first vp-current entry is running all
// lead to another try, even though a later entry in that third list is parked; vp-other's parked
// entry never counts. The whole reply that ended the wait is returned.
TEST(LocalParkedWait, OnlyTheFirstEntryOfTheProcessCounts) {
    ScriptedCoordinator coordinator;
    const Json other{{"process", "vp-other"}, {"main_wait_state", "waiting_for_node"}};
    const Json running{{"process", "vp-current"}, {"main_wait_state", "running"}};
    const Json parked{{"process", "vp-current"}, {"main_wait_state", "waiting_for_node"}};
    coordinator.script("list_processes",
                       {Action::error("not yet"), Action::reply({{"type", "process_list"}, {"processes", {{"a", 1}}}}),
                        Action::reply(process_list({other, running, parked})), Action::reply(process_list({parked}))});
    EXPECT_EQ(cli::commands::run::wait_for_local_main_parked(coordinator.tcp_endpoint(), run_scope, "vp-current"),
              process_list({parked}));
    // Four replies took four requests, and each request opened a connection of its own.
    EXPECT_EQ(coordinator.frames().size(), 4u);
    EXPECT_EQ(coordinator.connections_accepted(), 4u);
    EXPECT_EQ(coordinator.frames()[0].json()["payload"], with_scope({{"type", "list_processes"}}));
}

// Both "completed" and "Completed" end the wait; the earlier running reply makes it ask again on a
// new connection, and the final join reply is returned unchanged.
TEST(LocalCompletion, EndsOfTheMain) {
    for (const std::string state : {"completed", "Completed"}) {
        ScriptedCoordinator coordinator;
        coordinator.script("join_task", {Action::reply(join_reply("running")), Action::reply(join_reply(state))});
        Json reply;
        EXPECT_EQ(wait_for_end(coordinator, &reply), "<no error>") << state;
        EXPECT_EQ(reply, join_reply(state));
        EXPECT_EQ(coordinator.connections_accepted(), 2u) << state;
        EXPECT_EQ(coordinator.frames()[0].json()["payload"],
                  with_scope({{"type", "join_task"}, {"process", "vp-current"}, {"task", "ti:vp-current:main"}}));
    }
}

// A failed or Cancelled state throws a CategorizedError that quotes the join reply and the task
// events, with the values after api_key= and password= replaced by [redacted]. The main's line
// pairs the join's state with the stderr tail of the event for the same task.
TEST(LocalCompletion, AFailedMainQuotesBothRepliesRedactedAndKeepsItsOwnCategory) {
    for (const std::string state : {"failed", "Cancelled"}) {
        ScriptedCoordinator coordinator;
        Json join = join_reply(state);
        join["join"]["stderr_tail"] = "api_key=abc123 denied";
        coordinator.script("join_task", Action::reply(join));
        const Json events = Json::parse(R"({"type":"task_events","events":[{"task":"ti:vp-current:main",
            "terminal_state":"failed","stderr_tail":"connection refused; password=hunter2"}]})");
        coordinator.script("list_task_events", Action::reply(events));
        // If the wait returns without throwing, FAIL ends the case; the connection and frame
        // checks after the try still run for each state.
        try {
            cli::commands::run::wait_for_local_main_completion(coordinator.tcp_endpoint(), run_scope, "vp-current",
                                                               "ti:vp-current:main");
            FAIL() << "no failure for " << state;
        } catch (const cli::errors::CategorizedError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message, "local Wasm entrypoint failed: {\"join\":{\"state\":\"" + state +
                                   "\",\"stderr_tail\":\"api_key=[redacted] denied\"},\"type\":\"task_join\"}; task "
                                   "events: {\"events\":[{\"stderr_tail\":\"connection refused; password=[redacted]\","
                                   "\"task\":\"ti:vp-current:main\",\"terminal_state\":\"failed\"}],\"type\":"
                                   "\"task_events\"}");
            // The task's own reason decides, not the words "denied" in the quoted join.
            EXPECT_EQ(e.category(), "connectivity");
            // How the main ended, by its own event, and what to do.
            EXPECT_EQ(e.added_lines(),
                      (std::vector<std::string>{
                          "main: " + state + ": connection refused; password=[redacted]",
                          "error next: brindlemoor doctor; check the coordinator endpoint and network reachability"}));
        }
        // One join, then the events on the same connection.
        EXPECT_EQ(coordinator.connections_accepted(), 1u);
        // The second frame asks for the process's task events without naming the task.
        ASSERT_EQ(coordinator.frames().size(), 2u);
        EXPECT_EQ(coordinator.frames()[1].json()["payload"],
                  with_scope({{"type", "list_task_events"}, {"process", "vp-current"}}));
    }
}

// With the join time-out set to one second, every reply that is not an end keeps the wait polling:
// upper-case FAILED, an error, a state that is a number, and a join with no state. The wait gives
// up only after more than a second and more than four connections, and its message says the child
// task was left running.
TEST(LocalCompletion, UnfinishedStatesPollUntilTheJoinTimeOut) {
    testkit::ScopedEnv limit("BRINDLEMOOR_TASK_JOIN_TIMEOUT_SECONDS", "1");
    ScriptedCoordinator coordinator;
    coordinator.script("join_task", {Action::reply(join_reply("FAILED")), Action::error("busy"),
                                     Action::reply(join_reply(Json(3))), Action::reply({{"type", "task_join"}})});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_for_end(coordinator),
              "timed out after 1 seconds waiting for task ti:vp-current:main; the child task was left running");
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_GT(coordinator.connections_accepted(), 4u);

    // A task id that is no identifier cannot be named by the time-out.
    EXPECT_EQ(
        wait_for_end(coordinator, nullptr, "bad task"),
        "TaskInstanceId is invalid: only ASCII letters, digits, '-', '_', '.', ':', '/', '@', and '+' are allowed");
}
