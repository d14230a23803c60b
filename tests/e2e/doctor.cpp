// `doctor` through a copy of the real program whose neighbours and PATH the test lays out:
// the dependency rows, node readiness, the coordinator ping and the auth state.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scripted_coordinator.hpp"
#include "launcher.hpp"
#include "paced_reply_peer.hpp"
#include "testkit.hpp"
#include "workspace.hpp"

using Json = nlohmann::json;
using e2e::Workspace;
using scripted::Action;
using scripted::ScriptedCoordinator;
namespace fs = std::filesystem;

namespace {

// A client copy in its own folder (so that "beside the running client" is ours) and a PATH
// folder of its own, both inside a workspace.
class Machine {
public:
    Machine() {
        fs::create_directories(client_dir());
        fs::create_directories(path_dir());
        fs::copy_file(testkit::cli_binary(), client_dir() / "brindlemoor");
    }
    fs::path client_dir() const { return ws.path() / "client"; }
    fs::path path_dir() const { return ws.path() / "path"; }

    // A program on PATH that notes its name and arguments in the call log, prints `output` and
    // exits with 0 whatever it is asked.
    void on_path(const std::string& name, const std::string& output = "") const {
        const fs::path program = path_dir() / name;
        testkit::write_file(
            program, "#!/bin/sh\necho \"" + name + " $*\" >> '" + call_log().string() + "'\necho '" + output + "'\n");
        fs::permissions(program, fs::perms::owner_all);
    }
    fs::path call_log() const { return ws.path() / "calls.log"; }
    // A program on PATH that, asked with `first` as its first argument, starts a grandchild,
    // writes both pids (NAME.pid, then NAME.grandchild) and waits; otherwise as on_path.
    void hangs_on_path(const std::string& name, const std::string& first) const {
        const fs::path program = path_dir() / name;
        const std::string record = (ws.path() / name).string();
        testkit::write_file(program, "#!/bin/sh\nPATH=/usr/bin:/bin\nif [ \"$1\" = '" + first + "' ]; then\n" +
                                         "  sleep 300 &\n  echo $$ > '" + record + ".pid'\n" + "  echo $! > '" +
                                         record + ".tmp' && mv '" + record + ".tmp' '" + record +
                                         ".grandchild'\n  wait\nfi\n");
        fs::permissions(program, fs::perms::owner_all);
    }
    // The pids hangs_on_path wrote for `name` (the program, its grandchild), once both are there.
    std::optional<std::pair<pid_t, pid_t>> hanging(const std::string& name) const {
        if (!fs::exists(ws.path() / (name + ".grandchild"))) return std::nullopt;
        return std::pair<pid_t, pid_t>{std::stoi(testkit::read_file(ws.path() / (name + ".pid"))),
                                       std::stoi(testkit::read_file(ws.path() / (name + ".grandchild")))};
    }
    // A file beside the client; doctor never runs it.
    void beside_client(const std::string& name) const { testkit::write_file(client_dir() / name, "not a program\n"); }

    testkit::CliResult doctor(std::vector<std::string> args = {}, std::map<std::string, std::string> env = {}) const {
        args.insert(args.begin(), {(client_dir() / "brindlemoor").string(), "doctor", "--json"});
        env["PATH"] = path_dir().string();
        return testkit::run_program(args, ws.options(env));
    }
    Json report(std::vector<std::string> args = {}, std::map<std::string, std::string> env = {}) const {
        const auto result = doctor(std::move(args), std::move(env));
        EXPECT_EQ(result.exit_code, 0) << result.err;
        return Json::parse(result.out);
    }

    Workspace ws;
};

Json dependencies(bool cargo, bool git, bool podman, bool node, bool coordinator, bool dap) {
    return Json{{"brindlemoor-coordinator", coordinator},
                {"brindlemoor-debug-dap", dap},
                {"brindlemoor-node", node},
                {"cargo", cargo},
                {"git", git},
                {"podman", podman}};
}

}  // namespace

TEST(Doctor, BareMachineIsMissingGitAndTheNode) {
    Machine machine;
    const Json report = machine.report();
    EXPECT_EQ(report["command"], "doctor");
    EXPECT_EQ(report["cwd"], machine.ws.path().string());
    EXPECT_EQ(report["coordinator"], nullptr);
    EXPECT_EQ(report["coordinator_reachability"],
              (Json{{"checked", false},
                    {"next_action", "run brindlemoor login --browser or pass --coordinator"},
                    {"status", "not_configured"}}));
    EXPECT_EQ(report["project"], nullptr);
    EXPECT_EQ(report["auth"], (Json{{"authenticated", false},
                                    {"kind", "anonymous"},
                                    {"source", "environment"},
                                    {"token_expiry_posture", "no_session"}}));
    EXPECT_EQ(report["dependencies"], dependencies(false, false, false, false, false, false));
    EXPECT_EQ(report["node_readiness"]["capabilities"], Json::array({"Command", "SourceFilesystem", "VfsArtifacts"}));
    EXPECT_EQ(report["node_readiness"]["environment_backends"], Json::array());
    EXPECT_EQ(report["node_readiness_summary"],
              (Json{{"artifact_capability", true},
                    {"command_execution_capability", true},
                    {"container_backend_reported", false},
                    {"explicit_attach_required", true},
                    {"git_binary_available", false},
                    {"missing_local_dependencies", {"git", "brindlemoor-node"}},
                    {"next_actions", {"install missing local dependencies", "rerun brindlemoor doctor"}},
                    {"node_binary_available", false},
                    {"podman_binary_available", false},
                    {"source_filesystem_capability", true},
                    {"source_providers", {"filesystem", "git"}},
                    {"status", "local_dependencies_missing"},
                    {"wasm_runtime", "wasmtime"},
                    {"wasm_runtime_is_baseline", true}}));
    EXPECT_EQ(report["next_actions"], Json::array({"brindlemoor login --browser", "brindlemoor project init",
                                                   "brindlemoor node attach", "brindlemoor run"}));
}

TEST(Doctor, ProgramsOnPathOrBesideTheClient) {
    Machine everything;
    for (const char* name : {"cargo", "git", "brindlemoor-node"}) everything.on_path(name);
    everything.on_path("podman", "true");  // rootless containers available
    everything.beside_client("brindlemoor-coordinator");
    everything.beside_client("brindlemoor-debug-dap");
    Json report = everything.report();
    // One probe after the other in the fixed order, then the container check.
    EXPECT_EQ(testkit::read_file(everything.call_log()),
              "cargo --version\ngit --version\npodman --version\nbrindlemoor-node --version\n"
              "podman info --format {{.Host.Security.Rootless}}\n");
    EXPECT_EQ(report["dependencies"], dependencies(true, true, true, true, true, true));
    EXPECT_EQ(report["node_readiness"]["environment_backends"], Json::array({"Container"}));
    EXPECT_EQ(report["node_readiness_summary"]["status"], "ready_to_attach");
    EXPECT_EQ(report["node_readiness_summary"]["container_backend_reported"], true);
    EXPECT_EQ(report["node_readiness_summary"]["missing_local_dependencies"], Json::array());
    EXPECT_EQ(report["node_readiness_summary"]["next_actions"],
              Json::array({"brindlemoor node enroll", "brindlemoor node attach", "brindlemoor-node --worker"}));

    // The node only beside the client still counts; podman is not missing while no container
    // backend is reported.
    Machine sibling_node;
    sibling_node.on_path("git");
    sibling_node.beside_client("brindlemoor-node");
    report = sibling_node.report();
    EXPECT_EQ(report["dependencies"], dependencies(false, true, false, true, false, false));
    EXPECT_EQ(report["node_readiness_summary"]["status"], "ready_to_attach");
}

TEST(Doctor, CoordinatorReachability) {
    ScriptedCoordinator coordinator;
    coordinator.script("ping", Action::error("who are you"));
    const testkit::RefusingPort refusing;

    // The link's coordinator is pinged on a bare session: no secret, no scope, fixed id, and
    // even an error reply counts as an answer.
    Machine linked;
    linked.ws.link("acme", "rocket", "ada", coordinator.tcp_endpoint());
    linked.ws.session(e2e::human_session(coordinator.tcp_endpoint()));
    Json report = linked.report();
    EXPECT_EQ(report["coordinator"], coordinator.tcp_endpoint());
    EXPECT_EQ(
        report["project"],
        (Json{
            {"coordinator", coordinator.tcp_endpoint()}, {"project", "rocket"}, {"tenant", "acme"}, {"user", "ada"}}));
    EXPECT_EQ(report["coordinator_reachability"], (Json{{"checked", true},
                                                        {"coordinator", coordinator.tcp_endpoint()},
                                                        {"response", {{"message", "who are you"}, {"type", "error"}}},
                                                        {"status", "reachable"}}));
    ASSERT_EQ(coordinator.frames().size(), 1u);
    EXPECT_EQ(coordinator.frames()[0].json(), (Json{{"authentication", {{"kind", "none"}}},
                                                    {"operation", "ping"},
                                                    {"payload", {{"type", "ping"}}},
                                                    {"protocol_version", 1},
                                                    {"request_id", "doctor-1"},
                                                    {"type", "coordinator_request"}}));
    EXPECT_EQ(report["auth"]["source"], "session_file");

    struct Case {
        std::string coordinator;
        std::string error;
    };
    const std::vector<Case> unreachable = {
        {refusing.endpoint(), "failed to connect to coordinator " + refusing.endpoint()},
        // The HTTP form connects with its first request.
        {"http://" + refusing.endpoint(), "coordinator ping failed for http://" + refusing.endpoint()},
    };
    for (const auto& c : unreachable) {
        SCOPED_TRACE(c.coordinator);
        report = linked.report({"--coordinator", c.coordinator});
        EXPECT_EQ(report["coordinator"], c.coordinator);
        EXPECT_EQ(report["coordinator_reachability"],
                  (Json{{"checked", true},
                        {"coordinator", c.coordinator},
                        {"error", c.error},
                        {"next_action", "check the coordinator URL, network, and service status"},
                        {"status", "unreachable"}}));
    }
}

TEST(Doctor, TricklingCoordinatorIsUnreachableWithinThePingTimeOuts) {
    // A blank every 0.3 s would restart a per-read time-out for ever; the ping's reply line
    // has its 0.5 s as a whole.
    const testkit::TricklingPeer peer;
    Machine machine;
    testkit::CliOptions options = machine.ws.options({{"PATH", machine.path_dir().string()}});
    // Longer than the transport's own 30 s, so that a ping that waits them out is measured.
    options.timeout_seconds = 60;
    const auto started = std::chrono::steady_clock::now();
    const auto result = testkit::run_program(
        {(machine.client_dir() / "brindlemoor").string(), "doctor", "--json", "--coordinator", peer.endpoint()},
        options);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_GE(elapsed, std::chrono::milliseconds(500));
    // Measured at the peer, the wait leaves out how long the program took to start; the bound
    // gives a loaded machine many times the 0.5 s and stays far below the transport's 30 s.
    ASSERT_TRUE(testkit::eventually([&] { return !peer.holds().empty(); }));
    EXPECT_LT(peer.holds()[0], std::chrono::seconds(10));
    EXPECT_EQ(Json::parse(result.out)["coordinator_reachability"],
              (Json{{"checked", true},
                    {"coordinator", peer.endpoint()},
                    {"error", "coordinator ping failed for " + peer.endpoint()},
                    {"next_action", "check the coordinator URL, network, and service status"},
                    {"status", "unreachable"}}));
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(Json::parse(peer.requests()[0])["request_id"], "doctor-1");
}

// A coordinator that never answers the ping is waited for the ping's read time-out over
// either form: over HTTP as over TCP, not for a total of the connect time-out and two waits.
TEST(Doctor, AStalledCoordinatorIsWaitedForAsLongOverHttpAsOverTcp) {
    Machine machine;
    testkit::CliOptions options = machine.ws.options({{"PATH", machine.path_dir().string()}});
    options.timeout_seconds = 60;
    // How long the client held a connection after its request, measured at the peer, so that
    // how long the program takes to start on a loaded machine is left out; the shortest of
    // three runs, so that a moment of load on the machine does not decide.
    const auto shortest_hold = [&](const std::string& scheme) {
        const testkit::TricklingPeer peer(true);
        const std::string endpoint = scheme + peer.endpoint();
        for (int run = 0; run < 3; ++run) {
            const auto result = testkit::run_program(
                {(machine.client_dir() / "brindlemoor").string(), "doctor", "--json", "--coordinator", endpoint},
                options);
            EXPECT_EQ(result.exit_code, 0) << result.err;
            EXPECT_EQ(Json::parse(result.out)["coordinator_reachability"],
                      (Json{{"checked", true},
                            {"coordinator", endpoint},
                            {"error", "coordinator ping failed for " + endpoint},
                            {"next_action", "check the coordinator URL, network, and service status"},
                            {"status", "unreachable"}}));
        }
        EXPECT_TRUE(testkit::eventually([&] { return peer.holds().size() == 3; })) << endpoint;
        const auto holds = peer.holds();
        EXPECT_EQ(peer.requests().size(), 3u) << endpoint;
        return holds.empty() ? std::chrono::steady_clock::duration::max()
                             : *std::min_element(holds.begin(), holds.end());
    };
    const auto tcp = shortest_hold("");
    const auto http = shortest_hold("http://");
    EXPECT_GE(tcp, std::chrono::milliseconds(400));
    EXPECT_GE(http, std::chrono::milliseconds(400));
    // Before, HTTP held on a whole second longer (0.5 s connect + 2 x 0.5 s in all).
    EXPECT_LT(http, tcp + std::chrono::milliseconds(500))
        << "tcp " << std::chrono::duration_cast<std::chrono::milliseconds>(tcp).count() << " ms, http "
        << std::chrono::duration_cast<std::chrono::milliseconds>(http).count() << " ms";
}

// Bytes of a header line that is not whole yet keep an HTTP ping waiting as any bytes do: the
// ping's 0.5 s wait starts again at each piece, so a reply whose status line or last header
// line comes in pieces 0.15 s apart (0.6 s in all, within the 1.5 s bound) is an answer.
TEST(Doctor, PiecesOfAnHttpHeaderLineKeepThePingWaiting) {
    const std::string answer = testkit::http_json_answer(R"({"type":"pong"})");
    const std::size_t last_header = answer.find("Content-Length: ");
    struct Case {
        std::string name;
        std::vector<std::size_t> cuts;  // where the answer is cut into pieces
    };
    const std::vector<Case> cases = {
        {"status line", {5, 9, 13, 15}},
        {"last header line", {last_header + 4, last_header + 8, last_header + 12, last_header + 16}},
    };
    Machine machine;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<testkit::PacedReplyPeer::Chunk> pieces;
        std::size_t at = 0;
        for (const std::size_t cut : c.cuts) {
            pieces.push_back({std::chrono::milliseconds(pieces.empty() ? 0 : 150), answer.substr(at, cut - at)});
            at = cut;
        }
        pieces.push_back({std::chrono::milliseconds(150), answer.substr(at)});
        const testkit::PacedReplyPeer peer(pieces);
        // The best of three runs, so that a moment of load on the machine does not decide; with
        // whole lines alone counting, every run gives up at 0.5 s.
        Json reachability;
        for (int run = 0; run < 3 && reachability["status"] != "reachable"; ++run) {
            reachability = machine.report({"--coordinator", peer.endpoint()})["coordinator_reachability"];
        }
        EXPECT_EQ(reachability, (Json{{"checked", true},
                                      {"coordinator", peer.endpoint()},
                                      {"response", {{"type", "pong"}}},
                                      {"status", "reachable"}}));
    }
}

TEST(Doctor, AuthStateFromTheEnvironment) {
    Machine machine;
    machine.ws.session(e2e::human_session("https://coord.example"));
    Json report = machine.report({}, {{"BRINDLEMOOR_TOKEN", "tok-never-shown"}});
    EXPECT_EQ(report["auth"]["source"], "BRINDLEMOOR_TOKEN");
    EXPECT_EQ(report.dump().find("tok-never-shown"), std::string::npos);
    EXPECT_EQ(report.dump().find("s3cret"), std::string::npos);

    const auto failed = machine.doctor({}, {{"BRINDLEMOOR_AGENT_PUBLIC_KEY", "ed25519:AAAA"}});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(
        failed.err,
        "Error (unknown, exit 1): BRINDLEMOOR_AGENT_PUBLIC_KEY identifies a registered key but cannot authenticate; "
        "set BRINDLEMOOR_AGENT_PRIVATE_KEY to prove key possession\n");
}

TEST(Doctor, DamagedLinkStopsBeforeAnyProbe) {
    Machine machine;
    machine.on_path("podman", "true");
    testkit::write_file(machine.ws.link_path(), "{");
    const auto result = machine.doctor();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err.rfind("Error (unknown, exit 1): failed to parse " + machine.ws.link_path().string() + ": ", 0),
              0u)
        << result.err;
    EXPECT_FALSE(fs::exists(machine.call_log())) << "nothing was probed";
}

// A probe has no time limit of its own: a signal to the client ends the program it waits for
// and what that started, and the client still ends by the signal.
TEST(Doctor, ASignalEndsAHangingProbeAndWhatItStarted) {
    struct Case {
        std::string name;
        std::string program;
        std::string first;  // the argument it hangs on
        int signal;
    };
    const std::vector<Case> cases = {
        {"git --version, SIGTERM", "git", "--version", SIGTERM}, {"git --version, SIGHUP", "git", "--version", SIGHUP},
        {"git --version, SIGINT", "git", "--version", SIGINT},   {"podman info, SIGTERM", "podman", "info", SIGTERM},
        {"podman info, SIGHUP", "podman", "info", SIGHUP},       {"podman info, SIGINT", "podman", "info", SIGINT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        for (const char* name : {"cargo", "git", "podman"}) {
            if (name != c.program) machine.on_path(name);
        }
        machine.hangs_on_path(c.program, c.first);
        testkit::BackgroundCli client({"doctor", "--json"},
                                      machine.ws.options({{"PATH", machine.path_dir().string()}}));
        ASSERT_TRUE(testkit::eventually([&] { return machine.hanging(c.program).has_value(); }));
        const auto [program, grandchild] = *machine.hanging(c.program);
        client.signal(c.signal);
        const auto result = client.wait();
        EXPECT_EQ(result.signal, c.signal) << result.err;
        EXPECT_EQ(result.out, "");
        for (const pid_t pid : {program, grandchild}) {
            EXPECT_TRUE(testkit::eventually([&] { return !testkit::process_running(pid); }, 20)) << pid;
            if (testkit::process_running(pid)) ::kill(pid, SIGKILL);
        }
    }
}

// SIGCHLD ignored by the parent (kept across exec) would let the system reap each probe before
// the client waits for it: doctor reports as it does from any other parent.
TEST(Doctor, ASignalForChildrenIgnoredByTheParentChangesNothing) {
    Machine machine;
    for (const char* name : {"cargo", "git", "podman"}) machine.on_path(name, "true");
    const std::vector<std::string> argv{(machine.client_dir() / "brindlemoor").string(), "doctor", "--json"};
    const testkit::CliOptions options = machine.ws.options({{"PATH", machine.path_dir().string()}});
    const auto usual = e2e::run_program_inheriting(argv, options, {});
    ASSERT_EQ(usual.exit_code, 0) << usual.err;
    EXPECT_EQ(Json::parse(usual.out)["dependencies"], dependencies(true, true, true, false, false, false));
    const auto ignored = e2e::run_program_inheriting(argv, options, e2e::Inherited::with_child_signal_ignored());
    EXPECT_EQ(ignored.exit_code, 0);
    EXPECT_EQ(ignored.err, "");
    EXPECT_EQ(ignored.out, usual.out);
}
