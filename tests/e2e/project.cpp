// `project init`, `select`, `list` and `status` through the real program, offline and against
// the scripted coordinator: what is sent, in which form, and when the link is written.

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "machine_errors.hpp"
#include "scripted_coordinator.hpp"
#include "state_changes.hpp"
#include "testkit.hpp"
#include "workspace.hpp"

using e2e::Json;
using e2e::payloads;
using e2e::Workspace;
using scripted::Action;
using scripted::ScriptedCoordinator;

namespace {

// Builds the expected link as JSON for the report checks. A null coordinator marks a link made
// without one.
Json link_json(const std::string& tenant, const std::string& project, const std::string& user,
               const Json& coordinator) {
    return Json{{"tenant", tenant}, {"project", project}, {"user", user}, {"coordinator", coordinator}};
}

// Full expected report of an offline `project init`: nothing is sent, the link is written, and the
// tenant and user defaults apply. default_project_id_used and default_project_name_used are true
// only when the project or name equals the built-in default. For example, project "rocket" with
// name "Rocket" gives both flags false.
Json offline_init_report(const Workspace& ws, const std::string& project, const std::string& name) {
    const std::string config_file = ws.link_path().string();
    return Json{{"command", "project init"},
                {"config_file", config_file},
                {"coordinator_create_before_local_write", false},
                {"coordinator_response", nullptr},
                {"coordinator_session_requests", 0},
                {"created_or_linked_project", {{"id", project}, {"name", name}, {"tenant", "tenant"}}},
                {"current_directory_link",
                 {{"cwd", ws.path().string()},
                  {"config_file", config_file},
                  {"config_format", "brindlemoor_project_config_v1"},
                  {"external_website_required", false},
                  {"links_current_directory", true},
                  {"writes_current_directory_only", true}}},
                {"external_website_required", false},
                {"project_config", link_json("tenant", project, "user", nullptr)},
                {"project_config_write_after_coordinator_acceptance", false},
                {"project_config_written", true},
                {"safe_defaults",
                 {{"browser_interaction_required", false},
                  {"coordinator", nullptr},
                  {"default_project_id_used", project == "project"},
                  {"default_project_name_used", name == "Brindlemoor Project"},
                  {"external_website_required", false},
                  {"project", project},
                  {"project_name", name},
                  {"tenant", "tenant"},
                  {"user", "user"}}},
                {"source", "local_project_config"}};
}

// Expected stderr when a link already exists and --yes is absent. It always names the workspace's
// own link path and ends with a newline.
std::string already_exists(const Workspace& ws) {
    return "Error (unknown, exit 1): " + ws.link_path().string() +
           " already exists; rerun with --yes to update the project link\n";
}

}  // namespace

TEST(ProjectInit, OfflineLinkIsWrittenOnceAndReplacedOnlyWithYes) {
    Workspace ws;
    EXPECT_EQ(ws.report({"project", "init", "--json"}), offline_init_report(ws, "project", "Brindlemoor Project"));
    // The exact file text expected: two-space indent, keys in the order tenant, project, user,
    // coordinator, and no trailing newline. The writer's layout is therefore part of what is
    // checked, not only the values.
    const std::string first =
        "{\n  \"tenant\": \"tenant\",\n  \"project\": \"project\",\n  \"user\": \"user\",\n  \"coordinator\": null\n}";
    EXPECT_EQ(ws.link_file(), first);

    // A different --new-project makes no difference: the existing link refuses the run with exit 1
    // before anything is written.
    const auto again = ws.run({"project", "init", "--new-project", "other", "--json"});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, already_exists(ws));
    EXPECT_EQ(ws.link_file(), first) << "a refused init leaves the link alone";

    // --project-id plays no part: the project is --new-project.
    EXPECT_EQ(ws.report({"project", "init", "--yes", "--new-project", "rocket", "--name", "Rocket", "--project-id",
                         "ignored", "--json"}),
              offline_init_report(ws, "rocket", "Rocket"));
    EXPECT_EQ(
        ws.link_file(),
        "{\n  \"tenant\": \"tenant\",\n  \"project\": \"rocket\",\n  \"user\": \"user\",\n  \"coordinator\": null\n}");

    // The readable form with --yes over an existing link still exits 0 and starts with the heading
    // line.
    const auto readable = ws.run({"project", "init", "--yes"});
    EXPECT_EQ(readable.exit_code, 0);
    EXPECT_EQ(readable.out.rfind("Brindlemoor project init\n", 0), 0u) << readable.out;
}

TEST(ProjectInit, DirectoryAtTheLinkPathCountsAsALink) {
    ScriptedCoordinator coordinator;
    coordinator.script("create_project", Action::reply({{"type", "project_created"}}));
    Workspace ws;
    // A directory is created where project.json would go, so the path exists but is not a file.
    std::filesystem::create_directories(ws.link_path());
    const auto refused = ws.run({"project", "init", "--coordinator", coordinator.tcp_endpoint()});
    EXPECT_EQ(refused.err, already_exists(ws));
    // Without --yes the existence check fails first, and the scripted create request is never
    // sent.
    EXPECT_TRUE(coordinator.frames().empty()) << "nothing is sent before the check";

    // With --yes the create request goes out first and only the local write fails, giving exit 1
    // and a failed-write message. The coordinator has then accepted a project that has no local
    // link.
    const auto forced = ws.run({"project", "init", "--yes", "--coordinator", coordinator.tcp_endpoint()});
    EXPECT_EQ(forced.exit_code, 1);
    EXPECT_EQ(forced.err.rfind("Error (unknown, exit 1): failed to write " + ws.link_path().string() + ": ", 0), 0u)
        << forced.err;
    EXPECT_EQ(coordinator.frames().size(), 1u) << "the coordinator was asked before the write failed";
}

TEST(ProjectInit, CoordinatorCreatesTheProjectBeforeTheLinkIsWritten) {
    struct Case {
        std::string name;
        Action reply;
        Json linked;
    };
    // created_or_linked_project copies the reply's project member whatever its type: object, text
    // or number. Only when the member is absent is it built from the requested id, name and
    // tenant.
    const std::vector<Case> cases = {
        {"project object copied",
         Action::reply({{"type", "project_created"}, {"project", {{"id", "rocket"}, {"plan", "free"}}}}),
         {{"id", "rocket"}, {"plan", "free"}}},
        {"project text copied", Action::reply({{"type", "project_created"}, {"project", "rocket"}}), "rocket"},
        {"project number copied", Action::reply({{"type", "project_created"}, {"project", 7}}), 7},
        {"no project member",
         Action::reply({{"type", "project_created"}}),
         {{"id", "rocket"}, {"name", "Rocket"}, {"tenant", "acme"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCoordinator coordinator;
        coordinator.script("create_project", c.reply);
        Workspace ws;
        const std::string endpoint = coordinator.tcp_endpoint();
        // There is no session, so the trusted create request carries the options' project, name,
        // tenant and user, with the user sent as actor_user.
        const Json report = ws.report({"project", "init", "--coordinator", endpoint, "--new-project", "rocket",
                                       "--name", "Rocket", "--tenant", "acme", "--user", "ada", "--json"});
        EXPECT_EQ(payloads(coordinator), (std::vector<Json>{{{"type", "create_project"},
                                                             {"project", "rocket"},
                                                             {"name", "Rocket"},
                                                             {"tenant", "acme"},
                                                             {"actor_user", "ada"}}}));
        EXPECT_EQ(report["created_or_linked_project"], c.linked);
        // The report keeps the raw reply body, parsed back to JSON, as coordinator_response.
        EXPECT_EQ(report["coordinator_response"], Json::parse(c.reply.body));
        EXPECT_EQ(report["source"], "public_coordinator_api");
        EXPECT_EQ(report["coordinator_session_requests"], 1);
        // Both flags are true only on the coordinator path. The offline report sets them false,
        // because no acceptance precedes the write.
        EXPECT_EQ(report["project_config_write_after_coordinator_acceptance"], true);
        EXPECT_EQ(report["coordinator_create_before_local_write"], true);
        EXPECT_EQ(report["safe_defaults"]["coordinator"], endpoint);
        EXPECT_EQ(report["project_config"], link_json("acme", "rocket", "ada", endpoint));
        // The link is written after acceptance and records the coordinator endpoint exactly as
        // given on the command line.
        EXPECT_EQ(ws.link_file(),
                  "{\n  \"tenant\": \"acme\",\n  \"project\": \"rocket\",\n  \"user\": \"ada\",\n  "
                  "\"coordinator\": \"" +
                      endpoint + "\"\n}");
    }
}

TEST(ProjectInit, StoredSessionSuppliesCoordinatorAndScope) {
    ScriptedCoordinator coordinator;
    coordinator.script("create_project", Action::reply({{"type", "project_created"}}));
    const std::string endpoint = coordinator.tcp_endpoint();

    // With a secret, the session's scope wins over the options and the secret goes in the wrapper.
    Workspace signed_in;
    // The default human_session carries secret s3cret and scope acme/rocket/ada, as the checks
    // below show. Its tenant and user replace --tenant other and --user bob, while the project
    // stays the init default.
    signed_in.session(e2e::human_session(endpoint));
    Json report = signed_in.report({"project", "init", "--tenant", "other", "--user", "bob", "--json"});
    EXPECT_EQ(
        coordinator.frames().back().json()["payload"],
        (Json{{"type", "authenticated"},
              {"session_secret", "s3cret"},
              {"request", {{"type", "create_project"}, {"project", "project"}, {"name", "Brindlemoor Project"}}}}));
    // The stored link takes the endpoint from the session, since no --coordinator was given.
    EXPECT_EQ(report["project_config"], link_json("acme", "project", "ada", endpoint));

    // Without one, the session still names the coordinator and an option left at its default
    // yields to the session's value, even when typed out.
    Workspace unsigned_session;
    unsigned_session.session(e2e::human_session(endpoint, std::nullopt));
    // --tenant is typed with its default value "tenant" and still loses to the session's acme.
    // --user bob differs from the default user and wins. So the merge compares against the default
    // value, not against whether the option was given.
    report = unsigned_session.report({"project", "init", "--tenant", "tenant", "--user", "bob", "--json"});
    // With no secret the request is sent in the trusted form, carrying the merged scope.
    EXPECT_EQ(coordinator.frames().back().json()["payload"], (Json{{"type", "create_project"},
                                                                   {"project", "project"},
                                                                   {"name", "Brindlemoor Project"},
                                                                   {"tenant", "acme"},
                                                                   {"actor_user", "bob"}}));
    EXPECT_EQ(report["project_config"], link_json("acme", "project", "bob", endpoint));
}

// Two runs without --yes in one fresh directory both pass the early check while the coordinator
// is slow to answer; the one that writes second must not replace the first run's link.
TEST(ProjectInit, ParallelRunsWithoutYesLinkTheDirectoryOnce) {
    // The create reply is delayed 300 ms, so both runs are likely to pass the early existence
    // check before either has written.
    ScriptedCoordinator coordinator;
    coordinator.script("create_project",
                       Action::reply({{"type", "project_created"}}).after(std::chrono::milliseconds(300)));
    const std::string endpoint = coordinator.tcp_endpoint();
    // Eight pairs, each in a fresh workspace, make the race likely to show up. The coordinator is
    // shared, so its frame count grows across pairs.
    for (int pair = 0; pair < 8; ++pair) {
        SCOPED_TRACE("pair " + std::to_string(pair));
        Workspace ws;
        const auto init = [&](const std::string& project) {
            // Each run starts on its own thread. The captured references are used only until both
            // futures are read by get, within the same loop iteration.
            return std::async(std::launch::async, [&ws, &endpoint, project] {
                return ws.run({"project", "init", "--coordinator", endpoint, "--new-project", project, "--json"});
            });
        };
        auto first = init("first");
        auto second = init("second");
        const testkit::CliResult results[] = {first.get(), second.get()};
        // Whichever run exited 0 is the winner. If neither did, index 1 is picked and the ASSERT
        // below stops the test.
        const int winner = results[0].exit_code == 0 ? 0 : 1;
        const testkit::CliResult& won = results[winner];
        const testkit::CliResult& lost = results[1 - winner];
        ASSERT_EQ(won.exit_code, 0) << won.err;
        EXPECT_EQ(won.err, "");
        EXPECT_EQ(lost.exit_code, 1);
        EXPECT_EQ(lost.out, "");
        // It says so when it had to wait for the winner's lock (unless it came after the winner).
        const std::string waited = e2e::waiting_line(ws.link_path().parent_path() / "state.lock");
        EXPECT_TRUE(lost.err == waited + already_exists(ws) || lost.err == already_exists(ws)) << lost.err;
        const std::string survivor = winner == 0 ? "first" : "second";
        // The report of the winning run and the file on disk must name the same project, so the
        // later writer replaced nothing.
        EXPECT_EQ(Json::parse(won.out)["project_config"]["project"], survivor);
        EXPECT_EQ(ws.link_file(), "{\n  \"tenant\": \"tenant\",\n  \"project\": \"" + survivor +
                                      "\",\n  \"user\": \"user\",\n  \"coordinator\": \"" + endpoint + "\"\n}");
        // Only the link and the lock file remain in the state directory.
        EXPECT_EQ(testkit::directory_entries(ws.link_path().parent_path()),
                  (std::vector<std::string>{"project.json", "state.lock"}))
            << "no temporary file is left";
        // Frames accumulate across pairs on the shared coordinator, so exactly one create request
        // per pair means pair 3 expects 4 frames in total.
        EXPECT_EQ(coordinator.frames().size(), 1u * (pair + 1)) << "the second run waits and then sends nothing";
    }
}

TEST(ProjectInit, FailuresLeaveTheLinkUnwritten) {
    ScriptedCoordinator coordinator;
    coordinator.script("create_project", Action::error("project quota exceeded for tenant"));
    // A port that refuses connections, used for the unreachable case.
    const testkit::RefusingPort refusing;
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::optional<e2e::StoredSession> session;
        int status;
        std::string err_prefix;
    };
    // The quota message maps to exit 22, a refused connection to exit 25, and a session for a
    // remote https coordinator with no secret to exit 1 with a login hint. The error is matched as
    // a prefix because the connect failure appends system text.
    const std::vector<Case> cases = {
        {"error reply",
         {"--coordinator", coordinator.tcp_endpoint()},
         std::nullopt,
         22,
         "Error (quota, exit 22): coordinator error (quota, exit 22): {\"message\":\"project quota exceeded for "
         "tenant\",\"type\":\"error\"}\n"},
        {"unreachable",
         {"--coordinator", refusing.endpoint()},
         std::nullopt,
         25,
         "Error (connectivity, exit 25): failed to connect to coordinator " + refusing.endpoint() + ": "},
        {"remote coordinator without a secret",
         {},
         e2e::human_session("https://coord.example", std::nullopt),
         1,
         "Error (unknown, exit 1): no authenticated CLI session matches coordinator https://coord.example; run "
         "`brindlemoor login --browser` from the current project\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        // The session is stored only for the case that needs one, so the other two cases run with
        // no session.
        if (c.session) ws.session(*c.session);
        std::vector<std::string> args{"project", "init", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = ws.run(args);
        EXPECT_EQ(result.exit_code, c.status);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind(c.err_prefix, 0), 0u) << result.err;
        // In every case, no link file is created.
        EXPECT_FALSE(std::filesystem::exists(ws.link_path()));
    }
}

TEST(ProjectSelect, ReplacesTheLinkAfterTheCoordinatorAccepts) {
    Workspace ws;
    ws.link("acme", "old", "ada", std::nullopt);
    // Offline select with defaults writes the link at once. selected_project is built from the
    // argument, with the name equal to the id.
    EXPECT_EQ(ws.report({"project", "select", "rocket", "--json"}),
              (Json{{"command", "project select"},
                    {"coordinator_response", nullptr},
                    {"external_website_required", false},
                    {"project_config", link_json("tenant", "rocket", "user", nullptr)},
                    {"project_config_written", true},
                    {"selected_project", {{"id", "rocket"}, {"name", "rocket"}, {"tenant", "tenant"}}},
                    {"source", "local_project_config"}}));
    EXPECT_EQ(
        ws.link_file(),
        "{\n  \"tenant\": \"tenant\",\n  \"project\": \"rocket\",\n  \"user\": \"user\",\n  \"coordinator\": null\n}");

    ScriptedCoordinator coordinator;
    // Two scripted answers, used in order: the first select is accepted and the second is refused.
    coordinator.script("select_project",
                       {Action::reply({{"type", "project_selected"}, {"project", {{"id", "rocket"}}}}),
                        Action::error("project rocket not found")});
    const std::string endpoint = coordinator.tcp_endpoint();
    // The tenant is acme from the option and the user is the default, sent as actor_user. The
    // accepted reply's project object becomes selected_project.
    Json report = ws.report({"project", "select", "rocket", "--coordinator", endpoint, "--tenant", "acme", "--json"});
    EXPECT_EQ(payloads(coordinator).back(),
              (Json{{"type", "select_project"}, {"project", "rocket"}, {"tenant", "acme"}, {"actor_user", "user"}}));
    EXPECT_EQ(report["selected_project"], (Json{{"id", "rocket"}}));
    EXPECT_EQ(report["source"], "public_coordinator_api");
    // Unlike init and list, the select report has no coordinator_session_requests member.
    EXPECT_FALSE(report.contains("coordinator_session_requests"));
    const std::string selected =
        "{\n  \"tenant\": \"acme\",\n  \"project\": \"rocket\",\n  \"user\": \"user\",\n  "
        "\"coordinator\": \"" +
        endpoint + "\"\n}";
    // After acceptance the link is rewritten with the option's tenant and the coordinator
    // endpoint.
    EXPECT_EQ(ws.link_file(), selected);

    // The second scripted answer refuses, so the run exits 1.
    const auto refused = ws.run({"project", "select", "other", "--coordinator", endpoint});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(ws.link_file(), selected) << "an error reply leaves the link as it was";
}

// A cloned repository may ship `.brindlemoor` as a link to anywhere: the link is never written
// through, and with a coordinator nothing is sent either, since the write would be refused.
TEST(ProjectLink, ALinkedStateDirectoryIsNeverWrittenThrough) {
    struct Case {
        std::string name;
        std::vector<std::string> args;  // the coordinator's endpoint is appended where wanted
        // Whether the coordinator endpoint is appended as --coordinator.
        bool coordinator;
        std::optional<std::string> planted;  // project.json already behind the link
    };
    // Link text for a planted project.json, so the check can show that a file already behind the
    // link stays as it was.
    const std::string planted = e2e::link_text("old", "old", "old", std::nullopt);
    const std::vector<Case> cases = {
        {"init", {"project", "init", "--json"}, false, std::nullopt},
        {"init --yes over a link behind it", {"project", "init", "--yes", "--json"}, false, planted},
        {"init at a coordinator", {"project", "init", "--json"}, true, std::nullopt},
        {"select", {"project", "select", "rocket", "--json"}, false, planted},
        {"select at a coordinator", {"project", "select", "rocket", "--json"}, true, planted},
        {"admin bootstrap", {"admin", "bootstrap", "--json"}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCoordinator coordinator;
        // Both requests are scripted to succeed, so any refusal comes from the client and not from
        // the coordinator.
        coordinator.script("create_project", Action::reply({{"type", "project_created"}}));
        coordinator.script("select_project", Action::reply({{"type", "project_selected"}}));
        Workspace ws;
        testkit::TempDir served;  // where the cloned repository's link points
        if (c.planted) testkit::write_file(served / "project.json", *c.planted);
        const std::filesystem::path state_dir = ws.path() / ".brindlemoor";
        // .brindlemoor is made a symbolic link to a separate temporary directory, which plays the
        // part of the target a cloned repository would point at.
        std::filesystem::create_directory_symlink(served.path(), state_dir);
        std::vector<std::string> args = c.args;
        if (c.coordinator) args.insert(args.end(), {"--coordinator", coordinator.tcp_endpoint()});

        const auto result = ws.run(args);
        // Every case, whether init, select or admin bootstrap, fails with exit 1 and the same
        // refusal naming the state directory.
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err,
                  "Error (unknown, exit 1): refusing to store project.json through symbolic-link directory " +
                      state_dir.string() + "\n");
        // This is checked for the coordinator cases too: the refusal comes before any request is
        // sent.
        EXPECT_TRUE(coordinator.frames().empty());
        // The target holds exactly what was planted, or nothing at all. So no file was created or
        // replaced through the link, and no temporary file was left there.
        EXPECT_EQ(testkit::directory_entries(served.path()),
                  c.planted ? std::vector<std::string>{"project.json"} : std::vector<std::string>{});
        if (c.planted) {
            EXPECT_EQ(testkit::read_file(served / "project.json"), *c.planted);
        }
        // The symbolic link itself is left in place and is not replaced by a real directory.
        EXPECT_TRUE(std::filesystem::is_symlink(state_dir));
    }
}

// Select derives its link from the stored session and sends the request with that session's
// secret: a session stored while the request is out (a sign-in elsewhere) waits until the link
// is written, so no command reports success before a link is made from the session it replaced.
TEST(ProjectSelect, ASessionStoredMeanwhileWaitsForTheLink) {
    // The gate holds the issuer's select reply until opened, keeping the select run in the middle
    // of its request.
    auto gate = std::make_shared<e2e::Gate>();
    ScriptedCoordinator issuer;
    // The handler runs for each select_project frame: it blocks on the gate, then answers
    // accepted.
    issuer.respond("select_project", [gate](const scripted::Frame&) {
        gate->wait();
        return Action::reply({{"type", "project_selected"}});
    });
    ScriptedCoordinator self_hosted;
    // The self-hosted coordinator answers auth_status with an authenticated scope, so
    // connect-self-hosted can go on to store its new session.
    self_hosted.script("auth_status", Action::reply({{"type", "auth_status"},
                                                     {"tenant", "tenant"},
                                                     {"project", "project"},
                                                     {"actor", "user"},
                                                     {"authenticated", true}}));
    Workspace ws;
    ws.session(e2e::human_session(issuer.tcp_endpoint()));
    // Select runs in the background and is known to be in flight once the issuer has received its
    // first frame.
    testkit::BackgroundCli select({"project", "select", "p2", "--json"}, ws.options());
    ASSERT_TRUE(issuer.wait_for_frames(1, std::chrono::seconds(20)));

    testkit::TempDir input;
    // The connect command reads its session value from this file, passed in as its stdin.
    testkit::write_file(input / "secret", "sh-other-value\n");
    testkit::CliOptions options = ws.options();
    options.stdin_path = input / "secret";
    testkit::BackgroundCli connect({"auth", "connect-self-hosted", "--session-secret-stdin", "--coordinator",
                                    self_hosted.tcp_endpoint(), "--json"},
                                   options);
    // Waits up to 30 for the connect to either end or be seen waiting on a lock.
    ASSERT_TRUE(testkit::eventually(
        [&] { return !testkit::process_running(connect.pid()) || e2e::waits_for_a_lock(connect.pid()); }, 30));
    // Sampled before the gate opens, because after that the connect may finish normally.
    const bool connect_ended_early = !testkit::process_running(connect.pid());
    gate->open();
    const auto selected = select.wait(60);
    const auto connected = connect.wait(60);
    EXPECT_FALSE(connect_ended_early) << "the connect did not wait for the link";
    ASSERT_EQ(selected.exit_code, 0) << selected.err;
    ASSERT_EQ(connected.exit_code, 0) << connected.err;
    // The link comes from the session stored when select began, with scope acme/p2/ada and the
    // issuer endpoint, not from the self-hosted session.
    EXPECT_EQ(ws.link_file(), e2e::link_text("acme", "p2", "ada", issuer.tcp_endpoint()));
    const Json session = Json::parse(testkit::read_file(ws.path() / ".brindlemoor/session.json"));
    // The session stored by the connect is still in place once select has written its link.
    EXPECT_EQ(session["coordinator"], self_hosted.tcp_endpoint());
}

TEST(ProjectList, LinkOfflineAndTheCoordinatorsListOnline) {
    ScriptedCoordinator coordinator;
    const std::string endpoint = coordinator.tcp_endpoint();

    Workspace empty;
    // A workspace with no link lists nothing and reports a count of 0.
    EXPECT_EQ(empty.report({"project", "list", "--json"}), (Json{{"command", "project list"},
                                                                 {"external_website_required", false},
                                                                 {"project_count", 0},
                                                                 {"projects", Json::array()},
                                                                 {"source", "local_project_config"}}));
    EXPECT_FALSE(std::filesystem::exists(empty.path() / ".brindlemoor")) << "listing creates nothing";

    // The link's coordinator is not this command's: nothing is sent.
    Workspace linked;
    linked.link("acme", "rocket", "ada", endpoint);
    // Without --coordinator, the link is listed locally as the only project.
    Json report = linked.report({"project", "list", "--json"});
    EXPECT_EQ(report["projects"], Json::array({link_json("acme", "rocket", "ada", endpoint)}));
    EXPECT_EQ(report["project_count"], 1);
    EXPECT_TRUE(coordinator.frames().empty());

    struct Case {
        std::string name;
        Json reply;
        Json projects;
        int count;
    };
    // project_count counts only the elements of an array. A list of two gives 2, an object gives 0
    // even though it is kept as projects, and a missing member gives an empty array with 0.
    const std::vector<Case> cases = {
        {"list",
         {{"type", "projects"}, {"projects", {{{"id", "a"}}, {{"id", "b"}}}}},
         Json::array({{{"id", "a"}}, {{"id", "b"}}}),
         2},
        {"object", {{"type", "projects"}, {"projects", {{"id", "a"}}}}, {{"id", "a"}}, 0},
        {"no projects member", {{"type", "projects"}}, Json::array(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCoordinator online;
        online.script("list_projects", Action::reply(c.reply));
        // With --coordinator the online list replaces the local one. The link's tenant acme is not
        // used: the default tenant goes out, and --user bob becomes actor_user.
        report = linked.report({"project", "list", "--coordinator", online.tcp_endpoint(), "--user", "bob", "--json"});
        EXPECT_EQ(report, (Json{{"command", "project list"},
                                {"coordinator", online.tcp_endpoint()},
                                {"coordinator_session_requests", 1},
                                {"external_website_required", false},
                                {"project_count", c.count},
                                {"projects", c.projects},
                                {"response", c.reply},
                                {"source", "public_coordinator_api"},
                                {"tenant", "tenant"},
                                {"user", "bob"}}));
        // The trusted list request carries tenant and actor_user but no project.
        EXPECT_EQ(payloads(online),
                  (std::vector<Json>{{{"type", "list_projects"}, {"tenant", "tenant"}, {"actor_user", "bob"}}}));
    }
}


// `project status` through the real program: the link, the effective scope, the inspection of
// the working directory and the three fetches it embeds, with the stored session's scope check.
namespace status_cases {

namespace {

// Writes a minimal Rust package with one task, plus two environment directories, web and gpu, for
// the inspection to find.
void write_project(const Workspace& ws) {
    testkit::write_file(ws.path() / "Cargo.toml", "[package]\nname = \"rocket\"\nversion = \"0.1.0\"\n");
    testkit::write_file(ws.path() / "src/lib.rs", "#[brindlemoor::task]\npub fn launch() {}\n");
    testkit::write_file(ws.path() / "envs/web/Containerfile", "FROM scratch\n");
    testkit::write_file(ws.path() / "envs/gpu/Containerfile", "FROM scratch\n");
}

// Two descriptors with only n1 marked online, which gives count 2 and online 1.
const Json kNodes{{"type", "node_descriptors"},
                  {"descriptors", {{{"node", "n1"}, {"online", true}}, {{"node", "n2"}}}}};
// A single failed event whose stderr tail holds a token-like value that must be redacted.
const Json kEvents{{"type", "task_events"},
                   {"events",
                    {{{"process", "vp-7"},
                      {"task", "launch"},
                      {"terminal_state", "failed"},
                      {"stderr_tail", "token=abc123 was refused"},
                      {"stdout_tail", "ok"}}}}};

// What the client can tell of quota with no coordinator: nothing seen, and work blocked until
// an attached node is online.
const std::string kNoOnlineNode = "no online attached node is visible for work that requires a user node";
// Offline posture: every usage count is 0, limits are not configured, and the blocked action
// carries a capability machine error built from kNoOnlineNode.
const Json kOfflineQuotaPosture{
    {"source", "cli_project_status_summary"},
    {"current_usage",
     {{"attached_nodes", 0},
      {"online_nodes", 0},
      {"observed_task_events", 0},
      {"artifact_download_bytes", 0},
      {"rendezvous_attempts", 0},
      {"hosted_wasm_processes", 0}}},
    {"limits",
     {{"source", "coordinator"},
      {"configured", false},
      {"message", "connect to the selected coordinator to read its scoped quota configuration"}}},
    {"next_blocked_action",
     {{"action", "node_work_requires_online_attached_node"},
      {"category", "capability"},
      {"quota_related", false},
      {"message", kNoOnlineNode},
      {"machine_error", e2e::machine_error("capability", kNoOnlineNode)}}},
    {"sensitive_abuse_heuristics_exposed", false}};

// Scripts the three fetches that project status makes. processes lets each test choose the list
// reply.
void script_scope(ScriptedCoordinator& coordinator, const Json& processes) {
    coordinator.script("list_node_descriptors", Action::reply(kNodes));
    coordinator.script("list_task_events", Action::reply(kEvents));
    coordinator.script("list_processes", Action::reply({{"type", "processes"}, {"processes", processes}}));
}

// Builds the expected trusted-form request by adding the tenant, project and actor_user scope
// members to a bare request.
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
    // An unclosed function body makes the inspection reject the project. bundle is null, but the
    // rest of the report is still produced.
    testkit::write_file(ws.path() / "src/lib.rs", "pub fn broken() {\n");
    // Offline node summary: not checked, zero counts, and source no_coordinator.
    const Json offline_nodes{
        {"checked", false}, {"count", 0}, {"online", 0}, {"response", nullptr}, {"source", "no_coordinator"}};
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
                    {"project_identity",
                     {{"project", "project"}, {"source", "cli_scope"}, {"tenant", "tenant"}, {"user", "user"}}},
                    {"quota_posture", kOfflineQuotaPosture},
                    {"tenant", "tenant"},
                    {"user", "user"}}));

    // A project in the directory is inspected as `inspect` would; the link's scope applies.
    // An empty directory is inspected too.
    Workspace empty;
    // The embedded bundle must equal a standalone inspect report. This is checked for an empty
    // directory, for a project, and again with a link.
    EXPECT_EQ(empty.report({"project", "status", "--json"})["bundle"], empty.report({"inspect", "--json"}));
    write_project(ws);
    EXPECT_EQ(ws.report({"project", "status", "--json"})["bundle"], ws.report({"inspect", "--json"}));
    ws.link("acme", "rocket", "ada", std::nullopt);
    const Json report = ws.report({"project", "status", "--json"});
    EXPECT_EQ(report["bundle"], ws.report({"inspect", "--json"}));
    // The environments are listed in name order, gpu before web.
    EXPECT_EQ(report["discovered_environments"], Json::array({"gpu", "web"}));
    // With a link, the identity takes the link's scope and its source becomes
    // project_config_with_cli_overrides.
    EXPECT_EQ(report["project_identity"], (Json{{"project", "rocket"},
                                                {"source", "project_config_with_cli_overrides"},
                                                {"tenant", "acme"},
                                                {"user", "ada"}}));
    EXPECT_EQ(report["project_config"],
              (Json{{"coordinator", nullptr}, {"project", "rocket"}, {"tenant", "acme"}, {"user", "ada"}}));
}

TEST(ProjectStatus, OnlineGathersNodesEventsProcessesAndQuota) {
    ScriptedCoordinator coordinator;
    // vp-7 is running and vp-6 has no state. The report must pick vp-7 as the active process.
    script_scope(coordinator, Json::array({{{"process", "vp-7"}, {"state", "running"}}, {{"process", "vp-6"}}}));
    const std::string endpoint = coordinator.tcp_endpoint();
    Workspace ws;
    ws.link("acme", "rocket", "ada", endpoint);

    // The link supplies the coordinator. With no session, --tenant beta overrides the link's
    // tenant, while the project and user still come from the link.
    const Json report = ws.report({"project", "status", "--tenant", "beta", "--json"});
    // Three fetches in fixed order: nodes, events for every process (process null), then the
    // process list.
    EXPECT_EQ(payloads(coordinator),
              (std::vector<Json>{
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
    EXPECT_EQ(report["attached_nodes"]["online"], 1);
    EXPECT_EQ(report["attached_nodes"]["response"], kNodes);

    // The embedded events are redacted; the posture counts them as fetched.
    Json shown = kEvents;
    shown["events"][0]["stderr_tail"] = "token=[redacted] was refused";
    EXPECT_EQ(report["coordinator_response"],
              (Json{{"coordinator", endpoint}, {"coordinator_session_requests", 1}, {"response", shown}}));
    // One event fetched and one node online. With a node online there is no next blocked action,
    // so it is null.
    EXPECT_EQ(report["quota_posture"]["current_usage"]["observed_task_events"], 1);
    EXPECT_EQ(report["quota_posture"]["current_usage"]["online_nodes"], 1);
    EXPECT_EQ(report["quota_posture"]["next_blocked_action"], nullptr);
    // The raw token value appears nowhere in the dumped report.
    EXPECT_EQ(report.dump().find("abc123"), std::string::npos);
}

TEST(ProjectStatus, ActiveProcessFallsBackToNone) {
    // An empty list, an entry without a process, a numeric process id, or a null list all give
    // active_process none. The processes member keeps the reply's value as it is.
    for (const Json& processes :
         {Json::array(), Json::array({{{"state", "running"}}}), Json::array({{{"process", 7}}}), Json(nullptr)}) {
        SCOPED_TRACE(processes.dump());
        ScriptedCoordinator coordinator;
        script_scope(coordinator, processes);
        Workspace ws;
        const Json report = ws.report({"project", "status", "--coordinator", coordinator.tcp_endpoint(), "--json"});
        EXPECT_EQ(report["active_process"], "none");
        EXPECT_EQ(report["processes"], processes);
    }
}

// Text the coordinator sent reaches the terminal with its control characters escaped: in the
// readable report and on the error line. The JSON report holds it as the JSON writer escapes it.
TEST(ProjectStatus, CoordinatorTextIsShownEscaped) {
    // The control text and its escaped display form both come from testkit and are compared as
    // given.
    const std::string hostile = testkit::terminal_control_text;
    const std::string shown = testkit::terminal_control_shown;
    {
        ScriptedCoordinator coordinator;
        // A process id containing the control text, to show that the readable line escapes it
        // while the JSON keeps it raw.
        script_scope(coordinator, Json::array({{{"process", "vp" + hostile}}}));
        Workspace ws;
        const std::vector<std::string> args{"project", "status", "--coordinator", coordinator.tcp_endpoint()};
        const auto readable = ws.run(args);
        EXPECT_EQ(readable.exit_code, 0) << readable.err;
        EXPECT_FALSE(testkit::holds_terminal_control(readable.out)) << readable.out;
        EXPECT_NE(readable.out.find("\nactive process: vp" + shown + "\n"), std::string::npos) << readable.out;

        const Json report = ws.report({"project", "status", "--coordinator", coordinator.tcp_endpoint(), "--json"});
        // The JSON report keeps the original characters, leaving their escaping to the JSON
        // writer.
        EXPECT_EQ(report["active_process"], "vp" + hostile);
    }

    struct Case {
        std::string name;
        std::vector<std::string> args;  // after the endpoint
        Action answer;
        bool http;
        int status;
        std::string shown;  // what the error line holds
    };
    // Both cases exit 1. The error reply's message appears on the error line in JSON-escaped form,
    // and the reason phrase of an unexpected HTTP 202 appears in testkit's escaped form.
    const std::vector<Case> cases = {
        {"error reply message",
         {"project", "init", "--json", "--coordinator"},
         Action::error("refused" + hostile),
         false,
         1,
         "refused\\u001b]0;PWNED\\u0007\\r\\u007f\\u009b2J\\u202efdp.exe"},
        {"HTTP reason phrase",
         {"project", "list", "--json", "--coordinator"},
         Action::http_status(202, "Accepted" + hostile),
         true,
         1,
         "HTTP 202 Accepted" + shown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCoordinator coordinator;
        // fallback answers every request with the case's answer, whatever its type.
        coordinator.fallback(c.answer);
        Workspace ws;
        std::vector<std::string> args = c.args;
        // The HTTP case needs the http endpoint so that the reason phrase is what gets reported.
        args.push_back(c.http ? coordinator.http_endpoint() : coordinator.tcp_endpoint());
        const auto result = ws.run(args);
        EXPECT_EQ(result.exit_code, c.status) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind("Error (", 0), 0u) << result.err;
        EXPECT_FALSE(testkit::holds_terminal_control(result.err)) << result.err;
        EXPECT_NE(result.err.find(c.shown), std::string::npos) << result.err;
    }
}

TEST(ProjectStatus, StoredSessionScope) {
    ScriptedCoordinator coordinator;
    script_scope(coordinator, Json::array());
    const std::string endpoint = coordinator.tcp_endpoint();

    // A session of this coordinator for another project is refused before anything is sent,
    // with or without a secret; the prefixed form names the same coordinator.
    for (const std::optional<std::string>& secret :
         {std::optional<std::string>("s3cret"), std::optional<std::string>()}) {
        Workspace ws;
        ws.link("acme", "rocket", "ada", endpoint);
        // A prefixed endpoint still counts as the same coordinator as the link's bare endpoint.
        // That is why the project mismatch is checked, and checked first.
        e2e::StoredSession session = e2e::human_session("brindlemoor+tcp://" + endpoint, secret);
        session.project = "other";
        ws.session(session);
        const auto refused = ws.run({"project", "status", "--json"});
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_EQ(refused.out, "");
        // The refusal names both scopes as tenant/project/user.
        EXPECT_EQ(refused.err,
                  "Error (unknown, exit 1): stored CLI session is for acme/other/ada but this workspace is configured "
                  "for acme/rocket/ada; run `brindlemoor login --browser` from this workspace\n");
    }
    // After both refusals, the coordinator has still seen no frame.
    EXPECT_TRUE(coordinator.frames().empty());

    // A session of another coordinator is neither checked nor used.
    Workspace elsewhere;
    elsewhere.link("acme", "rocket", "ada", endpoint);
    // A session for an https coordinator that is not the link's. Its tenant beta must not be
    // applied.
    e2e::StoredSession foreign = e2e::human_session("https://coord.example");
    foreign.tenant = "beta";
    elsewhere.session(foreign);
    EXPECT_EQ(elsewhere.report({"project", "status", "--json"})["tenant"], "acme");
    // The last frame is in the trusted form with the link's scope, so the foreign session was not
    // used.
    EXPECT_EQ(payloads(coordinator).back(), trusted({{"type", "list_processes"}}, "acme", "rocket", "ada"));

    // An authenticated session of the coordinator replaces the options and signs every fetch;
    // without a link it also supplies the coordinator.
    for (const bool with_link : {true, false}) {
        SCOPED_TRACE(with_link ? "with link" : "without link");
        Workspace ws;
        if (with_link) ws.link("acme", "rocket", "ada", endpoint);
        ws.session(e2e::human_session(endpoint));
        const std::size_t before = coordinator.frames().size();
        // The options beta and bob are overridden by the session's acme and ada. Without a link,
        // the session's endpoint is also the coordinator.
        const Json report = ws.report({"project", "status", "--tenant", "beta", "--user", "bob", "--json"});
        EXPECT_EQ(report["coordinator"], endpoint);
        EXPECT_EQ(report["project_identity"]["tenant"], "acme");
        EXPECT_EQ(report["user"], "ada");
        const auto all = payloads(coordinator);
        // Exactly three new frames, each in the authenticated wrapper with no tenant in the inner
        // request.
        ASSERT_EQ(all.size(), before + 3);
        for (std::size_t i = before; i < all.size(); ++i) {
            EXPECT_EQ(all[i]["type"], "authenticated");
            EXPECT_EQ(all[i]["session_secret"], "s3cret");
            EXPECT_FALSE(all[i]["request"].contains("tenant"));
        }
    }
}

TEST(ProjectStatus, UnreachableCoordinatorEndsWithConnectivity) {
    const testkit::RefusingPort refusing;
    Workspace ws;
    ws.link("acme", "rocket", "ada", refusing.endpoint());
    // The link's coordinator is used, so the refused connection stops the command.
    const auto result = ws.run({"project", "status", "--json"});
    EXPECT_EQ(result.exit_code, 25);
    EXPECT_EQ(result.out, "");
    // The connect failure maps to connectivity, exit 25. The message is matched as a prefix
    // because system error text follows it.
    EXPECT_EQ(result.err.rfind(
                  "Error (connectivity, exit 25): failed to connect to coordinator " + refusing.endpoint() + ": ", 0),
              0u)
        << result.err;
}

}  // namespace status_cases
