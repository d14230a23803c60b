/*
 * Checks the plain-text rendering of run reports. The first test builds whole local-run reports
 * from shared JSON fragments, passes them through the case runner and compares the printed text.
 * The other two tests check, each on its own, the helpers that pick the main's line and the
 * refused start's error line. Both helpers give nullopt where no line should print.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cli/commands/run/readable.hpp"
#include "tests/unit/cli/frontend/readable_cases.hpp"

using namespace brindlemoor;
using core::Json;
using readable_cases::check_readable;

TEST(RunReadable, LocalRunsAndRefusedStarts) {
    // This boundary shows a run that started both the coordinator and the node. Its address and
    // both process ids reappear in local_tail, so the completed, failed, exited and cancelled
    // cases all share that tail.
    const std::string boundary_started =
        R"("boundary":{"cli_process_started_coordinator_process":true,"cli_process_started_node_process":true,
            "coordinator_address":"127.0.0.1:4100","coordinator_process_id":41,"node_session_requests":0,
            "spawned_node_process_id":42})";
    const std::string run = R"("run":{"process":"vp-current","bundle_digest":"sha256:bd","status":"main_launched"})";
    const std::string plan =
        R"("plan":{"coordinator":"LocalOnly","entry":"build","project":"p","session":"Anonymous"})";
    // Builds one full local-run report from a boundary, the shared plan and a node report whose
    // run carries the given task join, so each case differs only in those two pieces.
    auto local_run = [&](const std::string& boundary, const std::string& join) {
        return "{" + boundary + "," + plan + R"(,"node_report":{"node_status":"completed",)" + run +
               R"(,"join":{"type":"task_join","join":)" + join + "}}}";
    };
    const std::string completed = local_run(boundary_started, R"({"state":"completed","status_code":0})");
    // Here this run did not start the coordinator, so the expected text says it was left running
    // and prints no coordinator pid line. Its nonzero status 2 is shown after "completed".
    const std::string adopted = local_run(
        R"("boundary":{"cli_process_started_coordinator_process":false,"cli_process_started_node_process":true,
                      "coordinator_address":"127.0.0.1:4200","spawned_node_process_id":43})",
        R"({"state":"completed","status_code":2})");
    const std::string failed = local_run(
        boundary_started, R"({"state":"failed","status_code":1,"stderr_tail":"db login: password=hunter2 refused\n"})");
    // An empty standard error tail makes the reason fall back to the exit status, here 3.
    const std::string exited = local_run(boundary_started, R"({"state":"failed","status_code":3,"stderr_tail":""})");
    const std::string cancelled = local_run(boundary_started, R"({"state":"cancelled"})");
    // A plan without a session is not read as a local run, so only the generic heading is printed.
    const std::string without_session = R"({"boundary":{},"node_report":{},"plan":{"entry":"build"}})";
    const std::string local_tail =
        "\nentry: build\nprocess: vp-current\ncoordinator: 127.0.0.1:4100 (started by this run)\nbundle digest: sha256:bd\n"
        "node pid: 42\ncoordinator pid: 41";
    // Each case gives a name, the report text and the text expected back. The refused-start cases
    // print the status line when there is one, then the category with its stable exit code, then
    // the message. An accepted start whose machine_error is null adds no error line.
    check_readable(
        cli::commands::run::run_readable,
        {
            {"completed local run", completed.c_str(), "Brindlemoor run\nmain: completed" + local_tail},
            {"coordinator given by address", adopted.c_str(),
             "Brindlemoor run\nmain: completed (status 2)\nentry: build\nprocess: vp-current\n"
             "coordinator: 127.0.0.1:4200 (already running, left running)\nbundle digest: sha256:bd\nnode pid: 43"},
            {"failed main gives its redacted reason", failed.c_str(),
             "Brindlemoor run\nmain: failed: db login: password=[redacted] refused" + local_tail},
            {"failed main without standard error", exited.c_str(),
             "Brindlemoor run\nmain: failed: task exited with status 3" + local_tail},
            {"cancelled main", cancelled.c_str(), "Brindlemoor run\nmain: cancelled: task cancelled" + local_tail},
            {"a plan without session is no local run", without_session.c_str(), "Brindlemoor report"},
            {"refused start shows the coordinator's message",
             R"({"command":"run","status":"blocked_active_process",
             "run_start":{"message":"project already has active virtual process vp-current",
                          "machine_error":{"category":"active_process","stable_exit_code":28,
                                           "message":"project already has active virtual process vp-current"}}})",
             "Brindlemoor run\nstatus: blocked_active_process\nerror category: active_process (exit 28)\n"
             "error: project already has active virtual process vp-current"},
            {"start message from the summary alone",
             R"({"run_start":{"machine_error":{"category":"policy","stable_exit_code":23,"message":"denied"}}})",
             "Brindlemoor report\nerror category: policy (exit 23)\nerror: denied"},
            {"accepted start has no error line", R"({"run_start":{"message":"started","machine_error":null}})",
             "Brindlemoor report"},
        });
}

// The one rule for the main's line, which the report of a completed local run and the error of
// a failed one both print: an end that is no completion gives the reason a task summary reads,
// the main's own event first.
TEST(RunReadable, TheMainLineOfEveryEnd) {
    // join holds the task join's JSON, and reason is the main's own task event reason (null when
    // the event says nothing). line is the expected main line, or nullopt when the state is not an
    // end.
    struct Case {
        const char* name;
        const char* join;
        Json reason;  // of the main's own task event
        std::optional<std::string> line;
    };
    // A completion with status 0, or with no status, prints only "completed", and a nonzero status
    // is added in parentheses. A failure gives the trimmed, redacted standard error, else "task
    // exited with status N", else "task failed". A cancellation says "task cancelled" even when
    // there is output, unless the main's own reason is given; that reason then wins and is
    // trimmed. The state's spelling is kept as given, as "Failed" and "Cancelled" show.
    const Case cases[] = {
        {"completed", R"({"state":"completed","status_code":0})", nullptr, "main: completed"},
        {"completed without a status", R"({"state":"Completed"})", nullptr, "main: completed"},
        {"completed with a status", R"({"state":"completed","status_code":-2})", nullptr,
         "main: completed (status -2)"},
        {"failed with standard error, redacted and trimmed",
         R"({"state":"failed","status_code":1,"stderr_tail":"password=abc123 refused\n"})", nullptr,
         "main: failed: password=[redacted] refused"},
        {"failed without standard error", R"({"state":"Failed","status_code":3,"stderr_tail":""})", nullptr,
         "main: Failed: task exited with status 3"},
        {"failed with nothing said", R"({"state":"failed"})", nullptr, "main: failed: task failed"},
        {"cancelled with output says it was cancelled",
         R"({"state":"cancelled","status_code":1,"stderr_tail":"stopping\n"})", nullptr,
         "main: cancelled: task cancelled"},
        {"the main's own event decides", R"({"state":"Cancelled","stderr_tail":"stopping"})", "connection refused \n",
         "main: Cancelled: connection refused"},
        {"an event that says nothing leaves it to the join", R"({"state":"failed","stderr_tail":"boom"})", nullptr,
         "main: failed: boom"},
        {"a state that is no end", R"({"state":"running","stderr_tail":"boom"})", nullptr, std::nullopt},
        {"no state", R"({"status_code":1,"stderr_tail":"boom"})", nullptr, std::nullopt},
        {"a state that is no text", R"({"state":3})", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The join and the event reason are passed separately, so one case can set a reason that
        // overrides what the join's stderr_tail says.
        EXPECT_EQ(cli::commands::run::local_main_line(Json::parse(c.join), c.reason), c.line);
    }
}

TEST(RunReadable, TheStartRefusalLine) {
    struct Case {
        const char* report;
        std::optional<std::string> line;
    };
    // The line takes run_start's own message when it is text, else machine_error's message.
    // machine_error must be an object and both must sit under run_start, or no line is given; an
    // empty machine_error with no text message also gives none.
    const Case cases[] = {
        {R"({"run_start":{"message":"said","machine_error":{"message":"summed up"}}})", "error: said"},
        {R"({"run_start":{"message":7,"machine_error":{"message":"summed up"}}})", "error: summed up"},
        {R"({"run_start":{"message":"said","machine_error":{}}})", "error: said"},
        {R"({"run_start":{"machine_error":{}}})", std::nullopt},
        {R"({"run_start":{"message":"said","machine_error":"refused"}})", std::nullopt},
        {R"({"run_start":{"message":"said"}})", std::nullopt},
        {R"({"message":"said","machine_error":{"message":"summed up"}})", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cli::commands::run::start_refusal_line(Json::parse(c.report)), c.line) << c.report;
}
