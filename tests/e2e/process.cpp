// `process abort`, `cancel` and `restart`, and `admin stop-process`, through the real program:
// confirmation before anything is looked at, the offline forms, the one request each sends and
// how the coordinator's answer becomes the report and the exit status.

#include <cctype>
#include <map>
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

struct Member {
    std::string sub;  // the subcommand word
    std::string operation;
    std::string request_type;
    std::string accepted_word;
    std::string summary_key;
    bool acting_user;  // whether the trusted form names the acting user
};

const std::vector<Member> kFamily = {
    {"abort", "abort_virtual_process", "abort_process", "process_aborted", "abort_request", true},
    {"cancel", "cancel_virtual_process", "cancel_process", "process_cancellation_requested", "cancel_request", true},
    {"restart", "restart_virtual_process", "start_process", "process_started", "restart_request", false},
};

std::vector<std::string> args_of(const Member& m, std::vector<std::string> extra) {
    std::vector<std::string> args{"process", m.sub};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

Json public_request(const Member& m, const std::string& process) {
    Json request{{"type", m.request_type}, {"process", process}};
    if (m.sub == "restart") request["restart"] = true;
    return request;
}

Json trusted_request(const Member& m, const std::string& process, const std::string& tenant, const std::string& project,
                     const std::string& user) {
    return e2e::trusted_form(public_request(m, process), tenant, project,
                             m.acting_user ? std::optional<std::string>(user) : std::nullopt);
}

}  // namespace

TEST(ProcessSteer, ConfirmationComesFirstAndSendsNothing) {
    // The spelled-out form of one: abort with no coordinator anywhere.
    Workspace bare;
    const auto abort = bare.run({"process", "abort", "--json"});
    EXPECT_EQ(abort.exit_code, 23);
    const Json report = core::parse_json(abort.out);
    EXPECT_EQ(report["command"], "process abort");
    EXPECT_EQ(report["status"], "confirmation_required");
    EXPECT_EQ(report["operation"], "abort_virtual_process");
    EXPECT_EQ(report["target"],
              (Json{{"coordinator", nullptr}, {"process", "vp-current"}, {"project", "project"}, {"tenant", "tenant"}}));
    EXPECT_EQ(report["next_actions"][0], "brindlemoor process abort --process vp-current --yes");
    EXPECT_EQ(report["coordinator_request_sent"], false);
    EXPECT_EQ(report["machine_error"]["message"], "process abort requires --yes before abort_virtual_process");
    EXPECT_EQ(report["machine_error"]["process_exit_code_applied"], true);

    ScriptedCoordinator coordinator;
    const std::string endpoint = coordinator.tcp_endpoint();
    for (const auto& m : kFamily) {
        SCOPED_TRACE(m.sub);
        struct Case {
            std::string name;
            std::vector<std::string> extra;
            bool session;
            Json target;
        };
        const std::vector<Case> cases = {
            {"explicit coordinator, options as typed",
             {"--coordinator", endpoint, "--tenant", "beta", "--process", "vp 9"},
             false,
             {{"coordinator", endpoint}, {"tenant", "beta"}, {"project", "project"}, {"process", "vp 9"}}},
            // The target is the scope after the session completed it, not what was typed.
            {"scope from the stored session",
             {"--tenant", "beta"},
             true,
             {{"coordinator", endpoint}, {"tenant", "acme"}, {"project", "rocket"}, {"process", "vp-current"}}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Workspace ws;
            if (c.session) ws.session(e2e::human_session(endpoint));
            std::vector<std::string> args = args_of(m, c.extra);
            if (m.sub == "cancel") args.insert(args.end(), {"--node", "n1", "--task", "t1"});
            args.push_back("--json");
            const auto result = ws.run(args);
            EXPECT_EQ(result.exit_code, 23) << result.err;
            const Json refused = core::parse_json(result.out);
            Json target = c.target;
            if (m.sub == "cancel") target.update(Json{{"node", "n1"}, {"task", "t1"}});
            EXPECT_EQ(refused["target"], target);
            EXPECT_EQ(refused["command"], "process " + m.sub);
            EXPECT_EQ(refused["operation"], m.operation);
            // Inserted as given, unquoted, with no other option.
            EXPECT_EQ(refused["next_actions"][0],
                      "brindlemoor process " + m.sub + " --process " + target["process"].get<std::string>() + " --yes");
        }
    }
    EXPECT_EQ(coordinator.connections_accepted(), 0u);
}

TEST(ProcessSteer, OfflineWithYes) {
    ScriptedCoordinator coordinator;
    Workspace ws;
    ws.session(e2e::human_session(coordinator.tcp_endpoint(), std::nullopt));
    EXPECT_EQ(ws.report({"process", "abort", "--yes", "--json"}),
              (Json{{"command", "process abort"},
                    {"process", "vp-current"},
                    {"requires_confirmation", false},
                    {"status", "requires_coordinator"}}));
    EXPECT_EQ(ws.report({"process", "cancel", "--yes", "--json"}),
              (Json{{"cancel_request",
                     {{"explicit_user_action", true},
                      {"operation", "cancel_virtual_process"},
                      {"status", "requires_coordinator"},
                      {"whole_process_cancel_available", true}}},
                    {"command", "process cancel"},
                    {"node", nullptr},
                    {"process", "vp-current"},
                    {"requires_confirmation", false},
                    {"status", "requires_coordinator"},
                    {"task", nullptr}}));
    EXPECT_EQ(ws.report({"process", "restart", "--yes", "--process", "vp-2", "--json"}),
              (Json{{"command", "process restart"},
                    {"process", "vp-2"},
                    {"requires_confirmation", false},
                    {"restart_request",
                     {{"explicit_user_action", true}, {"operation", "restart_virtual_process"}, {"status", "requires_coordinator"}}},
                    {"status", "requires_coordinator"}}));
    const auto cancel = ws.report({"process", "cancel", "--yes", "--node", "n1", "--task", "t1", "--json"});
    EXPECT_EQ(cancel["node"], "n1");
    EXPECT_EQ(cancel["task"], "t1");
    EXPECT_EQ(ws.run({"process", "cancel", "--yes"}).exit_code, 0);
    EXPECT_EQ(coordinator.connections_accepted(), 0u);
}

TEST(ProcessSteer, AcceptedAnswers) {
    const std::map<std::string, Json> replies = {
        {"abort", {{"type", "process_aborted"}}},
        {"cancel", {{"type", "process_cancellation_requested"}, {"process", "vp-3"}, {"cancelled_tasks", {"t1", "t2"}}}},
        {"restart", {{"type", "process_started"}, {"process", "vp-3"}, {"epoch", 8}}},
    };
    for (const auto& m : kFamily) {
        SCOPED_TRACE(m.sub);
        ScriptedCoordinator coordinator;
        coordinator.script(m.request_type, Action::reply(replies.at(m.sub)));
        const std::string endpoint = coordinator.tcp_endpoint();
        Workspace ws;
        std::vector<std::string> args =
            args_of(m, {"--coordinator", endpoint, "--yes", "--process", "vp-3", "--user", "bo", "--json"});
        if (m.sub == "cancel") args.insert(args.end(), {"--node", "n1", "--task", "t1"});
        const Json report = ws.report(args);
        // --node and --task go nowhere; restart's trusted form names no acting user.
        EXPECT_EQ(e2e::payloads(coordinator),
                  (std::vector<Json>{trusted_request(m, "vp-3", "tenant", "project", "bo")}));
        EXPECT_EQ(coordinator.frames()[0].json()["request_id"], "cli-1");
        EXPECT_EQ(report["command"], "process " + m.sub);
        EXPECT_EQ(report["coordinator"], endpoint);
        EXPECT_EQ(report["process"], "vp-3");
        EXPECT_EQ(report["requires_confirmation"], false);
        EXPECT_EQ(report["response"], replies.at(m.sub));
        EXPECT_EQ(report["coordinator_session_requests"], 1);
        EXPECT_EQ(report[m.summary_key]["accepted"], true);
        EXPECT_EQ(report[m.summary_key]["operation"], m.operation);
        EXPECT_EQ(report.contains("status"), m.sub == "abort");
        if (m.sub == "abort") {
            EXPECT_EQ(report["status"], "aborted");
            EXPECT_EQ(report["abort_request"], (Json{{"accepted", true},
                                                     {"cooperative", false},
                                                     {"forced", true},
                                                     {"operation", "abort_virtual_process"},
                                                     {"process_slot_released", true}}));
        }
        if (m.sub == "cancel") {
            EXPECT_EQ(report["node"], "n1");
            EXPECT_EQ(report["task"], "t1");
            EXPECT_EQ(report["cancel_request"]["cancelled_task_count"], 2);
        }
        if (m.sub == "restart") {
            EXPECT_EQ(report["restart_request"]["coordinator_epoch"], 8);
        }
    }
}

TEST(ProcessSteer, AuthenticatedFormUsesTheSessionScope) {
    for (const auto& m : kFamily) {
        SCOPED_TRACE(m.sub);
        ScriptedCoordinator coordinator;
        coordinator.script(m.request_type, Action::reply({{"type", m.accepted_word}}));
        Workspace ws;
        ws.session(e2e::human_session(coordinator.tcp_endpoint()));
        const Json report = ws.report(args_of(m, {"--yes", "--json"}));
        EXPECT_EQ(e2e::payloads(coordinator),
                  (std::vector<Json>{{{"type", "authenticated"},
                                      {"session_secret", "s3cret"},
                                      {"request", public_request(m, "vp-current")}}}));
        EXPECT_EQ(report["coordinator"], coordinator.tcp_endpoint());
        EXPECT_EQ(report.dump().find("s3cret"), std::string::npos);
    }
}

// A reply of another type is a refusal: the summary says why and its status is the exit
// status; a refused abort is no longer reported as "aborted".
TEST(ProcessSteer, RefusalsCarryTheirExitStatus) {
    struct Reply {
        std::string name;
        Json reply;
        int status;
        Json error;
    };
    for (const auto& m : kFamily) {
        SCOPED_TRACE(m.sub);
        std::string shouting = m.accepted_word;
        for (auto& ch : shouting) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        const std::vector<Reply> replies = {
            {"classified message", {{"type", "refused"}, {"message", "not authorized for vp-3"}}, 21,
             "not authorized for vp-3"},
            {"no message", {{"type", "later"}}, 1, "coordinator rejected process " + m.sub},
            {"accepted word in another case", {{"type", shouting}}, 1, "coordinator rejected process " + m.sub},
        };
        for (const auto& r : replies) {
            SCOPED_TRACE(r.name);
            ScriptedCoordinator coordinator;
            coordinator.script(m.request_type, Action::reply(r.reply));
            Workspace ws;
            for (const bool json : {true, false}) {
                std::vector<std::string> args = args_of(m, {"--coordinator", coordinator.tcp_endpoint(), "--yes"});
                if (json) args.push_back("--json");
                const auto result = ws.run(args);
                EXPECT_EQ(result.exit_code, r.status) << result.out << result.err;
                EXPECT_EQ(result.err, "");
                if (!json) continue;
                const Json report = core::parse_json(result.out);
                const Json& summary = report[m.summary_key];
                EXPECT_EQ(summary["accepted"], false);
                EXPECT_EQ(summary["status"], r.reply["type"]);
                EXPECT_EQ(summary["error"], r.error);
                EXPECT_EQ(summary["machine_error"]["message"], r.error);
                EXPECT_EQ(summary["machine_error"]["stable_exit_code"], r.status);
                EXPECT_EQ(summary["machine_error"]["process_exit_code_applied"], true);
                EXPECT_FALSE(report.contains("status"));
                EXPECT_EQ(report["response"], r.reply);
            }
        }
    }
}

TEST(ProcessSteer, FailuresPrintNoReport) {
    for (const auto& m : kFamily) {
        SCOPED_TRACE(m.sub);
        ScriptedCoordinator coordinator;
        coordinator.script(m.request_type, Action::error(e2e::kMismatchMessage));
        e2e::expect_request_failures(coordinator.tcp_endpoint(), [&](const std::string& endpoint) {
            return args_of(m, {"--coordinator", endpoint, "--yes", "--json"});
        });
    }
}

// `admin stop-process` is the cancel handler run without the stored session, whatever the
// directory holds.
TEST(ProcessSteer, AdminStopProcessIgnoresTheStoredSession) {
    ScriptedCoordinator coordinator;
    coordinator.script("cancel_process", Action::reply({{"type", "process_cancellation_requested"}}));
    const std::string endpoint = coordinator.tcp_endpoint();
    Workspace ws;
    ws.session(e2e::human_session(endpoint));

    // The session supplies no coordinator: offline with --yes, and a target from the options without it.
    EXPECT_EQ(ws.report({"admin", "stop-process", "--yes", "--json"})["status"], "requires_coordinator");
    const auto unconfirmed = ws.run({"admin", "stop-process", "--coordinator", endpoint, "--json"});
    EXPECT_EQ(unconfirmed.exit_code, 23);
    const Json refused = core::parse_json(unconfirmed.out);
    EXPECT_EQ(refused["command"], "process cancel");
    EXPECT_EQ(refused["operation"], "cancel_virtual_process");
    EXPECT_EQ(refused["target"], (Json{{"coordinator", endpoint},
                                       {"node", nullptr},
                                       {"process", "vp-current"},
                                       {"project", "project"},
                                       {"task", nullptr},
                                       {"tenant", "tenant"}}));
    EXPECT_EQ(refused["next_actions"][0], "brindlemoor process cancel --process vp-current --yes");
    EXPECT_EQ(coordinator.connections_accepted(), 0u);

    // The session's coordinator still gets the trusted form with the options' scope.
    const Json report = ws.report({"admin", "stop-process", "--coordinator", endpoint, "--yes", "--tenant", "ops", "--json"});
    EXPECT_EQ(e2e::payloads(coordinator),
              (std::vector<Json>{e2e::trusted_form({{"type", "cancel_process"}, {"process", "vp-current"}}, "ops",
                                                   "project", "user")}));
    EXPECT_EQ(report["command"], "process cancel");
    EXPECT_EQ(report["cancel_request"]["accepted"], true);

    // A remote coordinator is refused even with a session for it.
    Workspace remote;
    remote.session(e2e::human_session("https://coord.example"));
    const auto result = remote.run({"admin", "stop-process", "--coordinator", "https://coord.example", "--yes", "--json"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "Error (unknown, exit 1): no authenticated CLI session matches coordinator https://coord.example; run "
              "`brindlemoor login --browser` from the current project\n");
}
