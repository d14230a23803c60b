// `process list` through the real program: the process scope rule, the two request forms and
// the reply passed through, offline and against the scripted coordinator.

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

const Json kOffline{{"command", "process list"}, {"processes", Json::array()}, {"status", "requires_coordinator"}};

}  // namespace

// The rule checked here is that only an explicit --coordinator or a session with a secret names
// the coordinator for `process list`. A session without a secret does not count, and neither does
// the link's coordinator. Each of the three reports must equal kOffline, with no coordinator,
// scope or response member.
TEST(ProcessList, WithoutCoordinatorNothingIsSent) {
    ScriptedCoordinator coordinator;
    Workspace ws;
    // No session and no link, so the built-in offline answer comes back before any connection is
    // tried.
    EXPECT_EQ(ws.report({"process", "list", "--json"}), kOffline);
    // A session without a secret names no coordinator for this rule.
    ws.session(e2e::human_session(coordinator.tcp_endpoint(), std::nullopt));
    EXPECT_EQ(ws.report({"process", "list", "--json"}), kOffline);
    // Nor does the project link.
    ws.link("acme", "rocket", "ada", coordinator.tcp_endpoint());
    EXPECT_EQ(ws.report({"process", "list", "--json"}), kOffline);
    // This check runs only after all three reports, so a connection opened by any one of them
    // would fail it.
    EXPECT_EQ(coordinator.connections_accepted(), 0u);
    // Without --json, the same offline state prints a two-line readable report. It still exits 0,
    // so needing a coordinator is a status and not an error.
    const auto readable = ws.run({"process", "list"});
    EXPECT_EQ(readable.exit_code, 0);
    EXPECT_EQ(readable.out, "Brindlemoor process list\nstatus: requires_coordinator\n");
}

TEST(ProcessList, TrustedAndAuthenticatedForms) {
    ScriptedCoordinator coordinator;
    // The reply holds one process. The report must pass the whole reply through as response and
    // its processes member through as processes, both unchanged.
    const Json reply{{"type", "processes"}, {"processes", {{{"process", "vp-1"}, {"state", "running"}}}}};
    coordinator.script("list_processes", Action::reply(reply));
    const std::string endpoint = coordinator.tcp_endpoint();
    // Builds the expected ok report for a given scope. coordinator_session_requests is 1 because
    // each run makes one exchange with the coordinator.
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
    // There is no session, so the loopback endpoint gets the trusted form. The built-in defaults
    // tenant, project and user travel as scope members, with the user sent as actor_user.
    EXPECT_EQ(ws.report({"process", "list", "--coordinator", endpoint, "--json"}), report_of("tenant", "project", "user"));
    EXPECT_EQ(coordinator.frames().back().json()["payload"],
              (Json{{"type", "list_processes"}, {"tenant", "tenant"}, {"project", "project"}, {"actor_user", "user"}}));

    // An authenticated session supplies the coordinator and its scope beats the options.
    ws.session(e2e::human_session(endpoint));
    // Runs twice against the same session: once bare, and once with a prefixed --coordinator and
    // --tenant beta. Both must report the session's scope acme/rocket/ada, so neither option
    // overrides an authenticated session.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"--coordinator", "brindlemoor+tcp://" + endpoint, "--tenant", "beta"}}) {
        std::vector<std::string> args{"process", "list", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        Json expected = report_of("acme", "rocket", "ada");
        // The report echoes the coordinator exactly as typed, prefix included, while the request
        // still reaches the same endpoint.
        if (!extra.empty()) expected["coordinator"] = extra[1];
        EXPECT_EQ(ws.report(args), expected);
        // The authenticated wrapper holds a bare list_processes request. Scope travels only
        // through the session secret, never as request members.
        EXPECT_EQ(coordinator.frames().back().json()["payload"],
                  (Json{{"type", "authenticated"}, {"session_secret", "s3cret"}, {"request", {{"type", "list_processes"}}}}));
    }
}

// The report's processes member is copied from the reply as it is, with no type check, so null and
// text survive. Only a missing member, or a reply that is not an object, falls back to an empty
// array.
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
    Workspace ws;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh coordinator per case keeps each scripted reply apart. The workspace is shared,
        // since it holds no session or link that one case could leave behind.
        ScriptedCoordinator coordinator;
        coordinator.script("list_processes", Action::reply(c.reply));
        const Json report = ws.report({"process", "list", "--coordinator", coordinator.tcp_endpoint(), "--json"});
        EXPECT_EQ(report["processes"], c.processes);
        // The whole reply is kept as response, even when it is an array rather than an object.
        EXPECT_EQ(report["response"], c.reply);
    }
}

// Every list_processes request is answered with the mismatch error. The lambda builds this
// command's argument list for whatever endpoint the shared check passes in.
TEST(ProcessList, Failures) {
    ScriptedCoordinator coordinator;
    coordinator.script("list_processes", Action::error(e2e::kMismatchMessage));
    e2e::expect_request_failures(coordinator.tcp_endpoint(), [](const std::string& endpoint) {
        return std::vector<std::string>{"process", "list", "--coordinator", endpoint, "--json"};
    });
}
