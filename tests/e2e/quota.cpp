// `quota status` through the real program: the scope from the options, the link and the stored
// session, its three fetches, the limits as the coordinator gives them and the next blocked
// action, offline and online.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "machine_errors.hpp"
#include "scripted_coordinator.hpp"
#include "testkit.hpp"
#include "workspace.hpp"

using e2e::Json;
using e2e::Workspace;
using scripted::Action;
using scripted::ScriptedCoordinator;

namespace {

// Same offline node summary that project status reports when no coordinator is configured.
const Json kOfflineNodes{
    {"checked", false}, {"count", 0}, {"online", 0}, {"response", nullptr}, {"source", "no_coordinator"}};
// Two events that each hide a secret-like value, one in stderr and one in stdout. Both values are
// later checked to be redacted.
const Json kEvents{{"type", "task_events"},
                   {"events",
                    {{{"task", "a"}, {"terminal_state", "failed"}, {"stderr_tail", "api_key=kk4hidden"}},
                     {{"task", "b"}, {"stdout_tail", "passwd:pp5hidden"}}}}};
// Quota reply whose limits are nested under a second limits key. The report is expected to expose
// the inner object, to show usage as scoped_resource_usage and to show policy_label as quota_tier.
const Json kQuota{{"type", "quota_status"}, {"usage", {{"tasks", 3}}},     {"window_started_epoch_seconds", 1700000000},
                  {"window_seconds", 3600}, {"policy_label", "community"}, {"limits", {{"limits", {{"tasks", 100}}}}}};

// The limits shown when no coordinator supplies any.
const Json kNoLimits{{"source", "coordinator"},
                     {"configured", false},
                     {"message", "connect to the selected coordinator to read its scoped quota configuration"}};

// Always starts with n0, whose online value is the string "yes" rather than true and is not
// counted. For example, online=0 gives count 1 and online 0, and online=2 gives count 3 and online
// 2.
Json nodes_reply(int online) {
    Json descriptors = Json::array({{{"node", "n0"}, {"online", "yes"}}});
    for (int i = 0; i < online; ++i) descriptors.push_back({{"node", "n" + std::to_string(i + 1)}, {"online", true}});
    return {{"type", "node_descriptors"}, {"descriptors", descriptors}};
}

// Every fetch answered, except `refused`, which gets an error reply.
void script_all(ScriptedCoordinator& coordinator, int online, const Json& quota, const std::string& refused = "") {
    // With the default empty refused, no operation name matches, so every fetch gets its reply.
    const auto answer = [&](const std::string& operation, const Json& reply) {
        coordinator.script(operation, operation == refused ? Action::error("tenant suspended") : Action::reply(reply));
    };
    answer("list_node_descriptors", nodes_reply(online));
    answer("list_task_events", kEvents);
    answer("quota_status", quota);
}

}  // namespace

TEST(QuotaStatus, OfflineReport) {
    ScriptedCoordinator coordinator;
    Workspace ws;
    // Every usage counter is zero offline, and no window or scoped usage keys appear.
    const Json usage{{"attached_nodes", 0},          {"online_nodes", 0},        {"observed_task_events", 0},
                     {"artifact_download_bytes", 0}, {"rendezvous_attempts", 0}, {"hosted_wasm_processes", 0}};
    const std::string no_online_node = "no online attached node is visible for work that requires a user node";
    // With nothing online, the next blocked action is a capability matter and not quota-related.
    const Json offline{{"attached_nodes", kOfflineNodes},
                       {"command", "quota status"},
                       {"coordinator", nullptr},
                       {"current_usage", usage},
                       {"limits", kNoLimits},
                       {"next_blocked_action",
                        {{"action", "node_work_requires_online_attached_node"},
                         {"category", "capability"},
                         {"quota_related", false},
                         {"message", no_online_node},
                         {"machine_error", e2e::machine_error("capability", no_online_node)}}},
                       {"policy_surface", "generic public quota categories; hosted tuning is coordinator-defined"},
                       {"project", "project"},
                       {"project_config", nullptr},
                       {"quota_configuration_source", "unavailable_offline"},
                       {"quota_response", nullptr},
                       {"quota_tier", nullptr},
                       {"sensitive_abuse_heuristics_exposed", false},
                       {"task_events", nullptr},
                       {"tenant", "tenant"},
                       {"user", "user"},
                       {"window_seconds", nullptr}};
    EXPECT_EQ(ws.report({"quota", "status", "--json"}), offline);
    EXPECT_EQ(usage["online_nodes"], 0);
    EXPECT_EQ(offline["next_blocked_action"]["action"], "node_work_requires_online_attached_node");

    // A session without a secret names no coordinator; a link without one neither, but its
    // scope beats an option equal to the default.
    ws.session(e2e::human_session(coordinator.tcp_endpoint(), std::nullopt));
    ws.link("acme", "rocket", "ada", std::nullopt);
    // The tenant option equals the default "tenant", so the link's acme wins. The user "bo"
    // differs from the default and overrides the link's ada.
    const Json linked = ws.report({"quota", "status", "--tenant", "tenant", "--user", "bo", "--json"});
    EXPECT_EQ(linked["coordinator"], nullptr);
    EXPECT_EQ(linked["tenant"], "acme");
    EXPECT_EQ(linked["user"], "bo");
    EXPECT_EQ(linked["project_config"],
              (Json{{"coordinator", nullptr}, {"project", "rocket"}, {"tenant", "acme"}, {"user", "ada"}}));
    // The session has no secret and the link names no coordinator, so no connection is made.
    EXPECT_EQ(coordinator.connections_accepted(), 0u);

    // The blocked action carries a machine error of its own that sets no exit status.
    const auto readable = ws.run({"quota", "status"});
    // The readable form must exit 0 and still print the blocked action.
    EXPECT_EQ(readable.exit_code, 0) << readable.err;
    EXPECT_NE(readable.out.find("next blocked action: "), std::string::npos) << readable.out;
}

TEST(QuotaStatus, OnlineThreeFetchesWithTheSessionScope) {
    ScriptedCoordinator coordinator;
    script_all(coordinator, 0, kQuota);
    const std::string endpoint = coordinator.tcp_endpoint();
    Workspace ws;
    // The link names the coordinator; the session of that coordinator fixes the scope.
    ws.link("beta", "other", "cy", endpoint);
    ws.session(e2e::human_session(endpoint));

    // The --tenant gamma option is overridden by the session scope acme/rocket/ada.
    const Json report = ws.report({"quota", "status", "--tenant", "gamma", "--json"});
    // Each fetch is wrapped in an authenticated envelope with the session secret, and the inner
    // request carries no scope fields.
    const Json authenticated_list{{"type", "authenticated"}, {"session_secret", "s3cret"}};
    std::vector<Json> expected_payloads;
    for (const Json& request :
         {Json{{"type", "list_node_descriptors"}}, Json{{"type", "list_task_events"}, {"process", nullptr}},
          Json{{"type", "quota_status"}}}) {
        Json wrapped = authenticated_list;
        wrapped["request"] = request;
        expected_payloads.push_back(wrapped);
    }
    EXPECT_EQ(e2e::payloads(coordinator), expected_payloads);
    EXPECT_EQ(coordinator.connections_accepted(), 3u);
    // Each frame goes over its own connection and carries the request id cli-1.
    for (const auto& frame : coordinator.frames()) EXPECT_EQ(frame.json()["request_id"], "cli-1");

    EXPECT_EQ(report["tenant"], "acme");
    EXPECT_EQ(report["project"], "rocket");
    EXPECT_EQ(report["user"], "ada");
    EXPECT_EQ(report["coordinator"], endpoint);
    // Only the inner limits object is shown, not the reply's outer wrapper.
    EXPECT_EQ(report["limits"], (Json{{"tasks", 100}}));
    EXPECT_EQ(report["window_seconds"], 3600);
    EXPECT_EQ(report["quota_tier"], "community");
    EXPECT_EQ(report["quota_configuration_source"], "coordinator");
    EXPECT_EQ(report["quota_response"], kQuota);
    // n0's string online value is not counted, so the report shows 1 attached node and 0 online.
    EXPECT_EQ(report["attached_nodes"]["count"], 1);
    EXPECT_EQ(report["attached_nodes"]["online"], 0);
    // Usage is assembled from all three replies: 1 node, 2 events, the reply's usage object and
    // its window start.
    EXPECT_EQ(report["current_usage"], (Json{{"artifact_download_bytes", 0},
                                             {"attached_nodes", 1},
                                             {"hosted_wasm_processes", 0},
                                             {"observed_task_events", 2},
                                             {"online_nodes", 0},
                                             {"rendezvous_attempts", 0},
                                             {"scoped_resource_usage", {{"tasks", 3}}},
                                             {"window_started_epoch_seconds", 1700000000}}));
    // No online node: the next blocked action is shown, and the exit status stays 0.
    EXPECT_EQ(report["next_blocked_action"]["category"], "capability");
    // The session request count appears only inside task_events, not at the report's top level.
    EXPECT_FALSE(report.contains("coordinator_session_requests"));

    Json shown = kEvents;
    shown["events"][0]["stderr_tail"] = "api_key=[redacted]";
    shown["events"][1]["stdout_tail"] = "passwd:[redacted]";
    EXPECT_EQ(report["task_events"],
              (Json{{"coordinator", endpoint}, {"coordinator_session_requests", 1}, {"response", shown}}));
    const auto readable = ws.run({"quota", "status"});
    EXPECT_EQ(readable.exit_code, 0);
    // Checks both the JSON report and the readable output for the two hidden values and the
    // session secret.
    for (const auto& text : {report.dump(), readable.out + readable.err}) {
        EXPECT_EQ(text.find("kk4hidden"), std::string::npos) << text;
        EXPECT_EQ(text.find("pp5hidden"), std::string::npos) << text;
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    }
    // Without a coordinator in the options or the link, the authenticated session names it.
    Workspace session_only;
    session_only.session(e2e::human_session(endpoint));
    const Json from_session = session_only.report({"quota", "status", "--json"});
    EXPECT_EQ(from_session["coordinator"], endpoint);
    EXPECT_EQ(from_session["tenant"], "acme");
    // Without a link there is no project config, even though the session supplies the scope.
    EXPECT_EQ(from_session["project_config"], nullptr);
}

TEST(QuotaStatus, RepliesAsTheyCome) {
    struct Case {
        std::string name;
        int online;
        Json quota;
        Json limits;
        bool blocked_is_null;
    };
    // Limits show the inner object when present, kNoLimits when missing or not an object, and null
    // when the inner value is null. The blocked action is null only when nodes are online.
    const std::vector<Case> cases = {
        {"two online nodes unblock", 2, kQuota, {{"tasks", 100}}, true},
        {"no limits member", 2, {{"type", "quota_status"}}, kNoLimits, true},
        {"limits inside limits null", 0, {{"type", "quota_status"}, {"limits", {{"limits", nullptr}}}}, nullptr, false},
        {"limits not an object", 0, {{"type", "quota_status"}, {"limits", 5}}, kNoLimits, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCoordinator coordinator;
        script_all(coordinator, c.online, c.quota);
        Workspace ws;
        const Json report = ws.report({"quota", "status", "--coordinator", coordinator.tcp_endpoint(), "--json"});
        EXPECT_EQ(report["limits"], c.limits);
        EXPECT_EQ(report["next_blocked_action"].is_null(), c.blocked_is_null);
        EXPECT_EQ(report["quota_configuration_source"], "coordinator");
        // Only the first case's reply carries a window, tier and usage; the others must leave all
        // three null.
        if (!c.quota.contains("window_seconds")) {
            EXPECT_EQ(report["window_seconds"], nullptr);
            EXPECT_EQ(report["quota_tier"], nullptr);
            EXPECT_EQ(report["current_usage"]["scoped_resource_usage"], nullptr);
        }
        // Without a session the trusted forms carry the options' scope.
        EXPECT_EQ(e2e::payloads(coordinator).back(),
                  e2e::trusted_form({{"type", "quota_status"}}, "tenant", "project", "user"));
    }
}

TEST(QuotaStatus, AnyFetchRefusedFailsWithoutReport) {
    // Refuses each fetch in turn. Any refusal ends with policy exit 23, no stdout, and the
    // coordinator's error reply quoted as JSON.
    for (const std::string refused : {"list_node_descriptors", "list_task_events", "quota_status"}) {
        SCOPED_TRACE(refused);
        ScriptedCoordinator coordinator;
        script_all(coordinator, 1, kQuota, refused);
        Workspace ws;
        const auto result = ws.run({"quota", "status", "--coordinator", coordinator.tcp_endpoint(), "--json"});
        EXPECT_EQ(result.exit_code, 23);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  "Error (policy, exit 23): coordinator error (policy, exit 23): "
                  "{\"message\":\"tenant suspended\",\"type\":\"error\"}\n");
        // The refused operation is the last payload received, so the fetches after it are never
        // sent.
        EXPECT_EQ(e2e::payloads(coordinator).back()["type"], refused);
    }

    // A remote coordinator without a matching session is refused before anything is sent, and
    // an unreadable link ends the command first.
    Workspace ws;
    // A remote coordinator with no matching authenticated session is rejected before any
    // connection is made.
    ws.link("acme", "rocket", "ada", "https://coord.example");
    const auto remote = ws.run({"quota", "status", "--json"});
    EXPECT_EQ(remote.exit_code, 1);
    EXPECT_EQ(remote.err.rfind("Error (unknown, exit 1): no authenticated CLI session matches coordinator "
                               "https://coord.example",
                               0),
              0u)
        << remote.err;
    // Overwrites the link with invalid JSON. The parse error is reported before the coordinator or
    // session is considered.
    testkit::write_file(ws.link_path(), "{not json");
    const auto broken = ws.run({"quota", "status", "--json"});
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_EQ(broken.out, "");
    EXPECT_EQ(broken.err.rfind("Error (unknown, exit 1): failed to parse " + ws.link_path().string() + ": ", 0), 0u)
        << broken.err;
}
