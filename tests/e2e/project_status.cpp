// `project status` through the real program: the link, the effective scope, the inspection of
// the working directory and the three fetches it embeds, with the stored session's scope check.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/coordinator/quota_fragments.hpp"
#include "core/json.hpp"
#include "scripted_coordinator.hpp"
#include "testkit.hpp"
#include "workspace.hpp"

using namespace brindlemoor;
using core::Json;
using e2e::payloads;
using e2e::Workspace;
using scripted::Action;
using scripted::ScriptedCoordinator;

namespace {

// Lays out a minimal project: a Cargo.toml for the package "rocket", one source file with a task
// attribute, and two environment directories that each hold a Containerfile. The test below
// expects the environments listed as gpu then web, which is sorted order and not the order they
// are written here.
void write_project(const Workspace& ws) {
    testkit::write_file(ws.path() / "Cargo.toml", "[package]\nname = \"rocket\"\nversion = \"0.1.0\"\n");
    testkit::write_file(ws.path() / "src/lib.rs", "#[brindlemoor::task]\npub fn launch() {}\n");
    testkit::write_file(ws.path() / "envs/web/Containerfile", "FROM scratch\n");
    testkit::write_file(ws.path() / "envs/gpu/Containerfile", "FROM scratch\n");
}

// Node reply with two descriptors, where only n1 has online set to true. A report built from it
// should count 2 attached nodes and 1 online node, so n2, which has no online member, counts as
// offline.
const Json kNodes{{"type", "node_descriptors"}, {"descriptors", {{{"node", "n1"}, {"online", true}}, {{"node", "n2"}}}}};
// Event reply whose stderr tail holds a token value. The online test checks that this value never
// appears anywhere in the report, which exercises redaction of embedded events.
const Json kEvents{{"type", "task_events"},
                   {"events",
                    {{{"process", "vp-7"},
                      {"task", "launch"},
                      {"terminal_state", "failed"},
                      {"stderr_tail", "token=abc123 was refused"},
                      {"stdout_tail", "ok"}}}}};

// Scripts all three operations that the status command fetches. The node and event replies are
// fixed, and only the process list varies, so each test chooses what the active process is
// resolved from.
void script_scope(ScriptedCoordinator& coordinator, const Json& processes) {
    coordinator.script("list_node_descriptors", Action::reply(kNodes));
    coordinator.script("list_task_events", Action::reply(kEvents));
    coordinator.script("list_processes", Action::reply({{"type", "processes"}, {"processes", processes}}));
}

// Builds the expected unsigned request by adding tenant, project and acting user to the given
// request. It takes the request by value, so callers can pass temporaries. Tests compare the
// result with the payloads the coordinator received.
Json trusted(Json request, const std::string& tenant, const std::string& project, const std::string& user) {
    request["tenant"] = tenant;
    request["project"] = project;
    request["actor_user"] = user;
    return request;
}

}  // namespace

TEST(ProjectStatus, OfflineReportsTheDirectoryAlone) {
    // A project the inspection rejects still gets its status, without a bundle.
    Workspace ws;
    // An unclosed brace makes the inspection reject this source, yet the command still succeeds
    // and reports the bundle as null.
    testkit::write_file(ws.path() / "src/lib.rs", "pub fn broken() {\n");
    // With no coordinator nothing is checked: the counts are zero, the response is null and the
    // source is no_coordinator. The same value feeds the expected quota posture, so that
    // computation is compared directly.
    const Json offline_nodes{{"checked", false}, {"count", 0}, {"online", 0}, {"response", nullptr}, {"source", "no_coordinator"}};
    // Without a link the scope comes from the CLI defaults tenant/project/user with source
    // cli_scope, and the active process cannot be known offline.
    EXPECT_EQ(ws.report({"project", "status", "--json"}),
              (Json{{"active_process", "unknown_without_coordinator"},
                    {"attached_nodes", offline_nodes},
                    {"bundle", nullptr},
                    {"command", "project status"},
                    {"coordinator", nullptr},
                    {"coordinator_response", nullptr},
                    {"cwd", ws.path().string()},
                    {"discovered_environments", Json::array()},
                    {"processes", Json::array()},
                    {"project", "project"},
                    {"project_config", nullptr},
                    {"project_identity", {{"project", "project"}, {"source", "cli_scope"}, {"tenant", "tenant"}, {"user", "user"}}},
                    {"quota_posture", cli::project_quota_posture(offline_nodes, std::nullopt)},
                    {"tenant", "tenant"},
                    {"user", "user"}}));

    // A project in the directory is inspected as `inspect` would; the link's scope applies.
    // An empty directory is inspected too.
    Workspace empty;
    // The embedded bundle must equal what `inspect` prints for the same directory, so the two
    // commands are held to one inspection.
    EXPECT_EQ(empty.report({"project", "status", "--json"})["bundle"], empty.report({"inspect", "--json"}));
    write_project(ws);
    EXPECT_EQ(ws.report({"project", "status", "--json"})["bundle"], ws.report({"inspect", "--json"}));
    // A link without a coordinator only changes the scope; the command stays offline.
    ws.link("acme", "rocket", "ada", std::nullopt);
    const Json report = ws.report({"project", "status", "--json"});
    EXPECT_EQ(report["bundle"], ws.report({"inspect", "--json"}));
    EXPECT_EQ(report["discovered_environments"], Json::array({"gpu", "web"}));
    // Once a link exists, the identity source switches from cli_scope to the project config with
    // CLI overrides.
    EXPECT_EQ(report["project_identity"],
              (Json{{"project", "rocket"}, {"source", "project_config_with_cli_overrides"}, {"tenant", "acme"}, {"user", "ada"}}));
    EXPECT_EQ(report["project_config"], (Json{{"coordinator", nullptr}, {"project", "rocket"}, {"tenant", "acme"}, {"user", "ada"}}));
}

TEST(ProjectStatus, OnlineGathersNodesEventsProcessesAndQuota) {
    ScriptedCoordinator coordinator;
    // vp-7 is the only entry that has both a process name and a running state, and the test
    // expects it as the active process. vp-6 has no state.
    script_scope(coordinator, Json::array({{{"process", "vp-7"}, {"state", "running"}}, {{"process", "vp-6"}}}));
    const std::string endpoint = coordinator.tcp_endpoint();
    Workspace ws;
    ws.link("acme", "rocket", "ada", endpoint);

    // The --tenant option replaces the link's acme in every request, while project and user still
    // come from the link.
    const Json report = ws.report({"project", "status", "--tenant", "beta", "--json"});
    // Requests arrive in the order nodes, events, processes. The event request carries a null
    // process, so events are not filtered by process.
    EXPECT_EQ(payloads(coordinator), (std::vector<Json>{
                                         trusted({{"type", "list_node_descriptors"}}, "beta", "rocket", "ada"),
                                         trusted({{"type", "list_task_events"}, {"process", nullptr}}, "beta", "rocket", "ada"),
                                         trusted({{"type", "list_processes"}}, "beta", "rocket", "ada"),
                                     }));
    EXPECT_EQ(coordinator.connections_accepted(), 3u) << "each fetch has its own connection";
    EXPECT_EQ(report["coordinator"], endpoint);
    EXPECT_EQ(report["tenant"], "beta");
    EXPECT_EQ(report["active_process"], "vp-7");
    EXPECT_EQ(report["processes"].size(), 2u);
    EXPECT_EQ(report["attached_nodes"]["count"], 2);
    // Only n1 is marked online, so 1 of the 2 descriptors counts.
    EXPECT_EQ(report["attached_nodes"]["online"], 1);
    // The node reply is embedded unchanged, unlike the event reply below, which is redacted.
    EXPECT_EQ(report["attached_nodes"]["response"], kNodes);

    // The embedded events are redacted; the posture counts them as fetched.
    Json shown = kEvents;
    shown["events"][0]["stderr_tail"] = "token=[redacted] was refused";
    EXPECT_EQ(report["coordinator_response"],
              (Json{{"coordinator", endpoint}, {"coordinator_session_requests", 1}, {"response", shown}}));
    EXPECT_EQ(report["quota_posture"]["current_usage"]["observed_task_events"], 1);
    EXPECT_EQ(report["quota_posture"]["current_usage"]["online_nodes"], 1);
    EXPECT_EQ(report["quota_posture"]["next_blocked_action"], nullptr);
    // Searches the whole serialized report, not just the event field, so a copy of the token
    // anywhere would fail the test.
    EXPECT_EQ(report.dump().find("abc123"), std::string::npos);
}

TEST(ProjectStatus, ActiveProcessFallsBackToNone) {
    // Four process replies with no usable active process: an empty list, a running entry without a
    // name, a non-string name, and null instead of a list. Each gives "none", and the processes
    // field echoes the reply as received, null included.
    for (const Json& processes : {Json::array(), Json::array({{{"state", "running"}}}), Json::array({{{"process", 7}}}),
                                  Json(nullptr)}) {
        SCOPED_TRACE(processes.dump());
        ScriptedCoordinator coordinator;
        script_scope(coordinator, processes);
        Workspace ws;
        const Json report = ws.report({"project", "status", "--coordinator", coordinator.tcp_endpoint(), "--json"});
        EXPECT_EQ(report["active_process"], "none");
        EXPECT_EQ(report["processes"], processes);
    }
}

TEST(ProjectStatus, StoredSessionScope) {
    ScriptedCoordinator coordinator;
    script_scope(coordinator, Json::array());
    const std::string endpoint = coordinator.tcp_endpoint();

    // A session of this coordinator for another project is refused before anything is sent,
    // with or without a secret; the prefixed form names the same coordinator.
    for (const std::optional<std::string>& secret : {std::optional<std::string>("s3cret"), std::optional<std::string>()}) {
        Workspace ws;
        ws.link("acme", "rocket", "ada", endpoint);
        // The session names the coordinator with a scheme prefix while the link uses the bare
        // endpoint. They still match, so the project mismatch is detected and refused.
        cli::StoredCliSession session = e2e::human_session("brindlemoor+tcp://" + endpoint, secret);
        session.project = "other";
        ws.session(session);
        // Uses run rather than report because the command must fail with exit 1 and empty stdout.
        const auto refused = ws.run({"project", "status", "--json"});
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err,
                  "Error (unknown, exit 1): stored CLI session is for acme/other/ada but this workspace is configured "
                  "for acme/rocket/ada; run `brindlemoor login --browser` from this workspace\n");
    }
    // After both refusals the coordinator has received no frame at all.
    EXPECT_TRUE(coordinator.frames().empty());

    // A session of another coordinator is neither checked nor used.
    Workspace elsewhere;
    elsewhere.link("acme", "rocket", "ada", endpoint);
    // This session belongs to a different coordinator and carries tenant beta. Because it is
    // ignored, the tenant stays acme from the link and the last request is the plain trusted form,
    // not a signed one.
    cli::StoredCliSession foreign = e2e::human_session("https://coord.example");
    foreign.tenant = "beta";
    elsewhere.session(foreign);
    EXPECT_EQ(elsewhere.report({"project", "status", "--json"})["tenant"], "acme");
    EXPECT_EQ(payloads(coordinator).back(), trusted({{"type", "list_processes"}}, "acme", "rocket", "ada"));

    // An authenticated session of the coordinator replaces the options and signs every fetch;
    // without a link it also supplies the coordinator.
    for (const bool with_link : {true, false}) {
        SCOPED_TRACE(with_link ? "with link" : "without link");
        Workspace ws;
        if (with_link) ws.link("acme", "rocket", "ada", endpoint);
        ws.session(e2e::human_session(endpoint));
        // The coordinator is shared across loop iterations and the earlier steps, so only frames
        // after this count are checked.
        const std::size_t before = coordinator.frames().size();
        // The beta and bob options are overridden by the session's acme/ada scope.
        const Json report = ws.report({"project", "status", "--tenant", "beta", "--user", "bob", "--json"});
        EXPECT_EQ(report["coordinator"], endpoint);
        EXPECT_EQ(report["project_identity"]["tenant"], "acme");
        EXPECT_EQ(report["user"], "ada");
        const auto all = payloads(coordinator);
        // Must hold before the loop so indexing all up to before + 3 stays in range.
        ASSERT_EQ(all.size(), before + 3);
        for (std::size_t i = before; i < all.size(); ++i) {
            EXPECT_EQ(all[i]["type"], "authenticated");
            EXPECT_EQ(all[i]["session_secret"], "s3cret");
            // Signed requests carry no tenant in the inner request; the scope comes from the
            // session instead.
            EXPECT_FALSE(all[i]["request"].contains("tenant"));
        }
    }
}

TEST(ProjectStatus, UnreachableCoordinatorEndsWithConnectivity) {
    // Supplies an endpoint whose connections are refused, so the first fetch fails.
    const testkit::RefusingPort refusing;
    Workspace ws;
    ws.link("acme", "rocket", "ada", refusing.endpoint());
    const auto result = ws.run({"project", "status", "--json"});
    // Connectivity failures end with exit 25 and no output. The error text is checked only as a
    // prefix, since the system's reason follows it.
    EXPECT_EQ(result.exit_code, 25);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("Error (connectivity, exit 25): failed to connect to coordinator " + refusing.endpoint() + ": ", 0),
              0u)
        << result.err;
}
