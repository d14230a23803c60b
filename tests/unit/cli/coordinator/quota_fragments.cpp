/*
 * Exercises the quota fragments a project report is built from. quota_current_usage merges a node
 * summary and an optional task-event envelope into usage counters. quota_next_blocked_action reads
 * that usage, and project_quota_posture combines both with the fixed limits object. A report
 * carrying the blocked action still leaves the exit-status flag unset.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cli/errors/classification.hpp"
#include "cli/frontend/output.hpp"
#include "cli/coordinator/quota_fragments.hpp"
#include "core/json.hpp"

using namespace brindlemoor;
using core::Json;

namespace {

Json j(const char* text) { return core::parse_json(text); }

// Wraps a reply the way the task event fetch does, with a loopback endpoint and one session
// request.
std::optional<Json> envelope_with(Json response) {
    return Json{
        {"coordinator", "127.0.0.1:7000"}, {"coordinator_session_requests", 1}, {"response", std::move(response)}};
}

// Has the same shape as the node summary returned when no coordinator was given.
const char* const kOffline =
    R"({"checked": false, "source": "no_coordinator", "count": 0, "online": 0, "response": null})";

TEST(QuotaFragments, UsageCountsNodesAndEvents) {
    struct Case {
        const char* nodes;
        std::optional<Json> events;
        const char* usage;
    };
    // A count or online value is used only when it is a non-negative integer. "3", -1 and 3.0 all
    // read as 0, while online 2 beside count 3.0 is kept. Events count only when they are an
    // array, whose elements count whatever they hold, so [null] gives 1.
    const Case cases[] = {
        {R"({"count": 3, "online": 0})", envelope_with(j(R"({"events": [{}, {}, {}, {}, {}]})")),
         R"({"attached_nodes": 3, "online_nodes": 0, "observed_task_events": 5})"},
        {kOffline, std::nullopt, R"({"attached_nodes": 0, "online_nodes": 0, "observed_task_events": 0})"},
        {R"({"count": "3", "online": -1})", envelope_with(j(R"({"type": "task_events"})")),
         R"({"attached_nodes": 0, "online_nodes": 0, "observed_task_events": 0})"},
        {R"({"count": 3.0, "online": 2})", envelope_with(j(R"({"events": {"a": 1}})")),
         R"({"attached_nodes": 0, "online_nodes": 2, "observed_task_events": 0})"},
        {"null", envelope_with(j(R"({"events": [null]})")),
         R"({"attached_nodes": 0, "online_nodes": 0, "observed_task_events": 1})"},
    };
    // The three other counters are 0 in every case here.
    for (const auto& c : cases) {
        Json expected = j(c.usage);
        expected["artifact_download_bytes"] = 0;
        expected["rendezvous_attempts"] = 0;
        expected["hosted_wasm_processes"] = 0;
        EXPECT_EQ(cli::coordinator::quota_current_usage(j(c.nodes), c.events), expected) << c.nodes;
    }
}

// An action is blocked unless online_nodes is a positive integer. 1.5, 1.0, "2", negatives,
// absence and a null usage all block. The machine error comes from the capability category, exit
// 24.
TEST(QuotaFragments, BlockedOnlyWithoutAnOnlineNode) {
    const Json blocked{
        {"action", "node_work_requires_online_attached_node"},
        {"category", "capability"},
        {"quota_related", false},
        {"message", "no online attached node is visible for work that requires a user node"},
        {"machine_error", cli::errors::cli_error_summary_for_category(
                              "capability", "no online attached node is visible for work that requires a user node")},
    };
    EXPECT_EQ(blocked["machine_error"]["stable_exit_code"], 24);
    for (const char* usage : {R"({"online_nodes": 0})", R"({})", R"({"online_nodes": -2})", R"({"online_nodes": 1.5})",
                              R"({"online_nodes": "2"})", R"({"online_nodes": 1.0})", "null"})
        EXPECT_EQ(cli::coordinator::quota_next_blocked_action(j(usage)), blocked) << usage;
    // The larger usage object of quota status works alike.
    for (const char* usage : {R"({"online_nodes": 1})", R"({"online_nodes": 2, "scoped_resource_usage": null})"})
        EXPECT_TRUE(cli::coordinator::quota_next_blocked_action(j(usage)).is_null()) << usage;
}

// The posture has exactly five members, and its limits are always the fixed placeholder object.
TEST(QuotaFragments, ProjectPostureNeverSetsTheExitStatus) {
    const Json limits = j(R"({"source": "coordinator", "configured": false,
        "message": "connect to the selected coordinator to read its scoped quota configuration"})");
    EXPECT_EQ(cli::coordinator::quota_limits_value(), limits);

    const Json offline = cli::coordinator::project_quota_posture(j(kOffline), std::nullopt);
    EXPECT_EQ(offline["source"], "cli_project_status_summary");
    EXPECT_EQ(offline["current_usage"], cli::coordinator::quota_current_usage(j(kOffline), std::nullopt));
    EXPECT_EQ(offline["limits"], limits);
    EXPECT_EQ(offline["next_blocked_action"], cli::coordinator::quota_next_blocked_action(offline["current_usage"]));
    EXPECT_EQ(offline["sensitive_abuse_heuristics_exposed"], false);
    EXPECT_EQ(offline.size(), 5u);

    // Limits stay the fixed object even beside a coordinator's reply that carries some.
    const Json online =
        cli::coordinator::project_quota_posture(j(R"({"count": 2, "online": 2, "response": {"limits": 1}})"),
                                                envelope_with(j(R"({"events": [], "limits": {"x": 1}})")));
    EXPECT_EQ(online["limits"], limits);
    EXPECT_TRUE(online["next_blocked_action"].is_null());

    // The blocked action's summary sits where the exit-status scan does not look.
    Json report{{"command", "project status"},
                {"quota_posture", offline},
                {"next_blocked_action", offline["next_blocked_action"]}};
    // The blocked action sits both inside quota_posture and at the top level, and the first
    // element of the result is still false.
    EXPECT_EQ(cli::frontend::apply_command_report_exit_code(report).first, false);
}

}  // namespace
