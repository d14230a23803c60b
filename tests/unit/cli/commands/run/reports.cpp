// The summary of a start reply and the local run report's evidence of what it started.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/frontend/output.hpp"
#include "cli/commands/run/reports.hpp"
#include "core/json.hpp"

using namespace brindlemoor;
using core::Json;

namespace {

// These are the next actions a refusal for an active process lists. generic_actions is what every
// other refusal in this file lists.
const Json active_actions = {"brindlemoor process list",         "brindlemoor process status",
                             "brindlemoor debug attach",         "brindlemoor process restart --yes",
                             "brindlemoor process cancel --yes", "brindlemoor process abort --yes",
                             "use another Coordinator Project"};
const Json generic_actions = {"brindlemoor doctor", "check coordinator status"};

}  // namespace

// A started reply yields an accepted summary with status started. Its process and epoch are
// copied, its actor is null when absent, restart is false and the next actions are a fixed list.
TEST(RunStartSummary, StartedShapeCopiesWhatTheReplyHolds) {
    EXPECT_EQ(cli::commands::run::run_start_summary(
                  Json::parse(R"({"type":"process_started","process":"vp-current","epoch":7})")),
              Json::parse(R"({"accepted":true,"actor":null,"coordinator_epoch":7,
                "next_actions":["brindlemoor process status","brindlemoor logs","brindlemoor process cancel"],
                "process":"vp-current","restart":false,"single_active_process_boundary":true,"status":"started"})"));
    // Copying does not check types: a numeric process, a null epoch and an object actor pass
    // through unchanged.
    const Json odd =
        cli::commands::run::run_start_summary(Json::parse(R"({"type":"process_started","process":5,"epoch":null,
        "actor":{"user":"ada"}})"));
    EXPECT_EQ(odd["process"], 5);
    EXPECT_EQ(odd["coordinator_epoch"], nullptr);
    EXPECT_EQ(odd["actor"], Json::parse(R"({"user":"ada"})"));
}

TEST(RunStartSummary, RefusalsCarryTheirCategory) {
    struct Case {
        std::string name;
        Json reply;
        std::string status, category, error_category, message;
        int code;
        Json next_actions;
    };
    // The message decides the category. The phrase about an active virtual process gives
    // blocked_active_process and code 28, and a quota message gives quota and code 22. A reply
    // with no text message gives "coordinator rejected run" with code 1. In the capitalised case
    // error_category ignores case and reads active_process with code 28, while status, category
    // and next actions stay those of a generic rejection.
    const std::vector<Case> cases = {
        {"active process",
         Json::parse(R"({"type":"error","message":"acme/rockets already has active virtual process vp-7"})"),
         "blocked_active_process", "active_process_already_running", "active_process",
         "acme/rockets already has active virtual process vp-7", 28, active_actions},
        {"quota", Json::parse(R"({"type":"error","message":"quota exceeded for concurrent_processes"})"),
         "coordinator_rejected", "coordinator", "quota", "quota exceeded for concurrent_processes", 22,
         generic_actions},
        {"error without message", Json::parse(R"({"type":"error"})"), "coordinator_rejected", "coordinator", "unknown",
         "coordinator rejected run", 1, generic_actions},
        {"other type, message not text", Json::parse(R"({"type":"started","message":42})"), "coordinator_rejected",
         "coordinator", "unknown", "coordinator rejected run", 1, generic_actions},
        {"not an object", Json("process_started"), "coordinator_rejected", "coordinator", "unknown",
         "coordinator rejected run", 1, generic_actions},
        // The boundary test is case-sensitive, the classification is not.
        {"capitalised phrase", Json::parse(R"({"type":"error","message":"Already Has Active Virtual Process vp-1"})"),
         "coordinator_rejected", "coordinator", "active_process", "Already Has Active Virtual Process vp-1", 28,
         generic_actions},
    };
    for (const auto& c : cases) {
        // The summary is placed under run_start, where the front end reads a command report's exit
        // code from.
        Json report{{"run_start", cli::commands::run::run_start_summary(c.reply)}};
        const Json& summary = report["run_start"];
        EXPECT_EQ(summary["accepted"], false) << c.name;
        EXPECT_EQ(summary["status"], c.status) << c.name;
        EXPECT_EQ(summary["category"], c.category) << c.name;
        EXPECT_EQ(summary["error_category"], c.error_category) << c.name;
        EXPECT_EQ(summary["message"], c.message) << c.name;
        EXPECT_EQ(summary["stable_exit_code"], c.code) << c.name;
        EXPECT_EQ(summary["next_actions"], c.next_actions) << c.name;
        EXPECT_EQ(summary["machine_error"]["category"], c.error_category) << c.name;
        EXPECT_EQ(summary["machine_error"]["message"], c.message) << c.name;
        EXPECT_EQ(summary["safe_failure"], true) << c.name;
        EXPECT_EQ(summary["single_active_process_boundary"], true) << c.name;
        // The front end takes the refusal's code as the exit status.
        const auto [applied, status] = cli::frontend::apply_command_report_exit_code(report);
        EXPECT_EQ(applied, c.code != 0) << c.name;
        EXPECT_EQ(status, c.code) << c.name;
    }
}

TEST(RunExecutionReport, JsonForms) {
    // Only the address and the spawned node pid are set. The first JSON therefore shows the
    // defaults: the coordinator not started by the CLI, the node started, zero session requests
    // and no coordinator pid member.
    cli::commands::run::RunBoundaryEvidence boundary;
    boundary.coordinator_address = "127.0.0.1:7000";
    boundary.spawned_node_process_id = 4242;
    EXPECT_EQ(cli::commands::run::run_boundary_evidence_json(boundary),
              Json::parse(R"({"cli_process_started_coordinator_process":false,
        "cli_process_started_node_process":true,"coordinator_address":"127.0.0.1:7000","node_session_requests":0,
        "spawned_node_process_id":4242})"));
    boundary.coordinator_process_id = 4241;
    boundary.cli_process_started_coordinator_process = true;
    // The coordinator pid member appears only once it is set.
    EXPECT_EQ(cli::commands::run::run_boundary_evidence_json(boundary)["coordinator_process_id"], 4241);

    // The plan here has no hosted endpoint and an anonymous session. The report's JSON holds
    // exactly the plan, the boundary and the node report.
    cli::commands::run::RunExecutionReport report{
        {"hello", "build", cli::commands::run::CoordinatorSelection::local_only(), std::nullopt,
         cli::state::CliSession::anonymous()},
        boundary,
        Json{{"node_status", "completed"}}};
    Json json = cli::commands::run::run_execution_report_json(report);
    EXPECT_EQ(json.size(), 3u);
    EXPECT_EQ(json["plan"]["coordinator"], "LocalOnly");
    EXPECT_EQ(json["node_report"]["node_status"], "completed");
    // With no run_start summary in it, the report applies no exit code.
    EXPECT_EQ(cli::frontend::apply_command_report_exit_code(json).first, false);
}
