// `run` through the real program: on local services started by the client (the stand-in
// coordinator and node beside it), on a coordinator given by a bare address, and on the
// scripted coordinator as an explicit endpoint. Every road ends with no child left running.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "cargo_standin/cargo_standin.hpp"
#include "wasm_fixture/wasm_fixture.hpp"
#include "launcher.hpp"
#include "machine_errors.hpp"
#include "peer_checks.hpp"
#include "scripted_coordinator.hpp"
#include "signatures.hpp"
#include "stored_files.hpp"
#include "testkit.hpp"
#include "their_coordinator.hpp"

using Json = nlohmann::json;
using e2e::TheirCoordinator;
using scripted::Action;
using scripted::ScriptedCoordinator;
namespace fs = std::filesystem;

namespace {

const std::string entry_records =
    "{\"abi_version\":1,\"export\":\"build_main\",\"name\":\"build\",\"stable_id\":\"p::build\"}\n";
const std::string compiled_module = wasm_fixture::small_module +
                                    wasm_fixture::custom("brindlemoor.tasks", "{\"name\":\"greet\"}\n") +
                                    wasm_fixture::custom("brindlemoor.entrypoints", entry_records);

const std::string& agent_private_key = testkit::rfc8032_private_key;
const std::string& agent_public_key = testkit::rfc8032_public_key;
// The SHA-256 of the public key text, as `sha256sum` gives it.
const std::string kAgentKeyFingerprint = "sha256:dc2837f7ac39707cf417d351e6546b2be1dd3b92f5bea391601f00c93169ddbd";

const std::vector<std::string> kCredentialVariables = {"BRINDLEMOOR_TOKEN",
                                                       "BRINDLEMOOR_AGENT_ID",
                                                       "BRINDLEMOOR_AGENT_PUBLIC_KEY",
                                                       "BRINDLEMOOR_AGENT_PRIVATE_KEY",
                                                       "BRINDLEMOOR_COORDINATOR_BIN",
                                                       "BRINDLEMOOR_NODE_BIN",
                                                       "BRINDLEMOOR_TASK_JOIN_TIMEOUT_SECONDS",
                                                       "BRINDLEMOOR_TEST_DROP_RESPONSE_AFTER_OPERATION"};

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// The module cargo leaves so that the built module (the environments section appended) has
// exactly `total` bytes.
std::string module_built_as(std::size_t total) {
    const std::size_t appended = wasm_fixture::custom("brindlemoor.environments", "[]").size();
    std::string module = compiled_module;
    for (std::size_t data = total - appended - module.size(); data > 0; --data) {
        const std::string padded = module + wasm_fixture::custom("pad", std::string(data, 'x'));
        if (padded.size() + appended == total) return padded;
    }
    throw std::runtime_error("cannot pad the module to that size");
}

// A project built by the stand-in cargo, run from its temporary directory with a clean
// credential environment; the stand-ins record themselves under `records`.
struct RunProject : cargo_standin::Project {
    fs::path records = tmp / "records";

    explicit RunProject(const std::string& module = compiled_module) : cargo_standin::Project(module) {
        fs::create_directories(records);
    }

    testkit::CliOptions options(const std::map<std::string, std::string>& env = {}) const {
        testkit::CliOptions options;
        options.cwd = tmp.path();
        options.env_unset = kCredentialVariables;
        options.env["PATH"] = path();
        options.env["BRINDLEMOOR_STANDIN_RECORD_DIR"] = records.string();
        for (const auto& [name, value] : env) options.env[name] = value;
        return options;
    }

    testkit::CliResult run(std::vector<std::string> args, const std::map<std::string, std::string>& env = {}) const {
        args.insert(args.begin(), "run");
        return testkit::run_cli(args, options(env));
    }

    // The pids of every stand-in and wrapper this run started, as recorded.
    std::vector<pid_t> recorded_pids() const {
        std::vector<pid_t> pids;
        for (const auto& [program, record] : standins()) pids.push_back(record["pid"].get<pid_t>());
        for (const auto& entry : fs::directory_iterator(records)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("wrapper-") && name.ends_with(".pid"))
                pids.push_back(std::stoi(testkit::read_file(entry.path())));
        }
        return pids;
    }

    // Every recorded process ends soon; any that does not is reported and killed, so that a
    // failing test leaves nothing running either.
    void expect_all_recorded_gone() const {
        const std::vector<pid_t> pids = recorded_pids();
        testkit::eventually([&] {
            return std::none_of(pids.begin(), pids.end(), [](pid_t pid) { return testkit::process_running(pid); });
        });
        for (const pid_t pid : pids) {
            if (!testkit::process_running(pid)) continue;
            ADD_FAILURE() << "process " << pid << " outlived the client";
            ::kill(pid, SIGKILL);
        }
    }

    // The stand-ins' records by program name.
    std::multimap<std::string, Json> standins() const {
        std::multimap<std::string, Json> out;
        for (const auto& entry : fs::directory_iterator(records)) {
            // A stand-in killed while it rewrote its record leaves a temporary file beside it.
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".") || !name.ends_with(".json")) continue;
            const Json record = Json::parse(testkit::read_file(entry.path()));
            out.emplace(record["program"].get<std::string>(), record);
        }
        return out;
    }

    // Every stand-in this run started is gone and inherited the three standard streams alone.
    void expect_no_child_left() const {
        for (const auto& [program, record] : standins()) {
            EXPECT_FALSE(alive(record["pid"].get<pid_t>())) << program << " is still running";
            EXPECT_EQ(record["inherited_fds"], Json::array({0, 1, 2})) << program;
        }
    }

    void link(const std::string& tenant, const std::string& project, const std::string& user) const {
        testkit::write_file(
            root / ".brindlemoor/project.json",
            Json{{"tenant", tenant}, {"project", project}, {"user", user}, {"coordinator", nullptr}}.dump());
    }
};

std::string tcp(const ScriptedCoordinator& coordinator) { return "brindlemoor+tcp://" + coordinator.tcp_endpoint(); }

std::vector<Json> payloads(const ScriptedCoordinator& coordinator) {
    std::vector<Json> out;
    for (const auto& frame : coordinator.frames()) out.push_back(frame.json());
    return out;
}

// Answers a start with the launch attempt it names, as a coordinator that owns it would.
Action acknowledge_start(const scripted::Frame& frame) {
    const Json payload = frame.json()["payload"];
    const Json& request = payload.contains("request") ? payload["request"] : payload;
    return Action::reply({{"type", "process_started"},
                          {"process", request["process"]},
                          {"launch_attempt", request["launch_attempt"]},
                          {"epoch", 7},
                          {"actor", {{"user", "ada"}}}});
}

void script_accepting_coordinator(ScriptedCoordinator& coordinator) {
    coordinator.respond("start_process", acknowledge_start);
    coordinator.script("launch_task",
                       Action::reply({{"type", "main_launched"}, {"task_instance", "ti:vp-current:main"}}));
    coordinator.script("abort_process", Action::reply({{"type", "process_aborted"}}));
}

// The error line of a failure: its category and exit status (as "category, exit N"), then the
// outermost message.
std::string error_line(const std::string& label, const std::string& message) {
    return "Error (" + label + "): " + message + "\n";
}

// The last line of an output, without its line feed.
std::string last_line(const std::string& text) {
    const std::string body = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
    const std::size_t start = body.rfind('\n');
    return start == std::string::npos ? body : body.substr(start + 1);
}

// The shells a printed command line is pasted into: POSIX sh, and bash and zsh where present.
std::vector<std::string> pasting_shells() {
    std::vector<std::string> shells{"/bin/sh"};
    for (const char* shell : {"/bin/bash", "/bin/zsh"}) {
        std::error_code ec;
        if (fs::exists(shell, ec)) shells.push_back(shell);
    }
    return shells;
}

// The command of a printed "to clear it: COMMAND" line, pasted into `shell -c` in the directory
// the run was made in, the client on PATH as `brindlemoor`.
testkit::CliResult paste(const RunProject& project, const std::string& line, const std::string& shell = "/bin/sh") {
    const std::string prefix = "to clear it: ";
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    testkit::CliOptions options = project.options();
    options.env["PATH"] = testkit::cli_binary().parent_path().string() + ":" + project.path();
    return testkit::run_program({shell, "-c", line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : ""}, options);
}

// A printed command of the client that runs in the project's directory (the run was made in
// its parent, with --project), so that it reads the state the run read.
std::string in_project_directory(const RunProject& project, const std::string& command) {
    return "(cd " + fs::canonical(project.root).string() + " && brindlemoor " + command + ")";
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// ---- local runs ----

TEST(RunLocal, TheExampleRunsToCompletion) {
    RunProject scratch;
    testkit::copy_hello_example(scratch.tmp / "hello");
    testkit::CliOptions options = testkit::hello_build_options(scratch.tmp.path());
    options.env_unset = kCredentialVariables;
    options.env["BRINDLEMOOR_STANDIN_RECORD_DIR"] = scratch.records.string();
    const auto result = testkit::run_cli({"run", "--project", "hello", "--json"}, options);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");

    const Json report = Json::parse(result.out);
    EXPECT_EQ(report.size(), 3u);
    EXPECT_EQ(report["plan"], Json::parse(R"({"coordinator":"LocalOnly","entry":"build","project":"hello",
        "session":"Anonymous"})"));
    const Json& node_report = report["node_report"];
    EXPECT_EQ(node_report["node_status"], "completed");
    EXPECT_EQ(node_report["execution_substrate"], "wasm");
    EXPECT_EQ(node_report["task_spawn_host_import"], true);
    EXPECT_EQ(node_report["join"]["join"]["state"], "completed");
    EXPECT_EQ(node_report["run"]["status"], "main_launched");
    EXPECT_EQ(node_report["run"]["entry_export"], "build_main");
    EXPECT_EQ(node_report["run"]["coordinator_session_requests"], 2);
    EXPECT_EQ(node_report["pre_node_process_status"]["processes"][0]["main_wait_state"], "waiting_for_node");

    const auto standins = scratch.standins();
    ASSERT_EQ(standins.count("brindlemoor-coordinator"), 1u);
    ASSERT_EQ(standins.count("brindlemoor-node"), 1u);
    const Json& boundary = report["boundary"];
    EXPECT_EQ(boundary["coordinator_process_id"], standins.find("brindlemoor-coordinator")->second["pid"]);
    EXPECT_EQ(boundary["spawned_node_process_id"], standins.find("brindlemoor-node")->second["pid"]);
    EXPECT_EQ(boundary["cli_process_started_coordinator_process"], true);
    EXPECT_EQ(boundary["cli_process_started_node_process"], true);
    EXPECT_EQ(boundary["node_session_requests"], 0);
    EXPECT_EQ(boundary["coordinator_address"].get<std::string>().rfind("127.0.0.1:", 0), 0u);
    EXPECT_EQ(node_report["run"]["coordinator"],
              "brindlemoor+tcp://" + boundary["coordinator_address"].get<std::string>());
    // The node got the main only after it was started, once the main waited for it.
    EXPECT_TRUE(standins.find("brindlemoor-node")->second["milestones"].contains("assigned"));
    scratch.expect_no_child_left();
}

TEST(RunLocal, AFailingEntrypointEndsWithItsRedactedReason) {
    RunProject project;
    const auto result =
        project.run({"--project", "proj"}, {{"BRINDLEMOOR_TEST_NODE_FAILURE", "db login: password=hunter2 refused"}});
    EXPECT_EQ(result.exit_code, 27) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("Error (program, exit 27): local Wasm entrypoint failed: {", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("; task events: {"), std::string::npos);
    EXPECT_NE(result.err.find("password=[redacted] refused"), std::string::npos);
    // Neither the join reply nor the task events show the secret.
    EXPECT_EQ(result.err.find("hunter2"), std::string::npos) << result.err;
    project.expect_no_child_left();
}

TEST(RunLocal, AMainThatNeverParksTimesOutAfterThirtySeconds) {
    RunProject project;
    const auto start = std::chrono::steady_clock::now();
    const auto result = project.run({"--project", "proj"}, {{"BRINDLEMOOR_TEST_COORDINATOR_HOLD_PLACEMENT", "1"}});
    EXPECT_GE(seconds_since(start), 30.0);
    const std::string prefix =
        "local coordinator main `vp-current` did not become observably parked on node placement before the local "
        "node launch: {\"processes\":[{";
    EXPECT_NE(result.err.find(prefix), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("\"main_wait_state\":\"launching\""), std::string::npos);
    EXPECT_EQ(result.exit_code, 1);
    // The node was never started; the coordinator was stopped.
    EXPECT_EQ(project.standins().count("brindlemoor-node"), 0u);
    EXPECT_EQ(project.standins().count("brindlemoor-coordinator"), 1u);
    project.expect_no_child_left();
}

TEST(RunLocal, ANodeThatNeverReportsHitsTheJoinTimeOut) {
    RunProject project;
    testkit::write_file(project.tmp / "node",
                        "#!/bin/sh\necho $$ > '" + (project.tmp / "node.pid").string() + "'\nexec sleep 60\n");
    ::chmod((project.tmp / "node").c_str(), 0755);
    const auto result = project.run({"--project", "proj"}, {{"BRINDLEMOOR_NODE_BIN", (project.tmp / "node").string()},
                                                            {"BRINDLEMOOR_TASK_JOIN_TIMEOUT_SECONDS", "1"}});
    EXPECT_EQ(result.err, error_line("connectivity, exit 25",
                                     "timed out after 1 seconds waiting for task ti:vp-current:main; the child task "
                                     "was left running"));
    EXPECT_EQ(result.exit_code, 25);
    // A node killed before its first line wrote no pid, and is gone all the same.
    if (fs::exists(project.tmp / "node.pid")) {
        EXPECT_FALSE(alive(std::stoi(testkit::read_file(project.tmp / "node.pid"))));
    }
    project.expect_no_child_left();
}

// Links named like the two stand-ins to the wrapper that starts each as its child without exec,
// and the environment that makes the client start them.
std::map<std::string, std::string> no_exec_wrappers(const RunProject& project) {
    const fs::path dir = project.tmp / "wrappers";
    fs::create_directories(dir);
    const fs::path script = testkit::source_dir() / "tests/support/local_services/no_exec_wrapper.sh";
    for (const char* name : {"brindlemoor-coordinator", "brindlemoor-node"}) fs::create_symlink(script, dir / name);
    return {{"BRINDLEMOOR_COORDINATOR_BIN", (dir / "brindlemoor-coordinator").string()},
            {"BRINDLEMOOR_NODE_BIN", (dir / "brindlemoor-node").string()},
            {"BRINDLEMOOR_WRAPPED_DIR", testkit::build_dir().string()}};
}

TEST(RunLocal, ProgramsBehindAWrapperThatDoesNotExecEndWithTheRun) {
    RunProject project;
    // Output to files: a program left running would hold a pipe open and the test would hang.
    testkit::BackgroundCli client({"run", "--project", "proj", "--json"}, project.options(no_exec_wrappers(project)));
    const auto result = client.wait();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto standins = project.standins();
    EXPECT_EQ(standins.count("brindlemoor-coordinator"), 1u);
    EXPECT_EQ(standins.count("brindlemoor-node"), 1u);
    // The two wrappers and the two programs they started.
    EXPECT_EQ(project.recorded_pids().size(), 4u);
    project.expect_all_recorded_gone();
}

TEST(RunLocal, ASignalToTheClientAloneEndsTheLocalServicesToo) {
    struct Case {
        std::string name;
        int signal;
        bool wrapped;
    };
    const std::vector<Case> cases = {
        {"SIGTERM", SIGTERM, false},
        {"SIGINT", SIGINT, false},
        {"SIGHUP", SIGHUP, false},
        {"SIGTERM through wrappers", SIGTERM, true},
        {"SIGINT through wrappers", SIGINT, true},
        // No handler runs: the children's death signal does it.
        {"SIGKILL", SIGKILL, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunProject project;
        std::map<std::string, std::string> env{{"BRINDLEMOOR_TEST_NODE_HOLD_TASK", "1"},
                                               {"BRINDLEMOOR_TASK_JOIN_TIMEOUT_SECONDS", "120"}};
        if (c.wrapped) env.merge(no_exec_wrappers(project));
        testkit::BackgroundCli client({"run", "--project", "proj"}, project.options(env));
        // The node holds its task: both services run while the client waits for the task's end.
        EXPECT_TRUE(testkit::eventually([&] {
            const auto standins = project.standins();
            const auto node = standins.find("brindlemoor-node");
            return node != standins.end() && node->second["milestones"].contains("assigned");
        }));
        EXPECT_EQ(project.recorded_pids().size(), c.wrapped ? 4u : 2u);
        client.signal(c.signal);
        const auto result = client.wait();
        // The exit status still names the signal.
        EXPECT_EQ(result.signal, c.signal) << result.err;
        EXPECT_EQ(result.out, "");
        project.expect_all_recorded_gone();
    }
}

// Cargo has a group of its own: a signal to the client alone is passed on to it (as the
// terminal's Ctrl-C reached it before), and nothing of it, the compiler it started included,
// outlives the client, which still ends by the signal.
TEST(RunLocal, ASignalDuringTheBuildEndsCargoAndWhatItStarted) {
    struct Case {
        std::string command;
        int signal;
        std::string seen;  // by cargo
    };
    const std::vector<Case> cases = {
        {"build", SIGTERM, "TERM"}, {"build", SIGHUP, "HUP"}, {"build", SIGINT, "INT"},
        {"run", SIGTERM, "TERM"},   {"run", SIGHUP, "HUP"},   {"run", SIGINT, "INT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.seen);
        RunProject project;
        project.cargo.hang("build");
        testkit::BackgroundCli client({c.command, "--project", "proj"}, project.options());
        ASSERT_TRUE(testkit::eventually([&] { return project.cargo.hanging("build").has_value(); }));
        const auto [cargo, compiler] = *project.cargo.hanging("build");
        client.signal(c.signal);
        const auto result = client.wait();
        EXPECT_EQ(result.signal, c.signal) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(project.cargo.signal_seen("build"), c.seen);
        for (const pid_t pid : {cargo, compiler}) {
            EXPECT_TRUE(testkit::eventually([&] { return !testkit::process_running(pid); }, 20)) << pid;
            if (testkit::process_running(pid)) ::kill(pid, SIGKILL);
        }
        // The local coordinator that `run` had started meanwhile is gone too.
        project.expect_all_recorded_gone();
    }
}

// Cargo's group is out of the terminal's reach, so a stop of the client (Ctrl-Z, a background
// read or write of the terminal) stops it and what it started first, and the continue takes
// them all up again; `run` stops its local coordinator the same way. A termination signal then
// ends everything as before, also one that comes while all are stopped.
TEST(RunLocal, AStopOfTheClientHoldsCargoUntilItContinues) {
    struct Case {
        std::string command;
        std::string name;
        int stop;
        bool terminate_while_stopped;
    };
    const std::vector<Case> cases = {
        {"build", "TSTP", SIGTSTP, false}, {"build", "TTIN", SIGTTIN, false}, {"build", "TTOU", SIGTTOU, false},
        {"build", "TSTP", SIGTSTP, true},  {"run", "TSTP", SIGTSTP, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.name + (c.terminate_while_stopped ? " then TERM" : ""));
        RunProject project;
        project.cargo.hang("build");
        testkit::CliOptions options = project.options();
        options.own_process_group = true;
        testkit::BackgroundCli client({c.command, "--project", "proj"}, options);
        ASSERT_TRUE(testkit::eventually([&] { return project.cargo.hanging("build").has_value(); }));
        const auto [cargo, compiler] = *project.cargo.hanging("build");
        std::vector<pid_t> held{cargo, compiler};
        if (c.command == "run") {
            const auto standins = project.standins();
            const auto coordinator = standins.find("brindlemoor-coordinator");
            ASSERT_NE(coordinator, standins.end());
            held.push_back(coordinator->second["pid"].get<pid_t>());
        }
        const auto all_in = [&](auto wanted) {
            return testkit::eventually(
                [&] {
                    if (!wanted(testkit::process_state(client.pid()))) return false;
                    for (const pid_t pid : held)
                        if (!wanted(testkit::process_state(pid))) return false;
                    return true;
                },
                5);
        };
        const auto stopped = [](char state) { return state == 'T'; };
        const auto going = [](char state) { return state == 'S' || state == 'R'; };

        client.signal(c.stop);
        EXPECT_TRUE(all_in(stopped)) << "stopped: the client, cargo, its compiler (and the local coordinator)";
        if (c.terminate_while_stopped) client.signal(SIGTERM);
        client.signal(SIGCONT);
        if (!c.terminate_while_stopped) {
            EXPECT_TRUE(all_in(going)) << "continued: all of them";
            // Held until the end: nothing went on while stopped.
            EXPECT_TRUE(project.cargo.hanging("build").has_value());
            client.signal(SIGTERM);
        }
        const auto result = client.wait();
        EXPECT_EQ(result.signal, SIGTERM) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(project.cargo.signal_seen("build"), "TERM");
        for (const pid_t pid : held) {
            EXPECT_TRUE(testkit::eventually([&] { return !testkit::process_running(pid); }, 20)) << pid;
            if (testkit::process_running(pid)) ::kill(pid, SIGKILL);
        }
        project.expect_all_recorded_gone();
    }
}

// The same stop as a job of an interactive shell: Ctrl-Z at the terminal, the shell takes the
// terminal back, then `kill %1` (SIGTERM and SIGCONT to the job). The client ends by the signal
// from the background, and cargo's group and the local coordinator with it.
TEST(RunLocal, AStoppedJobThatTheShellKillsEndsWithWhatItStarted) {
    for (const std::string command : {"build", "run"}) {
        SCOPED_TRACE(command);
        RunProject project;
        project.cargo.hang("build");
        e2e::JobControlShell shell({command, "--project", "proj"}, project.options());
        ASSERT_GT(shell.client(), 0);
        ASSERT_TRUE(testkit::eventually([&] { return project.cargo.hanging("build").has_value(); }));
        const auto [cargo, compiler] = *project.cargo.hanging("build");
        const auto ending = shell.stop_then_kill();
        EXPECT_TRUE(ending.stopped);
        EXPECT_TRUE(WIFSIGNALED(ending.wait_status) && WTERMSIG(ending.wait_status) == SIGTERM)
            << "wait status " << ending.wait_status;
        EXPECT_EQ(project.cargo.signal_seen("build"), "TERM");
        for (const pid_t pid : {cargo, compiler}) {
            EXPECT_TRUE(testkit::eventually([&] { return !testkit::process_running(pid); }, 20)) << pid;
            if (testkit::process_running(pid)) ::kill(pid, SIGKILL);
        }
        project.expect_all_recorded_gone();
    }
}

// SIGCHLD ignored by the parent (kept across exec) would let the system reap cargo and the
// local services before the client waits for them: the run goes as from any other parent.
TEST(RunLocal, ASignalForChildrenIgnoredByTheParentChangesNothing) {
    for (const bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "SIGCHLD ignored" : "SIGCHLD at its default");
        RunProject project;
        const auto result =
            e2e::run_cli_inheriting({"run", "--project", "proj", "--json"}, project.options(),
                                    ignored ? e2e::Inherited::with_child_signal_ignored() : e2e::Inherited{});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const Json report = Json::parse(result.out);
        EXPECT_EQ(report["node_report"]["node_status"], "completed");
        EXPECT_EQ(report["node_report"]["run"]["status"], "main_launched");
        EXPECT_EQ(report["boundary"]["cli_process_started_node_process"], true);
        project.expect_no_child_left();
    }
}

// The processes the local stand-in coordinator holds for the default scope, as the client lists them.
Json local_processes(const std::string& address) {
    const auto listed = testkit::run_cli({"process", "list", "--coordinator", address, "--json"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    return Json::parse(listed.out.empty() ? "{}" : listed.out).value("processes", Json::array());
}

// A coordinator given by a bare address outlives the command: a signal once the main is
// launched aborts the process there before the client ends by it, so the next run starts.
TEST(RunLocal, ASignalRollsTheLaunchBackOnACoordinatorThatStays) {
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        RunProject project;
        const TheirCoordinator theirs;
        const std::string address = theirs.listen_address();
        testkit::BackgroundCli client({"run", "--project", "proj", "--coordinator", address},
                                      project.options({{"BRINDLEMOOR_TEST_NODE_HOLD_TASK", "1"}}));
        // The node holds the main: the client waits for its end.
        EXPECT_TRUE(testkit::eventually([&] {
            const auto standins = project.standins();
            const auto node = standins.find("brindlemoor-node");
            return node != standins.end() && node->second["milestones"].contains("assigned");
        }));
        client.signal(signal_number);
        const auto result = client.wait();
        EXPECT_EQ(result.signal, signal_number) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        const Json processes = local_processes(address);
        ASSERT_EQ(processes.size(), 1u) << processes;
        EXPECT_EQ(processes[0]["process"], "vp-current");
        EXPECT_EQ(processes[0]["state"], "aborted");
        project.expect_all_recorded_gone();

        const auto next = project.run({"--project", "proj", "--coordinator", address, "--json"});
        EXPECT_EQ(next.exit_code, 0) << next.err;
        EXPECT_EQ(local_processes(address)[0]["state"], "completed");
    }
}

// A run killed outright rolls nothing back: its process stays active on a coordinator that
// outlives it, and the next run is refused with the active-process status. `process abort`,
// which names no launch attempt, clears it there, and the run after that completes.
TEST(RunLocal, AProcessLeftByAKilledRunIsClearedByProcessAbort) {
    RunProject project;
    const TheirCoordinator theirs;
    const std::string address = theirs.listen_address();
    {
        testkit::BackgroundCli client({"run", "--project", "proj", "--coordinator", address},
                                      project.options({{"BRINDLEMOOR_TEST_NODE_HOLD_TASK", "1"}}));
        pid_t node = -1;
        ASSERT_TRUE(testkit::eventually(
            [&] {
                const auto standins = project.standins();
                const auto found = standins.find("brindlemoor-node");
                if (found == standins.end() || !found->second["milestones"].contains("assigned")) return false;
                node = found->second["pid"].get<pid_t>();
                return true;
            },
            60));
        client.signal(SIGKILL);
        EXPECT_EQ(client.wait(60).signal, SIGKILL);
        // The node dies with the client; only the coordinator's record of the process is left.
        EXPECT_TRUE(testkit::eventually([&] { return !testkit::process_running(node); }, 30));
    }
    Json processes = local_processes(address);
    ASSERT_EQ(processes.size(), 1u) << processes;
    EXPECT_EQ(processes[0]["state"], "running");

    const auto refused = project.run({"--project", "proj", "--coordinator", address});
    EXPECT_EQ(refused.exit_code, 28) << refused.err;
    EXPECT_NE(refused.err.find("already has active virtual process vp-current"), std::string::npos) << refused.err;

    const auto abort =
        testkit::run_cli({"process", "abort", "--yes", "--coordinator", address, "--json"}, project.options());
    ASSERT_EQ(abort.exit_code, 0) << abort.err;
    const Json report = Json::parse(abort.out);
    EXPECT_EQ(report["status"], "aborted");
    EXPECT_EQ(report["abort_request"]["accepted"], true);
    EXPECT_EQ(report["response"]["type"], "process_aborted");
    EXPECT_EQ(local_processes(address)[0]["state"], "aborted");

    const auto next = project.run({"--project", "proj", "--coordinator", address, "--json"});
    EXPECT_EQ(next.exit_code, 0) << next.err;
    processes = local_processes(address);
    ASSERT_EQ(processes.size(), 1u) << processes;
    EXPECT_EQ(processes[0]["state"], "completed");
    project.expect_all_recorded_gone();
}

// The next actions of an active-process refusal name `process abort --yes`, which without
// --coordinator asks nobody and exits 0. The line after them names this coordinator and the
// run's scope, here a project link's, which the process commands do not read: pasted as it
// stands, it clears the process, where --coordinator alone would miss it.
TEST(RunLocal, TheRefusalNamesTheAbortThatClearsTheProcessOnThatCoordinator) {
    RunProject project;
    project.link("acme", "rockets", "ada");
    const TheirCoordinator theirs;
    const std::string address = theirs.listen_address();
    const std::vector<std::string> scope{"--coordinator", address, "--tenant", "acme", "--project-id", "rockets"};
    const auto process_state = [&] {
        std::vector<std::string> list{"process", "list", "--json"};
        list.insert(list.end(), scope.begin(), scope.end());
        const auto listed = testkit::run_cli(list, project.options());
        const Json processes = Json::parse(listed.exit_code == 0 ? listed.out : "{}").value("processes", Json::array());
        return processes.size() == 1 ? processes[0].value("state", "") : std::string();
    };
    {
        // A run killed while the node holds its main leaves the process active there.
        testkit::BackgroundCli client({"run", "--project", "proj", "--coordinator", address},
                                      project.options({{"BRINDLEMOOR_TEST_NODE_HOLD_TASK", "1"}}));
        ASSERT_TRUE(testkit::eventually([&] { return process_state() == "running"; }, 60));
        client.signal(SIGKILL);
        EXPECT_EQ(client.wait(60).signal, SIGKILL);
    }
    const auto refused = project.run({"--project", "proj", "--coordinator", address});
    EXPECT_EQ(refused.exit_code, 28) << refused.err;
    const std::string command = in_project_directory(
        project, "process abort --yes --coordinator " + address + " --tenant acme --project-id rockets --user ada");
    const std::string next_actions_end = "brindlemoor process abort --yes; use another Coordinator Project\n";
    ASSERT_TRUE(refused.err.ends_with(next_actions_end + "to clear it: " + command + "\n")) << refused.err;

    const auto asked_nobody = testkit::run_cli({"process", "abort", "--yes", "--json"}, project.options());
    EXPECT_EQ(asked_nobody.exit_code, 0) << asked_nobody.err;
    EXPECT_EQ(Json::parse(asked_nobody.out)["status"], "requires_coordinator");
    const auto default_scope =
        testkit::run_cli({"process", "abort", "--yes", "--coordinator", address}, project.options());
    EXPECT_NE(default_scope.exit_code, 0) << default_scope.out;
    EXPECT_EQ(process_state(), "running");

    const auto cleared = paste(project, last_line(refused.err));
    ASSERT_EQ(cleared.exit_code, 0) << cleared.err;
    EXPECT_NE(cleared.out.find("\nstatus: aborted\n"), std::string::npos) << cleared.out;
    EXPECT_EQ(process_state(), "aborted");
    project.expect_all_recorded_gone();
}

// The process commands steer what a run left on that coordinator, each accepted in the form it
// sends: status reads the main's end, restart (which names no acting user) puts the main back
// to wait for a node, and cancel ends it, so that the next run starts.
TEST(RunLocal, TheProcessCommandsSteerWhatARunLeftOnACoordinatorThatStays) {
    RunProject project;
    const TheirCoordinator theirs;
    const std::string address = theirs.listen_address();
    ASSERT_EQ(project.run({"--project", "proj", "--coordinator", address, "--json"}).exit_code, 0);
    auto command = [&](std::vector<std::string> words) {
        words.insert(words.end(), {"--coordinator", address, "--json"});
        const auto r = testkit::run_cli(words, project.options());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return Json::parse(r.exit_code == 0 ? r.out : "{}");
    };
    const Json ended = command({"process", "status"});
    EXPECT_EQ(ended["state"], "completed");
    ASSERT_EQ(ended["current_tasks"].size(), 1u) << ended;
    EXPECT_EQ(ended["current_tasks"][0]["state"], "completed");

    EXPECT_EQ(command({"process", "restart", "--yes"})["restart_request"]["accepted"], true);
    const Json restarted = command({"process", "status"});
    EXPECT_EQ(restarted["state"], "running");
    EXPECT_EQ(restarted["live_process"]["main_wait_state"], "waiting_for_node");
    EXPECT_EQ(restarted["current_tasks"], Json::array()) << "the events of the main's last run went with it";

    EXPECT_EQ(command({"process", "cancel", "--yes"})["cancel_request"]["accepted"], true);
    EXPECT_EQ(command({"process", "status"})["state"], "cancelled");
    EXPECT_EQ(project.run({"--project", "proj", "--coordinator", address, "--json"}).exit_code, 0);
    EXPECT_EQ(local_processes(address)[0]["state"], "completed");
    project.expect_all_recorded_gone();
}

TEST(RunLocal, NonInteractiveWithoutCredentialIsRefusedBeforeAnything) {
    RunProject project;
    const auto result = project.run({"--project", "proj", "--non-interactive", "--json"});
    EXPECT_EQ(result.exit_code, 20);
    const std::string message =
        "non-interactive run requires an authenticated human or agent session unless --local or --coordinator is "
        "explicit";
    const Json actions = {"brindlemoor login --browser", "set BRINDLEMOOR_AGENT_PRIVATE_KEY for automation",
                          "pass --local to run against local services",
                          "pass --coordinator for an explicit self-hosted coordinator"};
    const Json report = Json::parse(result.out);
    Json expected{{"command", "run"},        {"status", "authentication_required"},
                  {"project_root", "proj"},  {"entry", "build"},
                  {"non_interactive", true}, {"browser_opened", false},
                  {"safe_failure", true},    {"message", message},
                  {"next_actions", actions}, {"external_website_required", false}};
    Json machine_error = e2e::machine_error("authentication", message);
    machine_error["next_actions"] = actions;
    machine_error["browser_opened"] = false;
    machine_error["process_exit_code_applied"] = true;
    expected["machine_error"] = machine_error;
    EXPECT_EQ(report, expected);
    // Nothing was built, started or sent.
    EXPECT_FALSE(fs::exists(project.root / ".brindlemoor"));
    EXPECT_TRUE(project.standins().empty());
    EXPECT_EQ(project.cargo.calls(), "");
}

TEST(RunLocal, TheEnvironmentTokenStaysOffTheLocalServices) {
    RunProject project;
    // A human credential with --local: the run stays local, and the coordinator it started
    // gets trusted requests, not the token.
    const auto result = project.run({"--project", "proj", "--local", "--json"}, {{"BRINDLEMOOR_TOKEN", "tok"}});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Json report = Json::parse(result.out);
    EXPECT_EQ(report["plan"]["session"], "HumanSession");
    EXPECT_EQ(report["plan"]["coordinator"], "LocalOnly");
    EXPECT_EQ(report["node_report"]["run"]["workflow_actor"], Json::parse(R"({"kind":"user","user":"user"})"));
    project.expect_no_child_left();
}

TEST(RunLocal, ABareCoordinatorAddressIsUsedAndLeftRunning) {
    RunProject project;
    // A coordinator someone else started, found beside the test program.
    const TheirCoordinator theirs;
    const std::string address = theirs.listen_address();
    const auto result =
        project.run({"--project", "proj", "--local", "--non-interactive", "--coordinator", address, "--json"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Json report = Json::parse(result.out);
    EXPECT_EQ(report["plan"]["coordinator"], (Json{{"LocalOverride", address}}));
    const Json& boundary = report["boundary"];
    EXPECT_FALSE(boundary.contains("coordinator_process_id"));
    EXPECT_EQ(boundary["cli_process_started_coordinator_process"], false);
    EXPECT_EQ(boundary["coordinator_address"], address);
    EXPECT_TRUE(alive(theirs.pid()));
    EXPECT_EQ(project.standins().count("brindlemoor-node"), 1u);
    project.expect_no_child_left();
}

// A directory linked by `project init --new-project rocket` starts its process in tenant
// "tenant", project "rocket"; the rest of the run (the parked check, the grant, the node, the
// completion wait) looks for it and serves it there, on local services of its own and on a
// coordinator that stays. What stays there the process commands find with that project, not
// with their defaults, which they never take from the link.
TEST(RunLocal, ARunInALinkedDirectoryCompletesInTheLinksScope) {
    RunProject project;
    testkit::CliOptions in_project = project.options();
    in_project.cwd = project.root;
    const auto init = testkit::run_cli({"project", "init", "--new-project", "rocket", "--json"}, in_project);
    ASSERT_EQ(init.exit_code, 0) << init.err;
    const auto expect_completed = [](const testkit::CliResult& result) {
        ASSERT_EQ(result.exit_code, 0) << result.err;
        const Json node_report = Json::parse(result.out)["node_report"];
        EXPECT_EQ(node_report["node_status"], "completed");
        EXPECT_EQ(node_report["join"]["join"]["state"], "completed");
        EXPECT_EQ(node_report["run"]["tenant"], "tenant");
        EXPECT_EQ(node_report["run"]["project"], "rocket");
        EXPECT_EQ(node_report["run"]["user"], "user");
        EXPECT_EQ(node_report["pre_node_process_status"]["processes"][0]["process"], "vp-current");
    };
    {
        SCOPED_TRACE("--local");
        expect_completed(testkit::run_cli({"run", "--local", "--json"}, in_project));
    }
    {
        SCOPED_TRACE("a bare --coordinator");
        const TheirCoordinator theirs;
        const std::string address = theirs.listen_address();
        expect_completed(testkit::run_cli({"run", "--coordinator", address, "--json"}, in_project));
        const auto status = testkit::run_cli(
            {"process", "status", "--coordinator", address, "--project-id", "rocket", "--json"}, in_project);
        ASSERT_EQ(status.exit_code, 0) << status.err;
        EXPECT_EQ(Json::parse(status.out)["state"], "completed");
        const auto listed = testkit::run_cli({"process", "list", "--coordinator", address, "--json"}, in_project);
        ASSERT_EQ(listed.exit_code, 0) << listed.err;
        EXPECT_EQ(Json::parse(listed.out)["processes"], Json::array());
    }
    project.expect_all_recorded_gone();
}

// Each run on a coordinator that stays enrolls its node `node-cli-local` again; the coordinator
// keeps one record of it, not one per run.
TEST(RunLocal, RunsOnACoordinatorThatStaysLeaveOneNodeListed) {
    RunProject project;
    const TheirCoordinator theirs;
    const std::string address = theirs.listen_address();
    for (int run = 0; run < 3; ++run) {
        const auto r = project.run({"--project", "proj", "--coordinator", address, "--json"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    const auto list = testkit::run_cli({"node", "list", "--json", "--coordinator", address}, project.options());
    ASSERT_EQ(list.exit_code, 0) << list.err;
    const Json descriptors = Json::parse(list.out)["response"]["descriptors"];
    EXPECT_EQ(descriptors, (Json::array({{{"attached_by", "worker_enrollment"}, {"node", "node-cli-local"}}})));
    project.expect_all_recorded_gone();
}

TEST(RunLocal, ARefusedStartFailsWithTheStartsOwnCategory) {
    RunProject project;
    const TheirCoordinator theirs;
    // The user named this coordinator, so the token goes there; it knows no sessions.
    const auto result =
        project.run({"--project", "proj", "--coordinator", theirs.listen_address()}, {{"BRINDLEMOOR_TOKEN", "tok"}});
    const std::string prefix = "local coordinator refused the Wasm entrypoint launch: {";
    EXPECT_EQ(result.err.rfind("Error (authentication, exit 20): " + prefix, 0), 0u) << result.err;
    EXPECT_EQ(result.exit_code, 20);
    // The quoted report alone would read as another category: a member name in it holds the
    // word "policy", which outranks the reply's "not authenticated".
    const std::string message = result.err.substr(result.err.find(prefix));
    EXPECT_NE(message.find("\"large_input_policy\""), std::string::npos) << message;
    EXPECT_NE(message.find("not authenticated"), std::string::npos) << message;
    EXPECT_EQ(project.standins().count("brindlemoor-node"), 0u);
    project.expect_no_child_left();
}

// A refused launch keeps its one error line, the whole report quoted in it; the lines after it
// say what the report buries: the coordinator's message and what to do next, each a line of
// its own that no script reading "Error (" lines takes for another failure.
TEST(RunLocal, ARefusedLaunchSaysWhyOnLinesOfItsOwn) {
    const std::string prefix = "local coordinator refused the Wasm entrypoint launch: {";
    const auto expect_lines = [&](const testkit::CliResult& result, const std::string& category, int status,
                                  const std::vector<std::string>& added) {
        EXPECT_EQ(result.exit_code, status) << result.err;
        EXPECT_EQ(result.out, "");
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < result.err.size();) {
            const std::size_t end = result.err.find('\n', at);
            ASSERT_NE(end, std::string::npos) << "unended line: " << result.err;
            lines.push_back(result.err.substr(at, end - at));
            at = end + 1;
        }
        ASSERT_EQ(lines.size(), 1 + added.size()) << result.err;
        EXPECT_EQ(lines[0].rfind("Error (" + category + ", exit " + std::to_string(status) + "): " + prefix, 0), 0u)
            << lines[0];
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), added);
    };
    {
        SCOPED_TRACE("a process already active");
        RunProject project;
        const TheirCoordinator theirs;
        const std::string address = theirs.listen_address();
        // A first run whose main the node holds keeps vp-current active there.
        testkit::BackgroundCli first({"run", "--project", "proj", "--coordinator", address},
                                     project.options({{"BRINDLEMOOR_TEST_NODE_HOLD_TASK", "1"}}));
        ASSERT_TRUE(testkit::eventually(
            [&] {
                const auto standins = project.standins();
                const auto node = standins.find("brindlemoor-node");
                return node != standins.end() && node->second["milestones"].contains("assigned");
            },
            60));
        expect_lines(project.run({"--project", "proj", "--coordinator", address}), "active_process", 28,
                     {"error: tenant `tenant` project `project` already has active virtual process vp-current",
                      "error next: brindlemoor process list; brindlemoor process status; brindlemoor debug attach; "
                      "brindlemoor process restart --yes; brindlemoor process cancel --yes; brindlemoor process abort "
                      "--yes; use another Coordinator Project",
                      "to clear it: " + in_project_directory(project, "process abort --yes --coordinator " + address)});
        first.signal(SIGINT);
        EXPECT_EQ(first.wait().signal, SIGINT);
        project.expect_all_recorded_gone();
    }
    {
        SCOPED_TRACE("trusted requests refused");
        RunProject project;
        const TheirCoordinator strict(false);
        expect_lines(project.run({"--project", "proj", "--coordinator", strict.listen_address()}), "policy", 23,
                     {"error: local trusted requests are not allowed here",
                      "error next: brindlemoor doctor; check coordinator policy for this action"});
        EXPECT_EQ(project.standins().count("brindlemoor-node"), 0u);
    }
}

// ---- readable forms ----

// What varies from one local run to the next in its readable text.
const std::vector<testkit::Normalisation> kLocalRunVolatile = {
    {R"(127\.0\.0\.1:[0-9]+)", "127.0.0.1:{port}"},
    {R"(sha256:[0-9a-f]{64})", "sha256:{digest}"},
    {R"(pid: [0-9]+)", "pid: {pid}"},
};

TEST(RunReadable, ALocalRunSaysHowItEndedAndWhatItStarted) {
    RunProject project;
    // The default road: no option, so local services.
    const auto result = project.run({"--project", "proj"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(testkit::normalised(result.out, kLocalRunVolatile), testkit::golden_text("run_local_completed.txt"));
    // The process ids shown are those of the stand-ins this run started.
    const auto standins = project.standins();
    for (const auto& [program, label] :
         {std::pair{"brindlemoor-coordinator", "coordinator pid: "}, std::pair{"brindlemoor-node", "node pid: "}}) {
        ASSERT_EQ(standins.count(program), 1u) << program;
        const std::string line = label + std::to_string(standins.find(program)->second["pid"].get<int>()) + "\n";
        EXPECT_NE(result.out.find("\n" + line), std::string::npos) << result.out;
    }
    project.expect_no_child_left();
}

TEST(RunReadable, ALocalRunWhoseMainFailedEndsWithItsReason) {
    RunProject project;
    const auto result =
        project.run({"--project", "proj"}, {{"BRINDLEMOOR_TEST_NODE_FAILURE", "db login: password=hunter2 refused"}});
    EXPECT_EQ(result.exit_code, 27) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(testkit::normalised(result.err, kLocalRunVolatile), testkit::golden_text("run_local_main_failed.txt"));
    project.expect_no_child_left();
}

TEST(RunReadable, ARefusedStartShowsTheCoordinatorsMessage) {
    RunProject project;
    ScriptedCoordinator coordinator;
    coordinator.script("start_process", Action::error("tenant/project already has active virtual process vp-current"));
    const auto result = project.run({"--project", "proj", "--coordinator", tcp(coordinator)});
    EXPECT_EQ(result.exit_code, 28) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(testkit::normalised(result.out, {{coordinator.tcp_endpoint(), "{coordinator}"},
                                               {fs::canonical(project.root).string(), "{project}"}}),
              testkit::golden_text("run_start_refused.txt"));
}

// ---- explicit coordinators ----

TEST(RunCoordinator, LaunchesWithTheModuleInline) {
    RunProject project;
    project.link("acme", "rockets", "ada");
    ScriptedCoordinator coordinator;
    script_accepting_coordinator(coordinator);
    const auto result = project.run({"--project", "proj", "--coordinator", tcp(coordinator), "--json"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Json report = Json::parse(result.out);
    EXPECT_EQ(report["status"], "main_launched");
    EXPECT_EQ(report["coordinator_session_requests"], 2);
    EXPECT_EQ(report["worker_placement_requested"], true);
    EXPECT_EQ(report["workflow_actor"], Json::parse(R"({"user":"ada"})"));
    EXPECT_EQ(report["task_instance"], "ti:vp-current:main");
    EXPECT_EQ(report["entry_stable_id"], "p::build");
    EXPECT_EQ(report["run_start"]["status"], "started");
    EXPECT_EQ(report["tenant"], "acme");
    EXPECT_EQ(report["project"], "rockets");
    EXPECT_EQ(report["user"], "ada");
    EXPECT_EQ(coordinator.connections_accepted(), 1u);

    const auto sent = payloads(coordinator);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["request_id"], "cli-1");
    EXPECT_EQ(sent[1]["request_id"], "cli-2");
    const Json& start = sent[0]["payload"];
    EXPECT_EQ(start["actor_user"], "ada");
    EXPECT_EQ(start["tenant"], "acme");
    const std::string attempt = start["launch_attempt"];
    EXPECT_EQ(attempt.rfind("launch-", 0), 0u);
    EXPECT_EQ(attempt.substr(attempt.size() - 2), "-1");

    const Json& launch = sent[1]["payload"];
    // The module as built, the environments section appended, goes inline in base64; its digest
    // is the SHA-256 of those bytes, as `sha256sum` gives it.
    const std::string built =
        testkit::read_file(project.tmp / report["bundle_build"]["bundle_artifact"]["module"].get<std::string>());
    EXPECT_EQ(built, compiled_module + wasm_fixture::custom("brindlemoor.environments", "[]"));
    EXPECT_EQ(launch["wasm_module_base64"],
              "AGFzbQEAAAABBQFgAAF/AwIBAAcFAQFmAAAKBgEEAEEHCwAjEWJyaW5kbGVtb29yLnRhc2tzeyJuYW1lIjoiZ3JlZXQifQoA"
              "ZhdicmluZGxlbW9vci5lbnRyeXBvaW50c3siYWJpX3ZlcnNpb24iOjEsImV4cG9ydCI6ImJ1aWxkX21haW4iLCJuYW1lIjoi"
              "YnVpbGQiLCJzdGFibGVfaWQiOiJwOjpidWlsZCJ9CgAbGGJyaW5kbGVtb29yLmVudmlyb25tZW50c1td");
    EXPECT_EQ(launch["artifact_path"], "/vfs/artifacts/ti:vp-current:main-output.txt");
    EXPECT_EQ(launch["wait_for_node"], true);
    const std::string digest = "sha256:256c3c9ad2b097ed89403bbfdb5f60a1542db3b9d532807484ff821a6b23c24f";
    EXPECT_EQ(launch["task_spec"], Json::parse(R"({"args":[],"bundle_digest":")" + digest +
                                               R"(","dependency_cache":null,"dispatch":{"abi":"entrypoint_v1",
        "export":"build_main","kind":"coordinator_node_wasm"},"environment":null,"environment_digest":null,
        "environment_id":null,"failure_policy":"fail_fast","process":"vp-current","project":"rockets",
        "required_artifacts":[],"required_capabilities":[],"source_snapshot":null,"task_definition":"p::build",
        "task_instance":"ti:vp-current:main","tenant":"acme","vfs_epoch":7})"));
}

TEST(RunCoordinator, AnActiveProcessRefusesTheStart) {
    RunProject project;
    ScriptedCoordinator coordinator;
    coordinator.script("start_process", Action::error("tenant/project already has active virtual process vp-current"));
    const auto result = project.run({"--project", "proj", "--coordinator", tcp(coordinator), "--json"});
    EXPECT_EQ(result.exit_code, 28) << result.err;
    const Json report = Json::parse(result.out);
    EXPECT_EQ(report["status"], "blocked_active_process");
    EXPECT_EQ(report["run_start"]["machine_error"]["process_exit_code_applied"], true);
    EXPECT_EQ(report["task_launch"], nullptr);
    EXPECT_EQ(report["worker_placement_requested"], false);
    EXPECT_EQ(report["coordinator_session_requests"], 1);
    EXPECT_EQ(coordinator.frames().size(), 1u);
}

// On a coordinator given by URL the refusal is a report; its last line names the abort with
// that coordinator and the link's scope, and that command, pasted as shown, aborts the process
// of that tenant and project there.
TEST(RunCoordinator, AnActiveProcessRefusalNamesTheAbortForThatCoordinatorAndScope) {
    RunProject project;
    project.link("acme", "rockets", "ada");
    ScriptedCoordinator coordinator;
    coordinator.script("start_process", Action::error("tenant/project already has active virtual process vp-current"));
    coordinator.script("abort_process", Action::reply({{"type", "process_aborted"}}));
    const auto refused = project.run({"--project", "proj", "--coordinator", tcp(coordinator)});
    EXPECT_EQ(refused.exit_code, 28) << refused.err;
    const std::string command = in_project_directory(project, "process abort --yes --coordinator " + tcp(coordinator) +
                                                                  " --tenant acme --project-id rockets --user ada");
    ASSERT_TRUE(refused.out.ends_with("\nto clear it: " + command + "\n")) << refused.out;

    const auto cleared = paste(project, last_line(refused.out));
    ASSERT_EQ(cleared.exit_code, 0) << cleared.err;
    EXPECT_NE(cleared.out.find("\nstatus: aborted\n"), std::string::npos) << cleared.out;
    const auto sent = payloads(coordinator);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["payload"]["type"], "abort_process");
    EXPECT_EQ(sent[1]["payload"]["tenant"], "acme");
    EXPECT_EQ(sent[1]["payload"]["project"], "rockets");
    EXPECT_EQ(sent[1]["payload"]["process"], "vp-current");
}

// Who a request speaks for: the secret of the authenticated wrapper, or the trusted form's scope.
Json speaks_for(const Json& payload) {
    if (payload.value("type", "") == "authenticated") return Json{{"session_secret", payload["session_secret"]}};
    return Json{{"tenant", payload["tenant"]}, {"project", payload["project"]}, {"actor_user", payload["actor_user"]}};
}

// Made from directory A, which holds a stored session for the same coordinator, a run of
// project B (--project) reads B's state and is refused for B's active process. Its line,
// pasted into a shell in A, enters B first, where `process abort` reads B's state; in A it
// would take A's session, whose scope replaces the options, and abort A's process with A's
// secret. On the error output for a bare address, as the report's last line for a URL.
TEST(RunCoordinator, ThePrintedAbortPastedWhereTheRunWasMadeClearsTheRefusedProcessAlone) {
    for (const bool bare : {true, false}) {
        SCOPED_TRACE(bare ? "a bare address" : "a URL");
        RunProject project;  // A is its temporary directory, B the project in it
        project.link("bravo", "rocket-b", "bea");
        ScriptedCoordinator coordinator;
        const std::string address = bare ? coordinator.tcp_endpoint() : tcp(coordinator);
        testkit::write_file(project.tmp / ".brindlemoor/session.json", e2e::signed_in_session(address).text());
        coordinator.script("start_process",
                           Action::error("tenant `bravo` project `rocket-b` already has active virtual process "
                                         "vp-current"));
        coordinator.script("abort_process", Action::reply({{"type", "process_aborted"}}));

        const auto refused = project.run({"--project", "proj", "--coordinator", address});
        EXPECT_EQ(refused.exit_code, 28) << refused.err;
        const std::string line = last_line(bare ? refused.err : refused.out);
        EXPECT_EQ(line, "to clear it: " + in_project_directory(project, "process abort --yes --coordinator " + address +
                                                                            " --tenant bravo --project-id rocket-b "
                                                                            "--user bea"));
        const auto pasted = paste(project, line);
        ASSERT_EQ(pasted.exit_code, 0) << pasted.err;
        EXPECT_NE(pasted.out.find("\nstatus: aborted\n"), std::string::npos) << pasted.out;
        const auto sent = payloads(coordinator);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[1]["payload"], (Json{{"type", "abort_process"},
                                            {"tenant", "bravo"},
                                            {"project", "rocket-b"},
                                            {"actor_user", "bea"},
                                            {"process", "vp-current"}}));
        EXPECT_EQ(speaks_for(sent[1]["payload"]), speaks_for(sent[0]["payload"]));
    }
}

// The values of the line come from the --coordinator text as given and from the scope the run
// resolved, the project link's or a stored session's, which the client never checks as
// identifiers. Pasted into every shell at hand, the line aborts the process of exactly the
// refused run's scope and runs nothing of what the values hold; a value the output would show
// escaped, which a paste would turn into another, literal value, gets one line saying so and no
// command at all.
TEST(RunCoordinator, ThePrintedAbortCarriesEveryValueOrSaysWhyItCannot) {
    struct Case {
        std::string name;
        std::optional<std::array<std::string, 3>> link;
        std::optional<e2e::StoredSession> session;  // in the project's directory, for the coordinator
        std::string coordinator_suffix;
        std::string why;  // the line in place of a command, if any
    };
    e2e::StoredSession hostile_session;
    hostile_session.tenant = "-s";
    hostile_session.project = "$(id)";
    hostile_session.user = "a b";
    hostile_session.secret = "s3cret-b";
    e2e::StoredSession invisible_session = hostile_session;
    invisible_session.user = "a\u200bb";
    const std::string cannot = ", which a pasted command line cannot carry";
    const std::vector<Case> cases = {
        {"leading dashes", std::array<std::string, 3>{"-x", "--yes", "-"}, std::nullopt, "", ""},
        {"what shells expand", std::array<std::string, 3>{"=ls", "~root", "#x"}, std::nullopt, "", ""},
        {"blanks, quotes and substitutions",
         std::array<std::string, 3>{"acme corp", "it's \"q\"", "$(touch pwned)`touch pwned`"}, std::nullopt, "", ""},
        {"a stored session's scope", std::nullopt, hostile_session, "", ""},
        {"a line feed after the coordinator", std::nullopt, std::nullopt, "\n",
         "no command to clear it: the --coordinator value holds a line break" + cannot},
        {"a right-to-left override in the link", std::array<std::string, 3>{"ac\u202eme", "rocket", "ada"},
         std::nullopt, "",
         "no command to clear it: the --tenant value holds a direction or invisible format character" + cannot},
        {"an escape in the link",
         std::array<std::string, 3>{"acme",
                                    "rock\x1b]0;x\x07"
                                    "et",
                                    "ada"},
         std::nullopt, "", "no command to clear it: the --project-id value holds a control character" + cannot},
        {"a zero width space in the session", std::nullopt, invisible_session, "",
         "no command to clear it: the --user value holds a direction or invisible format character" + cannot},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunProject project;
        ScriptedCoordinator coordinator;
        const std::string address = tcp(coordinator) + c.coordinator_suffix;
        if (c.link) project.link((*c.link)[0], (*c.link)[1], (*c.link)[2]);
        if (c.session) {
            e2e::StoredSession session = *c.session;
            session.coordinator = tcp(coordinator);
            testkit::write_file(project.root / ".brindlemoor/session.json", session.text());
        }
        coordinator.script("start_process", Action::error("already has active virtual process vp-current"));
        coordinator.script("abort_process", Action::reply({{"type", "process_aborted"}}));

        const auto refused = project.run({"--project", "proj", "--coordinator", address});
        ASSERT_EQ(refused.exit_code, 28) << refused.err;
        const std::string line = last_line(refused.out);
        if (!c.why.empty()) {
            EXPECT_EQ(line, c.why);
            EXPECT_EQ(refused.out.find("\nto clear it:"), std::string::npos) << refused.out;
            continue;
        }
        const Json start = payloads(coordinator).at(0)["payload"];
        for (const std::string& shell : pasting_shells()) {
            SCOPED_TRACE(shell);
            const auto pasted = paste(project, line, shell);
            EXPECT_EQ(pasted.exit_code, 0) << line << "\n" << pasted.err;
            if (pasted.exit_code != 0) continue;
            const Json abort = payloads(coordinator).back()["payload"];
            const Json request = abort.value("type", "") == "authenticated" ? abort["request"] : abort;
            EXPECT_EQ(request["type"], "abort_process");
            EXPECT_EQ(request["process"], "vp-current");
            EXPECT_EQ(speaks_for(abort), speaks_for(start)) << line;
        }
        EXPECT_FALSE(fs::exists(project.tmp / "pwned"));
        EXPECT_FALSE(fs::exists(project.root / "pwned"));
    }
}

TEST(RunCoordinator, AnUnacknowledgedLaunchIsRolledBack) {
    struct Case {
        std::string name;
        Action abort;
        std::string expected;  // the outermost message
    };
    const std::string launch_error =
        "coordinator main launch was not acknowledged: {\"message\":\"no node has "
        "room\",\"type\":\"error\"}";
    const std::vector<Case> cases = {
        {"rollback acknowledged", Action::reply({{"type", "process_aborted"}}), launch_error},
        {"rollback refused", Action::error("draining"),
         launch_error + "; process cleanup also failed: coordinator main launch failed ({\"error\":\"" +
             "coordinator main launch was not acknowledged: {\\\"message\\\":\\\"no node has room\\\",\\\"type\\\":"
             "\\\"error\\\"}\"}) and rollback was not acknowledged ({\"message\":\"draining\",\"type\":\"error\"}); "
             "inspect virtual process vp-current before retrying"},
    };
    for (const auto& c : cases) {
        RunProject project;
        ScriptedCoordinator coordinator;
        coordinator.respond("start_process", acknowledge_start);
        coordinator.script("launch_task", Action::error("no node has room"));
        coordinator.script("abort_process", c.abort);
        const auto result = project.run({"--project", "proj", "--coordinator", tcp(coordinator)});
        EXPECT_EQ(result.err, error_line("unknown, exit 1", c.expected)) << c.name;
        EXPECT_EQ(result.out, "") << c.name;
        const auto sent = payloads(coordinator);
        ASSERT_EQ(sent.size(), 3u) << c.name;
        EXPECT_EQ(sent[2]["operation"], "abort_process") << c.name;
        EXPECT_EQ(sent[2]["request_id"], "cli-1") << c.name;
        EXPECT_EQ(sent[2]["payload"]["launch_attempt"], sent[0]["payload"]["launch_attempt"]) << c.name;
        EXPECT_EQ(coordinator.connections_accepted(), 2u) << c.name;
    }
}

// A reply quoted in a failed run is the coordinator's text: its members decide nothing, and an
// error reply's message alone gives the category. On a named coordinator the launch is answered
// badly (and rolled back); on local services the node's enrollment grant is refused.
TEST(RunCoordinator, WordsInAQuotedReplyDecideNothing) {
    struct Case {
        std::string name;
        bool local;  // local services on the scripted coordinator, else a coordinator run
        Json reply;  // to launch_task, or to create_node_enrollment_grant
        std::string category;
        std::string message;  // the outermost message
    };
    const std::string launch = "coordinator main launch was not acknowledged: ";
    const std::string enrollment = "local coordinator refused node enrollment: ";
    const std::vector<Case> cases = {
        {"launch queued", false, Json{{"type", "queued"}, {"reason", "quota exceeded, permission denied"}}, "unknown",
         launch + R"({"reason":"quota exceeded, permission denied","type":"queued"})"},
        {"launch refused with a hint", false,
         Json{{"type", "error"}, {"message", "no node has room"}, {"hint", "retry after the timeout"}}, "unknown",
         launch + R"({"hint":"retry after the timeout","message":"no node has room","type":"error"})"},
        {"launch refused by quota", false,
         Json{{"type", "error"}, {"message", "quota exceeded for cpu"}, {"detail", "dns"}}, "quota",
         launch + R"({"detail":"dns","message":"quota exceeded for cpu","type":"error"})"},
        {"grant of another type", true, Json{{"type", "refused"}, {"detail", "policy: 401"}}, "unknown",
         enrollment + R"({"detail":"policy: 401","type":"refused"})"},
        {"grant refused with a hint", true,
         Json{{"type", "error"}, {"message", "grants are off"}, {"next", "check dns, then panic"}}, "unknown",
         enrollment + R"({"message":"grants are off","next":"check dns, then panic","type":"error"})"},
        {"grant refused by policy", true,
         Json{{"type", "error"}, {"message", "enrollment disallowed"}, {"detail", "quota"}}, "policy",
         enrollment + R"({"detail":"quota","message":"enrollment disallowed","type":"error"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunProject project;
        ScriptedCoordinator coordinator;
        coordinator.respond("start_process", acknowledge_start);
        coordinator.script("abort_process", Action::reply({{"type", "process_aborted"}}));
        coordinator.script("launch_task",
                           c.local ? Action::reply({{"type", "main_launched"}, {"task_instance", "ti:vp-current:main"}})
                                   : Action::reply(c.reply));
        if (c.local) {
            coordinator.script(
                "list_processes",
                Action::reply({{"type", "processes"},
                               {"processes", {{{"process", "vp-current"}, {"main_wait_state", "waiting_for_node"}}}}}));
            coordinator.script("create_node_enrollment_grant", Action::reply(c.reply));
        }
        const auto result = project.run(
            {"--project", "proj", "--coordinator", c.local ? coordinator.tcp_endpoint() : tcp(coordinator)});
        const int status = e2e::category_table().at(c.category).exit_status;
        EXPECT_EQ(result.err, error_line(c.category + ", exit " + std::to_string(status), c.message));
        EXPECT_EQ(result.exit_code, status);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(project.standins().count("brindlemoor-node"), 0u);
    }
}

TEST(RunCoordinator, ADroppedStartReplyIsRolledBackOverAFreshConnection) {
    RunProject project;
    ScriptedCoordinator coordinator;
    script_accepting_coordinator(coordinator);
    const auto result = project.run({"--project", "proj", "--coordinator", tcp(coordinator)},
                                    {{"BRINDLEMOOR_TEST_DROP_RESPONSE_AFTER_OPERATION", "start_process"}});
    EXPECT_EQ(result.err,
              error_line("unknown, exit 1", "coordinator closed the local control session without a response"));
    ASSERT_TRUE(coordinator.wait_for_frames(2));
    const auto sent = payloads(coordinator);
    std::map<std::string, Json> by_operation;
    for (const auto& frame : sent) by_operation[frame["operation"]] = frame;
    ASSERT_EQ(by_operation.size(), 2u);
    EXPECT_EQ(by_operation["abort_process"]["request_id"], "cli-1");
    EXPECT_EQ(by_operation["abort_process"]["payload"]["launch_attempt"],
              by_operation["start_process"]["payload"]["launch_attempt"]);
    EXPECT_EQ(coordinator.connections_accepted(), 2u);
}

// A signal while the launch waits for its acknowledgement (over TCP or HTTP) aborts the
// started process over a fresh connection; the client ends by the signal.
TEST(RunCoordinator, ASignalBeforeTheLaunchIsAcknowledgedRollsItBack) {
    struct Case {
        std::string name;
        bool http;
        int signal;
    };
    const std::vector<Case> cases = {
        {"TCP, SIGINT", false, SIGINT},
        {"TCP, SIGTERM", false, SIGTERM},
        {"HTTP, SIGTERM", true, SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunProject project;
        ScriptedCoordinator coordinator;
        coordinator.respond("start_process", acknowledge_start);
        coordinator.script("launch_task", Action::reply({{"type", "main_launched"}}).after(std::chrono::seconds(20)));
        coordinator.script("abort_process", Action::reply({{"type", "process_aborted"}}));
        const std::string endpoint = c.http ? coordinator.http_endpoint() : tcp(coordinator);
        testkit::BackgroundCli client({"run", "--project", "proj", "--coordinator", endpoint}, project.options());
        ASSERT_TRUE(testkit::eventually([&] {
            const auto frames = coordinator.frames();
            return std::any_of(frames.begin(), frames.end(),
                               [](const auto& f) { return f.operation == "launch_task"; });
        }));
        const auto start = std::chrono::steady_clock::now();
        client.signal(c.signal);
        const auto result = client.wait();
        EXPECT_EQ(result.signal, c.signal) << result.err;
        EXPECT_LT(seconds_since(start), 10.0);
        const auto sent = payloads(coordinator);
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[2]["operation"], "abort_process");
        EXPECT_EQ(sent[2]["payload"]["launch_attempt"], sent[0]["payload"]["launch_attempt"]);
    }
}

TEST(RunCoordinator, AnAgentSignsWhatTheCoordinatorVerifies) {
    RunProject project;
    ScriptedCoordinator coordinator;
    // The coordinator knows the agent's public key and checks each signature against it.
    const auto verified = [](const scripted::Frame& frame, Action accepted) {
        const Json payload = frame.json()["payload"];
        const bool valid = payload["agent_public_key_fingerprint"] == kAgentKeyFingerprint &&
                           peer_checks::ed25519_verifies(agent_public_key, e2e::agent_signature_message(payload),
                                                            payload["agent_signature"]["signature"]);
        return valid ? accepted : Action::error("agent signature rejected");
    };
    coordinator.respond("start_process", [&](const scripted::Frame& f) { return verified(f, acknowledge_start(f)); });
    coordinator.respond("launch_task", [&](const scripted::Frame& f) {
        return verified(f, Action::reply({{"type", "main_launched"}}));
    });
    const auto result = project.run({"--project", "proj", "--coordinator", tcp(coordinator), "--json"},
                                    {{"BRINDLEMOOR_AGENT_PRIVATE_KEY", agent_private_key},
                                     {"BRINDLEMOOR_AGENT_ID", "ci-bot"},
                                     {"BRINDLEMOOR_TOKEN", "not-for-agents"}});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(Json::parse(result.out)["status"], "main_launched");
    for (const Json& frame : payloads(coordinator)) {
        EXPECT_EQ(frame["authentication"],
                  (Json{{"agent", "ci-bot"}, {"fingerprint", kAgentKeyFingerprint}, {"kind", "agent_signature"}}));
        EXPECT_EQ(frame.dump().find("not-for-agents"), std::string::npos);
    }
}

TEST(RunCoordinator, TheInlineModuleLimitIsCheckedBeforeAnythingIsReadOrSent) {
    {
        RunProject project(module_built_as(712705));
        // Neither a damaged link nor a session file is read before the check.
        testkit::write_file(project.root / ".brindlemoor/project.json", "{");
        testkit::write_file(project.root / ".brindlemoor/session.json", "{");
        ScriptedCoordinator coordinator;
        const auto result =
            project.run({"--project", "proj", "--coordinator", tcp(coordinator)}, {{"BRINDLEMOOR_TOKEN", "t"}});
        EXPECT_EQ(result.err,
                  error_line("unknown, exit 1",
                             "built Wasm module is 712705 bytes, but the current 1048576-byte inline control frame "
                             "supports at most about 696 KiB (712704 raw bytes); reduce the bundle dependency or "
                             "optimization footprint. Larger bundles require an out-of-band transport. No virtual "
                             "process was created"));
        EXPECT_EQ(coordinator.connections_accepted(), 0u);
    }
    RunProject project(module_built_as(712704));
    ScriptedCoordinator coordinator;
    script_accepting_coordinator(coordinator);
    const auto result = project.run({"--project", "proj", "--coordinator", tcp(coordinator), "--json"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(Json::parse(result.out)["bundle_module_size_bytes"], 712704);
    ASSERT_EQ(coordinator.frames().size(), 2u);
    EXPECT_LE(coordinator.frames()[1].bytes.size(), 1048576u);
}

// `build` knows the limit `run` checks: one byte over it gives its readable text a line, the
// limit itself none; the report and the exit status are those of any build.
TEST(RunCoordinator, BuildSaysWhenItsModuleIsOverTheLimitRunChecks) {
    for (const std::size_t size : {712704u, 712705u}) {
        SCOPED_TRACE(size);
        RunProject project(module_built_as(size));
        const auto built = testkit::run_cli({"build", "--project", "proj"}, project.options());
        ASSERT_EQ(built.exit_code, 0) << built.err;
        EXPECT_EQ(built.err, "");
        const std::string line =
            "\nmodule size: 712705 bytes, over the 712704 bytes run sends inline; add strip = "
            "\"debuginfo\" to [profile.release] in Cargo.toml\n";
        EXPECT_EQ(built.out.ends_with(line), size == 712705u) << built.out;
        EXPECT_EQ(built.out.find("module size:") == std::string::npos, size == 712704u) << built.out;
        const auto json = testkit::run_cli({"build", "--project", "proj", "--json"}, project.options());
        ASSERT_EQ(json.exit_code, 0) << json.err;
        EXPECT_EQ(Json::parse(json.out)["bundle_artifact"]["module_size_bytes"], size);
        EXPECT_EQ(json.out.find("module size"), std::string::npos);
    }
}

TEST(RunCoordinator, TheEnvironmentTokenNeverFollowsAStoredSessionsCoordinator) {
    RunProject project;
    ScriptedCoordinator coordinator;
    script_accepting_coordinator(coordinator);
    testkit::write_file(project.root / ".brindlemoor/session.json", Json{{"kind", "human"},
                                                                         {"coordinator", tcp(coordinator)},
                                                                         {"tenant", "acme"},
                                                                         {"project", "rockets"},
                                                                         {"user", "ada"},
                                                                         {"cli_session_credential_kind", "browser"},
                                                                         {"session_secret", "stored-secret"},
                                                                         {"token_expiry_posture", "unknown"},
                                                                         {"expires_at", nullptr},
                                                                         {"provider_tokens_exposed_to_cli", false},
                                                                         {"provider_tokens_sent_to_nodes", false},
                                                                         {"created_at_unix_seconds", 1}}
                                                                        .dump());
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string secret;
    };
    const std::vector<Case> cases = {
        // A hosted run goes where the session file points, with that session's own secret.
        {"endpoint from the session file", {"--project", "proj", "--json"}, "stored-secret"},
        {"endpoint named by the user", {"--project", "proj", "--coordinator", tcp(coordinator), "--json"}, "env-token"},
    };
    std::size_t seen = 0;
    for (const auto& c : cases) {
        const auto result = project.run(c.args, {{"BRINDLEMOOR_TOKEN", "env-token"}});
        ASSERT_EQ(result.exit_code, 0) << c.name << ": " << result.err;
        const Json report = Json::parse(result.out);
        EXPECT_EQ(report["coordinator"], tcp(coordinator)) << c.name;
        EXPECT_EQ(report["tenant"], "acme") << c.name;
        const auto sent = payloads(coordinator);
        ASSERT_EQ(sent.size(), seen + 2) << c.name;
        for (; seen < sent.size(); ++seen) {
            EXPECT_EQ(sent[seen]["payload"]["type"], "authenticated") << c.name;
            EXPECT_EQ(sent[seen]["payload"]["session_secret"], c.secret) << c.name;
        }
    }
    EXPECT_EQ(coordinator.frames()[0].bytes.find("env-token"), std::string::npos);
}

TEST(RunCoordinator, AHumanWithoutSecretIsStoppedBeforeARemoteCoordinator) {
    RunProject project;
    const auto result =
        project.run({"--project", "proj", "--coordinator", "https://[::2]:9443"}, {{"BRINDLEMOOR_TOKEN", " \t "}});
    EXPECT_EQ(result.err, error_line("unknown, exit 1",
                                     "no authenticated CLI session matches coordinator https://[::2]:9443; run "
                                     "`brindlemoor login --browser` from the current project"));
}
