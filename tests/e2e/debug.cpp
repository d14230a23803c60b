// `debug attach` through the real program: the adapter located first, the offline report, and
// the coordinator's answer copied into the online report.

#include <filesystem>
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

// Every run gets this path through the environment, and the expected reports name the same path
// under "dap"; the reports succeed whether or not anything exists there.
const std::map<std::string, std::string> kAdapter{{"BRINDLEMOOR_DAP_BIN", "/opt/dap/brindlemoor-debug-dap"}};

}  // namespace

TEST(DebugAttach, OfflineReportNamesTheAdapterOnly) {
    Workspace ws;
    // With no --coordinator, the coordinator-dependent fields read "unknown_without_coordinator"
    // and coordinator is null. The tenant comes from --tenant, while process and project keep the
    // values "vp-current" and "project".
    EXPECT_EQ(ws.report({"debug", "attach", "--tenant", "acme", "--json"}, kAdapter),
              (Json{{"authorized", "unknown_without_coordinator"},
                    {"command", "debug attach"},
                    {"coordinator", nullptr},
                    {"dap", "/opt/dap/brindlemoor-debug-dap"},
                    {"debug_reads_quota_limited", "unknown_without_coordinator"},
                    {"external_website_required", false},
                    {"process", "vp-current"},
                    {"project", "project"},
                    {"tenant", "acme"}}));
}

TEST(DebugAttach, CoordinatorAnswerIsCopied) {
    struct Case {
        std::string name;
        Json reply;
        Json authorization;
        Json authorized;
        Json audit_event;
        Json charged;
        Json used;
    };
    // Expected when the reply has no "authorization" key at all: the client supplies its own
    // denial. An explicit null, in the next case, is copied as null instead.
    const Json missing{{"allowed", false}, {"reason", "missing authorization response"}};
    // In these cases "authorized" is true only where the copied authorization has "allowed" true.
    // Absent counters show as 0 and an absent audit event as null.
    const std::vector<Case> cases = {
        {"no authorization", {{"type", "debug_attach"}}, missing, false, nullptr, 0, 0},
        {"null authorization", {{"type", "debug_attach"}, {"authorization", nullptr}}, nullptr, false, nullptr, 0, 0},
        {"authorization without allowed",
         {{"type", "debug_attach"}, {"authorization", {{"reason", "x"}}}},
         {{"reason", "x"}},
         false,
         nullptr,
         0,
         0},
        {"allowed with counters",
         {{"type", "debug_attach"},
          {"authorization", {{"allowed", true}}},
          {"audit_event", {{"id", "a-1"}}},
          {"charged_debug_read_bytes", 128},
          {"used_debug_read_bytes", 64}},
         {{"allowed", true}},
         true,
         {{"id", "a-1"}},
         128,
         64},
        // A denial is an answer, not a failure.
        {"denied",
         {{"type", "whatever"}, {"authorization", {{"allowed", false}, {"reason", "policy"}}}},
         {{"allowed", false}, {"reason", "policy"}},
         false,
         nullptr,
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh coordinator, so frames().at(0) below is that case's own request.
        ScriptedCoordinator coordinator;
        coordinator.script("debug_attach", Action::reply(c.reply));
        const std::string endpoint = coordinator.tcp_endpoint();
        Workspace ws;
        // With a coordinator, tenant, project and user fall back to "tenant", "project" and
        // "user", and one session request is counted. debug_reads_quota_limited is true in every
        // case, whatever the reply holds.
        EXPECT_EQ(ws.report({"debug", "attach", "--coordinator", endpoint, "--json"}, kAdapter),
                  (Json{{"audit_event", c.audit_event},
                        {"authorization", c.authorization},
                        {"authorized", c.authorized},
                        {"charged_debug_read_bytes", c.charged},
                        {"command", "debug attach"},
                        {"coordinator", endpoint},
                        {"coordinator_session_requests", 1},
                        {"dap", "/opt/dap/brindlemoor-debug-dap"},
                        {"debug_reads_quota_limited", true},
                        {"external_website_required", false},
                        {"process", "vp-current"},
                        {"project", "project"},
                        {"tenant", "tenant"},
                        {"used_debug_read_bytes", c.used},
                        {"user", "user"}}));
        // The first frame is the bare request with the default scope and actor user. There is no
        // session wrapper here, unlike the stored-session test below.
        EXPECT_EQ(coordinator.frames().at(0).json()["payload"], (Json{{"type", "debug_attach"},
                                                                      {"process", "vp-current"},
                                                                      {"tenant", "tenant"},
                                                                      {"project", "project"},
                                                                      {"actor_user", "user"}}));
    }
}

TEST(DebugAttach, StoredSessionSuppliesCoordinatorAndScope) {
    ScriptedCoordinator coordinator;
    coordinator.script("debug_attach",
                       Action::reply({{"type", "debug_attach"}, {"authorization", {{"allowed", true}}}}));
    Workspace ws;
    // The stored session names the coordinator, so no --coordinator flag is passed. Its scope
    // (acme, rocket, ada) wins over the --tenant beta given on the command line.
    ws.session(e2e::human_session(coordinator.tcp_endpoint()));
    const Json report = ws.report({"debug", "attach", "--process", "vp-9", "--tenant", "beta", "--json"}, kAdapter);
    EXPECT_EQ(report["tenant"], "acme");
    EXPECT_EQ(report["project"], "rocket");
    EXPECT_EQ(report["user"], "ada");
    EXPECT_EQ(report["authorized"], true);
    // With a session, the request is wrapped in an "authenticated" frame carrying the session
    // secret. The inner request holds only the type and the --process value, since the scope comes
    // from the session.
    EXPECT_EQ(coordinator.frames().at(0).json()["payload"],
              (Json{{"type", "authenticated"},
                    {"session_secret", "s3cret"},
                    {"request", {{"type", "debug_attach"}, {"process", "vp-9"}}}}));
}

TEST(DebugAttach, Failures) {
    ScriptedCoordinator coordinator;
    // The coordinator's error comes back as a policy failure: the category and exit 23 appear both
    // in the outer error line and in the quoted coordinator error.
    coordinator.script("debug_attach", Action::error("debug attach denied by policy"));
    const testkit::RefusingPort refusing;

    Workspace ws;
    const auto denied = ws.run({"debug", "attach", "--coordinator", coordinator.tcp_endpoint()}, kAdapter);
    EXPECT_EQ(denied.exit_code, 23);
    EXPECT_EQ(denied.err.rfind("Error (policy, exit 23): coordinator error (policy, exit 23): ", 0), 0u) << denied.err;

    // A port that refuses connections ends with exit 25 and prints no report.
    const auto unreachable = ws.run({"debug", "attach", "--coordinator", refusing.endpoint()}, kAdapter);
    EXPECT_EQ(unreachable.exit_code, 25);
    EXPECT_EQ(unreachable.out, "");

    // Without an adapter nothing is asked, even of a known coordinator: a client copy with no
    // adapter beside it and no BRINDLEMOOR_DAP_BIN.
    const auto bin = ws.path() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(testkit::cli_binary(), bin / "brindlemoor");
    // Storing a session here gives the copy a coordinator it could reach. The frame count taken
    // next then shows that the adapter is looked for before any request.
    ws.session(e2e::human_session(coordinator.tcp_endpoint()));
    const std::size_t before = coordinator.frames().size();
    // The copy is run through run_program with the workspace options only, so kAdapter is not in
    // its environment, unlike the ws.run calls above.
    const auto no_adapter = testkit::run_program({(bin / "brindlemoor").string(), "debug", "attach"}, ws.options());
    EXPECT_EQ(no_adapter.exit_code, 1);
    EXPECT_EQ(no_adapter.out, "");
    EXPECT_EQ(no_adapter.err,
              "Error (unknown, exit 1): could not locate brindlemoor-debug-dap; set BRINDLEMOOR_DAP_BIN\n");
    EXPECT_EQ(coordinator.frames().size(), before);
}
