// The bootstrap from the outside: it links the directory through project init, offline or
// against a loopback coordinator, fails with project init's errors, and prints a plan whose
// every command line the program itself accepts.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/state/config.hpp"
#include "core/json.hpp"
#include "scripted_coordinator.hpp"
#include "stored_session.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
using scripted::Action;
using scripted::ScriptedCoordinator;
using J = core::Json;

namespace {

// Runs the program from inside the temporary directory, so project init reads and writes
// .brindlemoor there and not in the test's own working directory.
testkit::CliResult run_in(const testkit::TempDir& dir, const std::vector<std::string>& args) {
    testkit::CliOptions options;
    options.cwd = dir.path();
    return testkit::run_cli(args, options);
}

// Splits a command line on whitespace only, with no quoting rules. A placeholder such as
// <local-coordinator> therefore stays one word, which is enough for the --help probe.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// Every `brindlemoor` line of the plan, run by the program with --help after all its
// arguments: an option it does not define is a usage error (status 2) before the help.
void expect_steps_accepted(const J& plan, const testkit::TempDir& dir) {
    std::vector<std::string> lines;
    // A step either lists several lines under "commands" or holds one "command". A single command
    // is kept only when it starts with "brindlemoor " (rfind at 0 is a prefix test), so a step
    // such as brindlemoor-coordinator is not probed.
    for (const auto& step : plan.at("bootstrap_sequence")) {
        if (step.contains("commands")) {
            for (const auto& line : step.at("commands")) lines.push_back(line.get<std::string>());
        } else if (step.at("command").get<std::string>().rfind("brindlemoor ", 0) == 0) {
            lines.push_back(step.at("command").get<std::string>());
        }
    }
    // The plan must hold exactly ten program lines, so a step added to or dropped from the
    // sequence fails here before any line is run.
    ASSERT_EQ(lines.size(), 10u);
    for (const auto& line : lines) {
        std::vector<std::string> args = words(line);
        // Drops the leading program name, because run_in supplies the program itself and takes
        // only its arguments.
        args.erase(args.begin());
        std::string command = "brindlemoor";
        // The command name is every word before the first option. For "brindlemoor node enroll
        // --coordinator x" it is "brindlemoor node enroll", which the Usage check below needs to
        // tell the command's own help from its group's.
        for (std::size_t i = 0; i < args.size() && args[i].rfind("--", 0) != 0; ++i) command += " " + args[i];
        // --help goes last so that every option on the line is parsed first, and an undefined one
        // ends with status 2 instead of printing help.
        args.push_back("--help");
        auto result = run_in(dir, args);
        EXPECT_EQ(result.exit_code, 0) << line << "\n" << result.err;
        EXPECT_EQ(result.err, "") << line;
        // The help of that very command, not of its group.
        EXPECT_EQ(result.out.rfind("Usage: " + command + " [OPTIONS]", 0), 0u) << line << "\n" << result.out;
    }
}

// The admin_surfaces object the offline plan must carry verbatim, one entry per area with the
// commands that serve it.
J admin_surfaces() {
    return J{{"coordinator", "brindlemoor-coordinator"},
             {"project", "brindlemoor project init/status/list/select"},
             {"node", "brindlemoor node enroll/list/status/revoke"},
             {"process", "brindlemoor run/process status/process restart/process cancel"},
             {"logs", "brindlemoor logs"},
             {"artifacts", "brindlemoor artifact list/download/export"},
             {"quota", "brindlemoor quota status"},
             {"policy", "brindlemoor admin status/suspend-tenant"}};
}

}  // namespace

TEST(AdminBootstrap, OfflineLinksTheDirectoryOnceAndPrintsAPlanOfAcceptedCommands) {
    testkit::TempDir dir;
    // No --coordinator is given, so project init links the directory offline and the plan
    // describes the self-hosted local mode.
    auto first = run_in(dir, {"admin", "bootstrap", "--name", "Ops Rig", "--json"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    J plan = core::parse_json(first.out);
    // The link is the project.json file under .brindlemoor, written by project init on the first
    // run.
    EXPECT_TRUE(std::filesystem::exists(dir / ".brindlemoor/project.json"));

    EXPECT_EQ(plan.at("project_init").at("command"), "project init");
    // Zero coordinator session requests confirms that the offline path never contacts a
    // coordinator.
    EXPECT_EQ(plan.at("project_init").at("coordinator_session_requests"), 0);
    // Offline, the enroll step carries the <local-coordinator> placeholder and the default tenant
    // and project ids.
    EXPECT_EQ(plan.at("bootstrap_sequence").at(2).at("command"),
              "brindlemoor node enroll --coordinator <local-coordinator> --tenant tenant --project-id project");
    expect_steps_accepted(plan, dir);

    // The name goes to project init alone.
    J own = plan;
    // project_init is dropped first, because it is the only part allowed to echo the --name value.
    own.erase("project_init");
    EXPECT_EQ(core::to_compact_json(own).find("Ops Rig"), std::string::npos);
    // With the sequence dropped as well, what remains must equal this object exactly. Any added,
    // renamed or changed top-level field fails the comparison.
    own.erase("bootstrap_sequence");
    EXPECT_EQ(own, (J{{"command", "admin bootstrap"},
                      {"mode", "self_hosted_local"},
                      {"tenant", "tenant"},
                      {"project", "project"},
                      {"user", "user"},
                      {"coordinator", nullptr},
                      {"external_website_required", false},
                      {"self_hosted_cli_only", true},
                      {"project_config_written", true},
                      {"admin_surfaces", admin_surfaces()}}));

    // A linked directory is left alone without --yes, and no plan is printed.
    auto again = run_in(dir, {"admin", "bootstrap", "--json"});
    // The rerun lacks --yes, so it stops with status 1 and writes nothing to stdout, not even a
    // partial plan.
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_NE(again.err.find("project.json already exists; rerun with --yes to update the project link"),
              std::string::npos)
        << again.err;

    auto confirmed = run_in(dir, {"admin", "bootstrap", "--yes", "--json"});
    ASSERT_EQ(confirmed.exit_code, 0) << confirmed.err;
    // With --yes the directory is linked again, and the sequence matches the first run's, since
    // nothing that shapes it changed.
    EXPECT_EQ(core::parse_json(confirmed.out).at("bootstrap_sequence"), plan.at("bootstrap_sequence"));
}

TEST(AdminBootstrap, ALoopbackCoordinatorGetsTheProjectFirstAndThePlanKeepsTheTypedScope) {
    // The coordinator under test answers create_project with a project_created reply for project
    // p1.
    ScriptedCoordinator coordinator;
    coordinator.script("create_project",
                       Action::reply({{"type", "project_created"}, {"project", {{"id", "p1"}, {"tenant", "acme"}}}}));
    testkit::TempDir dir;
    // A session of another coordinator: project init acts as its tenant, the plan as the options.
    ScriptedCoordinator elsewhere;
    // A session stored for a different coordinator, with its own secret. The checks below show it
    // neither leaks into the output nor receives traffic.
    cli::write_cli_session(dir.path(), testkit::stored_session_for(elsewhere.http_endpoint(), "s3cret-value"));
    const std::string endpoint = coordinator.tcp_endpoint();

    auto result = run_in(dir, {"admin", "bootstrap", "--coordinator", endpoint, "--tenant", "t1", "--project-id", "p1",
                               "--json"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // The stored session's secret must not appear anywhere in the printed plan.
    EXPECT_EQ(result.out.find("s3cret-value"), std::string::npos);
    const J plan = core::parse_json(result.out);
    // Naming a coordinator switches the mode to public_coordinator_api. The tenant and project
    // come from the typed options, while user keeps its default.
    EXPECT_EQ(plan.at("mode"), "public_coordinator_api");
    EXPECT_EQ(plan.at("coordinator"), endpoint);
    EXPECT_EQ(plan.at("tenant"), "t1");
    EXPECT_EQ(plan.at("project"), "p1");
    EXPECT_EQ(plan.at("user"), "user");
    EXPECT_EQ(plan.at("project_config_written"), true);
    EXPECT_EQ(plan.at("project_init").at("coordinator_response").at("type"), "project_created");
    const J& steps = plan.at("bootstrap_sequence");
    const std::string scoped = " --coordinator " + endpoint + " --tenant t1 --project-id p1";
    EXPECT_EQ(steps.at(2).at("command"), "brindlemoor node enroll" + scoped);
    EXPECT_EQ(steps.at(3).at("command"), "brindlemoor node attach" + scoped);
    // The run step carries only the coordinator, with no tenant or project options.
    EXPECT_EQ(steps.at(4).at("command"), "brindlemoor run --coordinator " + endpoint);
    expect_steps_accepted(plan, dir);

    // The bootstrap sends nothing of its own: the one frame is project init's.
    const auto frames = coordinator.frames();
    // Exactly one frame arrives: the plan is assembled locally after project init's single
    // create_project request.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].json().at("payload").at("type"), "create_project");
    EXPECT_EQ(frames[0].json().at("payload").at("project"), "p1");
    // The coordinator that owns the stored session receives nothing at all.
    EXPECT_EQ(elsewhere.frames().size(), 0u);
}

TEST(AdminBootstrap, ACoordinatorErrorEndsTheBootstrapWithoutAPlanOrALink) {
    ScriptedCoordinator coordinator;
    // An error reply to create_project makes project init, and with it the bootstrap, fail.
    coordinator.script("create_project", Action::error("not authorized to create projects"));
    testkit::TempDir dir;
    auto result = run_in(dir, {"admin", "bootstrap", "--coordinator", coordinator.tcp_endpoint(), "--json"});
    // The bootstrap ends with status 21 and prints no plan, and the check below shows no
    // project.json was written, so the directory stays unlinked.
    EXPECT_EQ(result.exit_code, 21) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir / ".brindlemoor/project.json"));
}
