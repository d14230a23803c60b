// `process abort`, `cancel` and `restart`, and `admin stop-process`, through the real program:
// confirmation before anything is looked at, the offline forms, the one request each sends and
// how the coordinator's answer becomes the report and the exit status.

#include <cctype>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "machine_errors.hpp"
#include "scripted_coordinator.hpp"
#include "testkit.hpp"
#include "workspace.hpp"

using Json = nlohmann::json;
using e2e::Workspace;
using scripted::Action;
using scripted::ScriptedCoordinator;

namespace {

// One row of the steering family, tying a subcommand word to the operation name its reports use,
// the request type the coordinator is scripted on, the reply type that counts as acceptance and
// the report member that holds the summary.
struct Member {
    std::string sub;  // the subcommand word
    std::string operation;
    std::string request_type;
    // Matched exactly: RefusalsCarryTheirExitStatus sends this word in upper case and expects a
    // refusal, so acceptance depends on case.
    std::string accepted_word;
    // Report member that carries accepted, operation and, on refusal, status, error and
    // machine_error; abort, cancel and restart use abort_request, cancel_request and
    // restart_request.
    std::string summary_key;
    bool acting_user;  // whether the trusted form names the acting user
};

// Restart differs from the other two rows in three ways: its request type is start_process rather
// than a restart word, its public request carries restart set to true, and its trusted_form
// request names no acting user.
const std::vector<Member> kFamily = {
    {"abort", "abort_virtual_process", "abort_process", "process_aborted", "abort_request", true},
    {"cancel", "cancel_virtual_process", "cancel_process", "process_cancellation_requested", "cancel_request", true},
    {"restart", "restart_virtual_process", "start_process", "process_started", "restart_request", false},
};

// Returns "process", the subcommand, then extra in the order given; cancel's --node and --task are
// appended by callers afterwards, so they always come after the row's own options.
std::vector<std::string> args_of(const Member& m, std::vector<std::string> extra) {
    std::vector<std::string> args{"process", m.sub};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Shape the tests expect inside an authenticated envelope, with no scope or user. For example,
// restart of vp-3 gives {"type":"start_process","process":"vp-3","restart":true}, while abort
// gives only type and process.
Json public_request(const Member& m, const std::string& process) {
    Json request{{"type", m.request_type}, {"process", process}};
    if (m.sub == "restart") request["restart"] = true;
    return request;
}

// Scope is always added; the user goes through only when acting_user is set. So restart run with a
// user option still expects a request with no acting user.
Json trusted_request(const Member& m, const std::string& process, const std::string& tenant, const std::string& project,
                     const std::string& user) {
    return e2e::trusted_form(public_request(m, process), tenant, project,
                             m.acting_user ? std::optional<std::string>(user) : std::nullopt);
}

}  // namespace

// Every run here lacks --yes, and each must exit 23 with a refused report before any connection is
// made; the single coordinator's zero count at the end covers all of them.
TEST(ProcessSteer, ConfirmationComesFirstAndSendsNothing) {
    // The spelled-out form of one: abort with no coordinator anywhere.
    Workspace bare;
    // With no options and no session, the target falls back to process vp-current, tenant "tenant"
    // and project "project", and the coordinator is null rather than absent.
    const auto abort = bare.run({"process", "abort", "--json"});
    EXPECT_EQ(abort.exit_code, 23);
    const Json report = Json::parse(abort.out);
    EXPECT_EQ(report["command"], "process abort");
    EXPECT_EQ(report["status"], "confirmation_required");
    EXPECT_EQ(report["operation"], "abort_virtual_process");
    EXPECT_EQ(
        report["target"],
        (Json{{"coordinator", nullptr}, {"process", "vp-current"}, {"project", "project"}, {"tenant", "tenant"}}));
    // The suggested retry names only --process and --yes; --json and every scope option are
    // dropped.
    EXPECT_EQ(report["next_actions"][0], "brindlemoor process abort --process vp-current --yes");
    EXPECT_EQ(report["coordinator_request_sent"], false);
    EXPECT_EQ(report["machine_error"]["message"], "process abort requires --yes before abort_virtual_process");
    EXPECT_EQ(report["machine_error"]["process_exit_code_applied"], true);

    // One coordinator serves every case so that the zero-connection check after the loop proves
    // that none of the six refused runs reached it.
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
        // The first case shows options echoed as typed, including a process id with a space. The
        // second shows a session replacing the typed --tenant with its own tenant and project and
        // supplying the coordinator.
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
            // The session names this endpoint, so in the session case the coordinator in the
            // target comes from it and no --coordinator is passed.
            if (c.session) ws.session(e2e::human_session(endpoint));
            std::vector<std::string> args = args_of(m, c.extra);
            // Only cancel takes --node and --task, and only cancel's target gains those two keys.
            if (m.sub == "cancel") args.insert(args.end(), {"--node", "n1", "--task", "t1"});
            args.push_back("--json");
            const auto result = ws.run(args);
            EXPECT_EQ(result.exit_code, 23) << result.err;
            const Json refused = Json::parse(result.out);
            Json target = c.target;
            // update merges node and task into the expected target while leaving the other four
            // keys as they are.
            if (m.sub == "cancel") target.update(Json{{"node", "n1"}, {"task", "t1"}});
            EXPECT_EQ(refused["target"], target);
            EXPECT_EQ(refused["command"], "process " + m.sub);
            EXPECT_EQ(refused["operation"], m.operation);
            // Inserted as given, unquoted, with no other option.
            EXPECT_EQ(refused["next_actions"][0],
                      "brindlemoor process " + m.sub + " --process " + target["process"].get<std::string>() + " --yes");
        }
    }
    // Zero connections across both cases and all three subcommands show that confirmation is
    // checked before anything is sent.
    EXPECT_EQ(coordinator.connections_accepted(), 0u);
}

// A session made with no secret supplies no coordinator, so even with --yes each command stops at
// requires_coordinator and reports what it would have done.
TEST(ProcessSteer, OfflineWithYes) {
    ScriptedCoordinator coordinator;
    Workspace ws;
    ws.session(e2e::human_session(coordinator.tcp_endpoint(), std::nullopt));
    // Abort's offline report has no summary object, while cancel and restart each carry one under
    // their summary key.
    EXPECT_EQ(ws.report({"process", "abort", "--yes", "--json"}), (Json{{"command", "process abort"},
                                                                        {"process", "vp-current"},
                                                                        {"requires_confirmation", false},
                                                                        {"status", "requires_coordinator"}}));
    // Cancel without --node or --task reports both as null and marks a whole-process cancel as
    // available.
    EXPECT_EQ(ws.report({"process", "cancel", "--yes", "--json"}), (Json{{"cancel_request",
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
                     {{"explicit_user_action", true},
                      {"operation", "restart_virtual_process"},
                      {"status", "requires_coordinator"}}},
                    {"status", "requires_coordinator"}}));
    // When given, node and task are echoed into the offline report unchanged.
    const auto cancel = ws.report({"process", "cancel", "--yes", "--node", "n1", "--task", "t1", "--json"});
    EXPECT_EQ(cancel["node"], "n1");
    EXPECT_EQ(cancel["task"], "t1");
    // The readable form of the offline cancel also exits 0, so requires_coordinator is not treated
    // as an error.
    EXPECT_EQ(ws.run({"process", "cancel", "--yes"}).exit_code, 0);
    // Four offline runs and no connection: a secretless session gives the program nothing to
    // connect to.
    EXPECT_EQ(coordinator.connections_accepted(), 0u);
}

// Without a session but with an explicit coordinator, each member sends one trusted_form request.
// The report echoes the reply whole under response and derives its summary fields from it.
TEST(ProcessSteer, AcceptedAnswers) {
    // Abort's reply is only its type. Cancel's lists two cancelled tasks, which the summary counts
    // as 2. Restart's carries epoch 8, which surfaces as coordinator_epoch.
    const std::map<std::string, Json> replies = {
        {"abort", {{"type", "process_aborted"}}},
        {"cancel",
         {{"type", "process_cancellation_requested"}, {"process", "vp-3"}, {"cancelled_tasks", {"t1", "t2"}}}},
        {"restart", {{"type", "process_started"}, {"process", "vp-3"}, {"epoch", 8}}},
    };
    for (const auto& m : kFamily) {
        SCOPED_TRACE(m.sub);
        ScriptedCoordinator coordinator;
        // The reply is bound to the row's request type, so a request of any other type would not
        // get this accepting answer.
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
        // The first frame of a fresh run carries request id cli-1.
        EXPECT_EQ(coordinator.frames()[0].json()["request_id"], "cli-1");
        EXPECT_EQ(report["command"], "process " + m.sub);
        EXPECT_EQ(report["coordinator"], endpoint);
        EXPECT_EQ(report["process"], "vp-3");
        EXPECT_EQ(report["requires_confirmation"], false);
        EXPECT_EQ(report["response"], replies.at(m.sub));
        // Each command makes exactly one coordinator request.
        EXPECT_EQ(report["coordinator_session_requests"], 1);
        EXPECT_EQ(report[m.summary_key]["accepted"], true);
        EXPECT_EQ(report[m.summary_key]["operation"], m.operation);
        // Only abort adds a top-level status, "aborted"; cancel and restart reports carry none.
        EXPECT_EQ(report.contains("status"), m.sub == "abort");
        if (m.sub == "abort") {
            EXPECT_EQ(report["status"], "aborted");
            // Abort's accepted summary is fixed: forced, not cooperative, and the process slot
            // released.
            EXPECT_EQ(report["abort_request"], (Json{{"accepted", true},
                                                     {"cooperative", false},
                                                     {"forced", true},
                                                     {"operation", "abort_virtual_process"},
                                                     {"process_slot_released", true}}));
        }
        if (m.sub == "cancel") {
            EXPECT_EQ(report["node"], "n1");
            EXPECT_EQ(report["task"], "t1");
            // The count is the length of the reply's cancelled_tasks array, two here.
            EXPECT_EQ(report["cancel_request"]["cancelled_task_count"], 2);
        }
        if (m.sub == "restart") {
            // The reply's epoch, 8, is copied into the restart summary as coordinator_epoch.
            EXPECT_EQ(report["restart_request"]["coordinator_epoch"], 8);
        }
    }
}

// A session with a secret turns the request into an authenticated envelope around the public
// request. Scope lives only in the session, and the secret must not appear anywhere in the report.
TEST(ProcessSteer, AuthenticatedFormUsesTheSessionScope) {
    for (const auto& m : kFamily) {
        SCOPED_TRACE(m.sub);
        ScriptedCoordinator coordinator;
        // A reply holding nothing but the accepted type is enough for the command to succeed.
        coordinator.script(m.request_type, Action::reply({{"type", m.accepted_word}}));
        Workspace ws;
        ws.session(e2e::human_session(coordinator.tcp_endpoint()));
        // No --process is given, so the public request names vp-current.
        const Json report = ws.report(args_of(m, {"--yes", "--json"}));
        EXPECT_EQ(e2e::payloads(coordinator), (std::vector<Json>{{{"type", "authenticated"},
                                                                  {"session_secret", "s3cret"},
                                                                  {"request", public_request(m, "vp-current")}}}));
        EXPECT_EQ(report["coordinator"], coordinator.tcp_endpoint());
        // The secret is searched for in the whole serialized report, which covers the echoed
        // response and every summary field.
        EXPECT_EQ(report.dump().find("s3cret"), std::string::npos);
    }
}

// A reply of another type is a refusal: the summary says why and its status is the exit
// status; a refused abort is no longer reported as "aborted".
TEST(ProcessSteer, RefusalsCarryTheirExitStatus) {
    // One refusing reply, with the exit status and error text it must produce; the status is also
    // expected as the summary's stable_exit_code.
    struct Reply {
        std::string name;
        Json reply;
        int status;
        Json error;
    };
    for (const auto& m : kFamily) {
        SCOPED_TRACE(m.sub);
        std::string shouting = m.accepted_word;
        // Casting to unsigned char before toupper keeps negative char values out of its domain;
        // for example process_aborted becomes PROCESS_ABORTED.
        for (auto& ch : shouting) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // A message is classified: "not authorized for vp-3" gives exit 21 and is used as the
        // error. A reply without a message, or one whose type is the accepted word in upper case,
        // gives exit 1 and "coordinator rejected process <sub>".
        const std::vector<Reply> replies = {
            {"classified message",
             {{"type", "refused"}, {"message", "not authorized for vp-3"}},
             21,
             "not authorized for vp-3"},
            {"no message", {{"type", "later"}}, 1, "coordinator rejected process " + m.sub},
            {"accepted word in another case", {{"type", shouting}}, 1, "coordinator rejected process " + m.sub},
        };
        for (const auto& r : replies) {
            SCOPED_TRACE(r.name);
            ScriptedCoordinator coordinator;
            coordinator.script(m.request_type, Action::reply(r.reply));
            Workspace ws;
            // The same workspace and coordinator run the JSON and the readable form in turn. Both
            // must exit with the refusal's status and leave stderr empty.
            for (const bool json : {true, false}) {
                std::vector<std::string> args = args_of(m, {"--coordinator", coordinator.tcp_endpoint(), "--yes"});
                if (json) args.push_back("--json");
                const auto result = ws.run(args);
                EXPECT_EQ(result.exit_code, r.status) << result.out << result.err;
                // A refusal is delivered as a report, not an error line, so nothing reaches stderr
                // in either form.
                EXPECT_EQ(result.err, "");
                // Only the JSON form's content is checked; the readable output is only required to
                // come with the right exit status.
                if (!json) continue;
                const Json report = Json::parse(result.out);
                const Json& summary = report[m.summary_key];
                EXPECT_EQ(summary["accepted"], false);
                // The summary's status is the reply's type verbatim, for example "later".
                EXPECT_EQ(summary["status"], r.reply["type"]);
                EXPECT_EQ(summary["error"], r.error);
                EXPECT_EQ(summary["machine_error"]["message"], r.error);
                EXPECT_EQ(summary["machine_error"]["stable_exit_code"], r.status);
                EXPECT_EQ(summary["machine_error"]["process_exit_code_applied"], true);
                // No top-level status at all, so a refused abort is never reported as "aborted".
                EXPECT_FALSE(report.contains("status"));
                EXPECT_EQ(report["response"], r.reply);
            }
        }
    }
}

// Each member gets a coordinator error reply carrying the shared mismatch message, and the shared
// helper checks the failure for argument lists built around whatever endpoint it supplies.
TEST(ProcessSteer, FailuresPrintNoReport) {
    for (const auto& m : kFamily) {
        SCOPED_TRACE(m.sub);
        ScriptedCoordinator coordinator;
        coordinator.script(m.request_type, Action::error(e2e::kMismatchMessage));
        // The helper passes the endpoint in, so the argument list is rebuilt for each endpoint it
        // tries.
        e2e::expect_request_failures(coordinator.tcp_endpoint(), [&](const std::string& endpoint) {
            return args_of(m, {"--coordinator", endpoint, "--yes", "--json"});
        });
    }
}

// `admin stop-process` is the cancel handler run without the stored session, whatever the
// directory holds.
TEST(ProcessSteer, AdminStopProcessIgnoresTheStoredSession) {
    // Only cancel_process is scripted, so the run that reaches the coordinator must send a cancel
    // request.
    ScriptedCoordinator coordinator;
    coordinator.script("cancel_process", Action::reply({{"type", "process_cancellation_requested"}}));
    const std::string endpoint = coordinator.tcp_endpoint();
    Workspace ws;
    ws.session(e2e::human_session(endpoint));

    // The session supplies no coordinator: offline with --yes, and a target from the options without it.
    EXPECT_EQ(ws.report({"admin", "stop-process", "--yes", "--json"})["status"], "requires_coordinator");
    // Without --yes the refusal happens first and reuses cancel's report: command "process
    // cancel", target from options and defaults only, and node and task null.
    const auto unconfirmed = ws.run({"admin", "stop-process", "--coordinator", endpoint, "--json"});
    EXPECT_EQ(unconfirmed.exit_code, 23);
    const Json refused = Json::parse(unconfirmed.out);
    EXPECT_EQ(refused["command"], "process cancel");
    EXPECT_EQ(refused["operation"], "cancel_virtual_process");
    EXPECT_EQ(refused["target"], (Json{{"coordinator", endpoint},
                                       {"node", nullptr},
                                       {"process", "vp-current"},
                                       {"project", "project"},
                                       {"task", nullptr},
                                       {"tenant", "tenant"}}));
    // The suggested retry is the process cancel command, not admin stop-process.
    EXPECT_EQ(refused["next_actions"][0], "brindlemoor process cancel --process vp-current --yes");
    // Both runs so far ended before any connection was made.
    EXPECT_EQ(coordinator.connections_accepted(), 0u);

    // The session's coordinator still gets the trusted form with the options' scope.
    const Json report =
        ws.report({"admin", "stop-process", "--coordinator", endpoint, "--yes", "--tenant", "ops", "--json"});
    // Even with a session for this endpoint the request is the trusted_form request, not an
    // authenticated envelope: tenant ops from --tenant, the default project and user "user".
    EXPECT_EQ(e2e::payloads(coordinator),
              (std::vector<Json>{e2e::trusted_form({{"type", "cancel_process"}, {"process", "vp-current"}}, "ops",
                                                   "project", "user")}));
    EXPECT_EQ(report["command"], "process cancel");
    EXPECT_EQ(report["cancel_request"]["accepted"], true);

    // A remote coordinator is refused even with a session for it.
    Workspace remote;
    // With a session for a remote https coordinator the command exits 1 with an error line and no
    // report, so admin stop-process accepts no remote coordinator and takes no credential from the
    // session.
    remote.session(e2e::human_session("https://coord.example"));
    const auto result =
        remote.run({"admin", "stop-process", "--coordinator", "https://coord.example", "--yes", "--json"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "Error (unknown, exit 1): no authenticated CLI session matches coordinator https://coord.example; run "
              "`brindlemoor login --browser` from the current project\n");
}


// `process list` through the real program: the process scope rule, the two request forms and
// the reply passed through, offline and against the scripted coordinator.
namespace list_cases {

namespace {

// The complete offline report, with an empty processes array; each of the three offline runs below
// must equal it exactly.
const Json kOffline{{"command", "process list"}, {"processes", Json::array()}, {"status", "requires_coordinator"}};

}  // namespace

// Neither an empty workspace, nor a session with no secret, nor a linked project with a
// coordinator gives process list a coordinator. Every run stays offline and makes no connection.
TEST(ProcessList, WithoutCoordinatorNothingIsSent) {
    ScriptedCoordinator coordinator;
    Workspace ws;
    EXPECT_EQ(ws.report({"process", "list", "--json"}), kOffline);
    // A session without a secret names no coordinator for this rule.
    ws.session(e2e::human_session(coordinator.tcp_endpoint(), std::nullopt));
    EXPECT_EQ(ws.report({"process", "list", "--json"}), kOffline);
    // Nor does the project link.
    ws.link("acme", "rocket", "ada", coordinator.tcp_endpoint());
    EXPECT_EQ(ws.report({"process", "list", "--json"}), kOffline);
    EXPECT_EQ(coordinator.connections_accepted(), 0u);
    // The readable offline form is two fixed lines and exits 0.
    const auto readable = ws.run({"process", "list"});
    EXPECT_EQ(readable.exit_code, 0);
    EXPECT_EQ(readable.out, "Brindlemoor process list\nstatus: requires_coordinator\n");
}

// Without a session the request uses trusted_form with default scope; with an authenticated
// session the envelope holds a bare list_processes request and the report shows the session's
// scope.
TEST(ProcessList, TrustedAndAuthenticatedForms) {
    ScriptedCoordinator coordinator;
    const Json reply{{"type", "processes"}, {"processes", {{{"process", "vp-1"}, {"state", "running"}}}}};
    coordinator.script("list_processes", Action::reply(reply));
    const std::string endpoint = coordinator.tcp_endpoint();
    // Expected full report: processes copied from the reply, status ok and one request, with the
    // scope fields as given.
    const auto report_of = [&](const std::string& tenant, const std::string& project, const std::string& user) {
        return Json{{"command", "process list"},
                    {"coordinator", endpoint},
                    {"coordinator_session_requests", 1},
                    {"processes", reply["processes"]},
                    {"project", project},
                    {"response", reply},
                    {"status", "ok"},
                    {"tenant", tenant},
                    {"user", user}};
    };

    // A loopback coordinator without a session gets the trusted form; the defaults are a scope.
    Workspace ws;
    // The defaults count as a real scope: tenant "tenant", project "project" and user "user" are
    // sent as actor_user.
    EXPECT_EQ(ws.report({"process", "list", "--coordinator", endpoint, "--json"}),
              report_of("tenant", "project", "user"));
    // back() is the most recent frame, that is, the request of the run just made.
    EXPECT_EQ(coordinator.frames().back().json()["payload"],
              (Json{{"type", "list_processes"}, {"tenant", "tenant"}, {"project", "project"}, {"actor_user", "user"}}));

    // An authenticated session supplies the coordinator and its scope beats the options.
    ws.session(e2e::human_session(endpoint));
    // Two runs: no options, then a --coordinator written with the scheme prefix plus --tenant
    // beta. Both must report the session's tenant, project and user, so the typed tenant loses.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"--coordinator", "brindlemoor+tcp://" + endpoint, "--tenant", "beta"}}) {
        std::vector<std::string> args{"process", "list", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        Json expected = report_of("acme", "rocket", "ada");
        // The report echoes the coordinator as typed, scheme prefix included, rather than the
        // normalized endpoint.
        if (!extra.empty()) expected["coordinator"] = extra[1];
        EXPECT_EQ(ws.report(args), expected);
        // The inner request is a bare list_processes in both runs, so no option reaches the
        // request.
        EXPECT_EQ(
            coordinator.frames().back().json()["payload"],
            (Json{{"type", "authenticated"}, {"session_secret", "s3cret"}, {"request", {{"type", "list_processes"}}}}));
    }
}

// The processes member is copied as the reply holds it, even when it is null or text. When it is
// absent, or the reply is not an object, the report falls back to an empty array; response always
// echoes the whole reply.
TEST(ProcessList, ProcessesAsTheReplyHoldsThem) {
    struct Case {
        std::string name;
        Json reply;
        Json processes;
    };
    const std::vector<Case> cases = {
        {"no member", {{"type", "processes"}}, Json::array()},
        {"null kept", {{"type", "processes"}, {"processes", nullptr}}, nullptr},
        {"text kept", {{"type", "processes"}, {"processes", "none"}}, "none"},
        {"reply that is no object", Json::array({1, 2}), Json::array()},
    };
    // One workspace is reused across cases, while each case gets a fresh coordinator so its
    // scripted reply is the only one served.
    Workspace ws;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCoordinator coordinator;
        coordinator.script("list_processes", Action::reply(c.reply));
        const Json report = ws.report({"process", "list", "--coordinator", coordinator.tcp_endpoint(), "--json"});
        EXPECT_EQ(report["processes"], c.processes);
        EXPECT_EQ(report["response"], c.reply);
    }
}

// process list goes through the same shared failure checks as the steering commands, using the
// mismatch error reply.
TEST(ProcessList, Failures) {
    ScriptedCoordinator coordinator;
    coordinator.script("list_processes", Action::error(e2e::kMismatchMessage));
    e2e::expect_request_failures(coordinator.tcp_endpoint(), [](const std::string& endpoint) {
        return std::vector<std::string>{"process", "list", "--coordinator", endpoint, "--json"};
    });
}

// The words of a URL, of libcurl's text about its host and of an HTTP reason phrase are not the
// client's: an HTTP failure is classified by what the client and the system say alone.
TEST(ProcessList, HttpFailuresAreClassifiedByTheClientsOwnWords) {
    // Connections to this port are expected to be refused, which is what the connectivity cases
    // below rely on.
    const testkit::RefusingPort refusing;
    ScriptedCoordinator coordinator;
    coordinator.script("list_processes", Action::http_status(204, "quota exceeded after the timeout"));
    const std::string port = std::to_string(refusing.port());
    struct Case {
        std::string coordinator;
        std::string category;
        std::string message;  // the start of the error line's message
    };
    std::vector<Case> cases;
    // libcurl names the host in its text; the system's "Connection refused" decides.
    for (const std::string host :
         {"plain", "quota-tools", "dns-check", "permission-denied", "policy", "capability", "auth-401", "panic"}) {
        // Each host name carries a word that names another category, such as quota, dns,
        // permission or 401. Every one must still be classified as connectivity, from the refused
        // connection alone.
        cases.push_back({"https://" + host + ".localhost:" + port, "connectivity",
                         "coordinator HTTP request failed: Couldn't connect to server: Failed to connect to " + host +
                             ".localhost port " + port + " after "});
    }
    const std::string http = coordinator.http_endpoint();
    // A path containing quota-tools leads to a 404 and must be classified as program; the message
    // shows the full URL with /api/v1/control appended.
    cases.push_back({http + "/quota-tools", "program",
                     "coordinator HTTP request failed: " + http + "/quota-tools/api/v1/control: status code 404\n"});
    // A 204 whose reason phrase mentions quota and a timeout must still be unknown, because the
    // phrase is the server's text.
    cases.push_back(
        {http, "unknown",
         "coordinator HTTP request failed: coordinator returned HTTP 204 quota exceeded after the timeout\n"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.coordinator);
        Workspace ws;
        // Only the https coordinators get a session naming them; the plain HTTP endpoint is used
        // without one.
        if (c.coordinator.starts_with("https://")) ws.session(e2e::human_session(c.coordinator));
        const auto result = ws.run({"process", "list", "--coordinator", c.coordinator, "--json"});
        // The exit status comes from the shared category table, so the test follows it rather than
        // hard-coding numbers.
        const int status = e2e::category_table().at(c.category).exit_status;
        EXPECT_EQ(result.exit_code, status);
        EXPECT_EQ(result.out, "");
        // rfind at position 0 checks for a prefix. The connectivity message continues with an
        // elapsed time after "after ", so only its start can be compared.
        EXPECT_EQ(result.err.rfind("Error (" + c.category + ", exit " + std::to_string(status) + "): " + c.message, 0),
                  0u)
            << result.err;
        if (c.category == "connectivity") {
            // The system's own reason is appended in parentheses, and that is what decides the
            // connectivity category.
            EXPECT_NE(result.err.find("(Connection refused (os error 111))\n"), std::string::npos) << result.err;
        }
    }
}

// A socket that cannot be made for want of descriptors says why over HTTP, as over TCP, instead
// of libcurl's bare "Couldn't connect to server". Which limit runs short first depends on how
// many descriptors the HTTP library holds, so a few are tried: every failure names the
// system's reason, and one of them is the shortage.
TEST(ProcessList, ADescriptorShortageOverHttpKeepsTheSystemsReason) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer runtime makes pipes of its own to check an object's type; short of
    // descriptors it reports the object as invalid and ends the program before it can say why.
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
    const testkit::RefusingPort refusing;
    const std::string endpoint = "http://" + refusing.endpoint();
    bool short_of_descriptors = false;
    // Four limits from 4 to 7: each run must fail as connectivity, and at least one must show the
    // descriptor shortage itself.
    for (int limit = 4; limit <= 7; ++limit) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        Workspace ws;
        // bash applies the descriptor limit and then uses exec to replace itself with the program,
        // so the limit holds for it. The lone "bash" fills $0, so $@ is the program and its
        // arguments.
        const auto result = testkit::run_program(
            {"bash", "-c", "ulimit -n " + std::to_string(limit) + " && exec \"$@\"", "bash",
             testkit::cli_binary().string(), "process", "list", "--coordinator", endpoint, "--json"},
            ws.options());
        // Exit 25 with the connectivity category is expected at every limit, whichever system call
        // runs short.
        EXPECT_EQ(result.exit_code, 25) << result.err;
        EXPECT_EQ(result.out, "");
        const std::string prefix = "Error (connectivity, exit 25): coordinator HTTP request failed: ";
        EXPECT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
        // A reason with an OS error number in parentheses must end the line, so libcurl's bare
        // text never stands alone.
        EXPECT_TRUE(
            std::regex_search(result.err, std::regex(R"(Couldn't connect to server \(.+ \(os error \d+\)\)\n$)")))
            << result.err;
        // os error 24 is the "Too many open files" text; finding it once in the loop is enough.
        short_of_descriptors = short_of_descriptors || result.err.ends_with("(Too many open files (os error 24))\n");
    }
    EXPECT_TRUE(short_of_descriptors);
}

// A coordinator's error reply fails the command with the category its message gives, the one
// printed inside the error, whatever other members the reply holds; a reply without a message
// is read whole.
TEST(CoordinatorErrorReply, ItsMessageAloneSettlesTheExitStatus) {
    // One coordinator error reply and the category its message should decide.
    struct Reply {
        // Compared byte for byte with the printed error, so these strings must already be compact
        // with keys sorted.
        std::string compact;  // as the client prints it: compact, keys in byte order
        std::string category;
    };
    // Only the message member sets the category: hint, detail and next are ignored when a message
    // is present. Without a message the reply is read whole, so a detail mentioning quota gives
    // quota, and a bare error type gives unknown.
    const std::vector<Reply> replies{
        {R"({"message":"quota exceeded for cpu","type":"error"})", "quota"},
        {R"({"hint":"try again after the timeout","message":"bad request","type":"error"})", "unknown"},
        {R"({"detail":"permission denied by policy","message":"bad request","type":"error"})", "unknown"},
        {R"({"detail":"quota exceeded for cpu","message":"not authenticated","type":"error"})", "authentication"},
        {R"({"message":"placement failed","next":"check dns and 401","type":"error"})", "capability"},
        {R"({"detail":"quota exceeded for cpu","type":"error"})", "quota"},
        {R"({"type":"error"})", "unknown"},
    };
    struct Command {
        std::vector<std::string> args;
        std::string operation;
    };
    // Three listing commands share the same error-reply handling, each scripted on its own
    // operation.
    const std::vector<Command> commands{
        {{"process", "list"}, "list_processes"},
        {{"node", "list"}, "list_node_descriptors"},
        {{"key", "list"}, "list_agent_public_keys"},
    };
    for (const auto& command : commands) {
        for (const auto& reply : replies) {
            SCOPED_TRACE(command.args[0] + " " + command.args[1] + ": " + reply.compact);
            ScriptedCoordinator coordinator;
            // The compact text is parsed into the reply, so the client's reprint of it must
            // reproduce the text exactly.
            coordinator.script(command.operation, Action::reply(Json::parse(reply.compact)));
            std::vector<std::string> args = command.args;
            args.insert(args.end(), {"--coordinator", coordinator.tcp_endpoint()});
            // A fresh workspace with no session, so each command sends its request with only the
            // explicit coordinator.
            const auto result = Workspace().run(args);
            const int status = e2e::category_table().at(reply.category).exit_status;
            const std::string label = reply.category + ", exit " + std::to_string(status);
            EXPECT_EQ(result.exit_code, status);
            // The category and exit label appear twice: once in the outer error prefix and once
            // inside the coordinator error text.
            EXPECT_EQ(result.err, "Error (" + label + "): coordinator error (" + label + "): " + reply.compact + "\n");
            EXPECT_EQ(result.out, "");
            // A single frame means the error reply is not retried.
            EXPECT_EQ(coordinator.frames().size(), 1u);
        }
    }
}

}  // namespace list_cases


// `process status` through the real program: the live entry of the process list, the state
// ladder, the task summaries of the process's events and their redaction, offline and online.
namespace status_cases {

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

// Checks for the two secret values planted in kEvents' stderr and stdout tails; callers pass both
// the JSON dump and the readable output.
void expect_no_task_secret(const std::string& text) {
    EXPECT_EQ(text.find("hunter2x"), std::string::npos) << text;
    EXPECT_EQ(text.find("tok9secret"), std::string::npos) << text;
}

}  // namespace

// A session without a secret supplies no coordinator, so status returns a fixed offline report
// with null events and live_process and unknown states, and makes no connection.
TEST(ProcessStatus, WithoutCoordinatorNothingIsAsked) {
    ScriptedCoordinator coordinator;
    Workspace ws;
    // A session without a secret supplies no coordinator.
    ws.session(e2e::human_session(coordinator.tcp_endpoint(), std::nullopt));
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
    // The first of two vp-7 entries; the second, with state "second", must not be the one chosen.
    const Json first{{"process", "vp-7"}, {"state", "running"}, {"epoch", 4}};
    coordinator.script(
        "list_processes",
        Action::reply(
            {{"type", "processes"},
             {"processes",
              {{{"process", "vp-1"}, {"state", "done"}}, first, {{"process", "vp-7"}, {"state", "second"}}}}}));
    coordinator.script("list_task_events", Action::reply(kEvents));
    const std::string endpoint = coordinator.tcp_endpoint();
    Workspace ws;
    // The session's coordinator and scope are used; the request is authenticated.
    ws.session(e2e::human_session(endpoint));

    // --tenant beta is given but the session's scope is used, and both exchanges go in
    // authenticated envelopes: the process list, then the events for vp-7.
    const Json report = ws.report({"process", "status", "--process", "vp-7", "--tenant", "beta", "--json"});
    EXPECT_EQ(e2e::payloads(coordinator),
              (std::vector<Json>{
                  {{"type", "authenticated"}, {"session_secret", "s3cret"}, {"request", {{"type", "list_processes"}}}},
                  {{"type", "authenticated"},
                   {"session_secret", "s3cret"},
                   {"request", {{"type", "list_task_events"}, {"process", "vp-7"}}}},
              }));
    // Two exchanges and two connections: each exchange opens its own.
    EXPECT_EQ(coordinator.connections_accepted(), 2u) << "each exchange has its own session";
    EXPECT_EQ(report["state"], "running");
    EXPECT_EQ(report["live_process"], first);
    // All three events count as current tasks, including the two for store, so duplicates by task
    // name are kept.
    EXPECT_EQ(report["current_task_count"], 3);
    ASSERT_EQ(report["current_tasks"].size(), 3u);
    // The failure reason comes from the stderr tail with the value after password= replaced by
    // [redacted].
    EXPECT_EQ(report["current_tasks"][0]["failure_reason"], "login failed password=[redacted]");
    EXPECT_EQ(report["current_tasks"][0]["node_placement"]["reasons"], Json::array({"has gpu"}));
    EXPECT_EQ(report["current_tasks"][1]["stdout_bytes"], 12);
    EXPECT_EQ(report["current_tasks"][2]["state"], "cancelled");

    // The expected events are the reply with both tails redacted, wrapped with the coordinator and
    // a request count of 1.
    Json shown = kEvents;
    shown["events"][0]["stderr_tail"] = "login failed password=[redacted]";
    shown["events"][0]["stdout_tail"] = "using access_token=[redacted]";
    EXPECT_EQ(report["events"],
              (Json{{"coordinator", endpoint}, {"coordinator_session_requests", 1}, {"response", shown}}));
    // The whole dump must be free of both secret values, not just the fields checked above.
    expect_no_task_secret(report.dump());

    // Failed tasks are data: the readable form exits 0 and shows no task output either.
    const auto readable = ws.run({"process", "status", "--process", "vp-7"});
    // A failed task does not fail the command: the readable form exits 0, starts with its title
    // line and shows neither secret.
    EXPECT_EQ(readable.exit_code, 0) << readable.err;
    EXPECT_EQ(readable.out.rfind("Brindlemoor process status\n", 0), 0u) << readable.out;
    expect_no_task_secret(readable.out + readable.err);
}

// Every case ends not_active. live_process is kept only when an entry's process is the same
// string; an entry with no state or a numeric state is kept but does not make the process active.
TEST(ProcessStatus, StateLadder) {
    struct Case {
        std::string name;
        Json processes;
        std::string state;
        Json live;
    };
    // Listed entry with no state: kept as the live entry, but the state ladder still gives
    // not_active.
    const Json no_state{{"process", "vp-current"}};
    // A numeric state is not taken as a state either, so this entry is kept but the result is also
    // not_active.
    const Json numeric{{"process", "vp-current"}, {"state", 3}};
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
        // No session here, so the requests use trusted_form with default scope and vp-current.
        const Json report = ws.report({"process", "status", "--coordinator", coordinator.tcp_endpoint(), "--json"});
        EXPECT_EQ(report["state"], c.state);
        EXPECT_EQ(report["live_process"], c.live);
        // Events are asked for and shown whether or not the list knows the process.
        EXPECT_EQ(report["current_task_count"], 3);
        // The events request is made in every case, even when the list does not contain the
        // process or is malformed.
        EXPECT_EQ(
            e2e::payloads(coordinator).back(),
            e2e::trusted_form({{"type", "list_task_events"}, {"process", "vp-current"}}, "tenant", "project", "user"));
    }
}

// An error reply from either exchange fails the whole command with no report, and a failed list
// stops before the events request.
TEST(ProcessStatus, EitherExchangeFailingFailsTheCommand) {
    for (const bool list_fails : {true, false}) {
        SCOPED_TRACE(list_fails ? "list refused" : "events refused");
        ScriptedCoordinator coordinator;
        // In the events case the list succeeds with no processes member, so only the events
        // exchange fails.
        coordinator.script("list_processes",
                           list_fails ? Action::error("tenant mismatch") : Action::reply({{"type", "processes"}}));
        coordinator.script("list_task_events", Action::error("tenant mismatch"));
        Workspace ws;
        const auto result = ws.run({"process", "status", "--coordinator", coordinator.tcp_endpoint(), "--json"});
        // Both variants exit 21 because the mismatch message is classified as authorization.
        EXPECT_EQ(result.exit_code, 21);
        EXPECT_EQ(result.out, "");
        // The coordinator's error reply is reprinted compact, with keys sorted, inside the
        // labelled error line.
        EXPECT_EQ(result.err,
                  "Error (authorization, exit 21): coordinator error (authorization, exit 21): "
                  "{\"message\":\"tenant mismatch\",\"type\":\"error\"}\n");
        // A failed list asks for no events.
        EXPECT_EQ(coordinator.frames().size(), list_fails ? 1u : 2u);
    }
}

}  // namespace status_cases
