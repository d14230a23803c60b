// The HTTP library is loaded on the first HTTP request only: commands that never send one run
// without it in the process, TCP sessions never load it, and a library that cannot be used
// fails the request with a clear message.
//
// The loader takes its search path at process start, so each case runs in a process of its
// own: the real program, or this test program again with only the child case selected.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "control/control.hpp"
#include "machine_errors.hpp"
#include "scripted_coordinator.hpp"
#include "testkit.hpp"
#include "workspace.hpp"

namespace control = brindlemoor::control;
using scripted::Action;
using scripted::ScriptedCoordinator;
namespace fs = std::filesystem;

namespace {

constexpr const char* kChildEndpoint = "BRINDLEMOOR_TEST_HTTP_CHILD_ENDPOINT";
constexpr const char* kChildReport = "BRINDLEMOOR_TEST_HTTP_CHILD_REPORT";
constexpr const char* kStandinNote = "BRINDLEMOOR_TEST_CURL_STANDIN_NOTE";

bool curl_mapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/libcurl.so") != std::string::npos) return true;
    return false;
}

const char* mapped_word(bool mapped) { return mapped ? "loaded" : "absent"; }

// The environment that puts the stand-in library first on the loader's search path.
std::map<std::string, std::string> standin_env(const fs::path& note) {
    return {{"LD_LIBRARY_PATH", (testkit::build_dir() / "curl-standin").string()}, {kStandinNote, note.string()}};
}

bool standin_loaded(const fs::path& note) { return fs::exists(note); }

// What the child case wrote: whether libcurl was mapped before and after, and the reply or error.
struct ChildReport {
    std::string before, outcome, after;
};

ChildReport run_child(const std::string& endpoint, std::map<std::string, std::string> env) {
    testkit::TempDir tmp;
    const fs::path report = tmp / "report";
    env[kChildEndpoint] = endpoint;
    env[kChildReport] = report.string();
    testkit::CliOptions options;
    options.env = std::move(env);
    options.timeout_seconds = 60;
    const auto result = testkit::run_program(
        {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=HttpLibraryChild.SendsOnePing"}, options);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    std::ifstream in(report);
    ChildReport lines;
    std::getline(in, lines.before);
    std::getline(in, lines.outcome);
    std::getline(in, lines.after);
    return lines;
}

}  // namespace

// Runs only when started by run_child: one ping to the endpoint it names.
TEST(HttpLibraryChild, SendsOnePing) {
    const char* endpoint = std::getenv(kChildEndpoint);
    const char* report = std::getenv(kChildReport);
    if (endpoint == nullptr || report == nullptr) GTEST_SKIP() << "started only by the HttpLibrary cases";
    std::ofstream out(report);
    out << mapped_word(curl_mapped()) << "\n";
    try {
        control::ControlSession session = control::ControlSession::connect(endpoint);
        out << session.request({{"type", "ping"}}).dump() << "\n";
    } catch (const std::exception& e) {
        out << "error: " << e.what() << "\n";
    }
    out << mapped_word(curl_mapped()) << "\n";
}

TEST(HttpLibrary, CommandsWithoutHttpRunWithoutIt) {
    testkit::TempDir tmp;
    testkit::write_file(tmp / "p/Cargo.toml", "[package]\nname = \"p\"\nversion = \"0.1.0\"\n");
    testkit::write_file(tmp / "p/src/lib.rs", "#[brindlemoor::main]\npub fn run_main() {}\n");
    const fs::path note = tmp / "note";
    testkit::CliOptions options;
    options.env = standin_env(note);
    for (const auto& args : {std::vector<std::string>{"--version"},
                             std::vector<std::string>{"inspect", "--json", "--project", (tmp / "p").string()},
                             std::vector<std::string>{"agent", "enroll", "--public-key", "x", "--json"}}) {
        const auto result = testkit::run_cli(args, options);
        EXPECT_EQ(result.exit_code, 0) << args[0] << ": " << result.err;
        EXPECT_FALSE(standin_loaded(note)) << args[0] << " loaded the HTTP library";
    }
}

TEST(HttpLibrary, LoadedOnTheFirstHttpRequestOnly) {
    ScriptedCoordinator::Options with_tls;
    with_tls.https = true;
    ScriptedCoordinator coordinator(with_tls);
    coordinator.script("ping", std::vector<Action>(4, Action::reply({{"type", "pong"}})));
    struct Case {
        std::string name, endpoint, outcome_prefix, outcome_word, after;
    };
    const std::vector<Case> cases{
        {"tcp", coordinator.tcp_endpoint(), "{\"type\":\"pong\"}", "pong", "absent"},
        {"http", coordinator.http_endpoint(), "{\"type\":\"pong\"}", "pong", "loaded"},
        // The handshake ran through the loaded library and refused the self-signed certificate.
        {"https", coordinator.https_endpoint(), "error: coordinator HTTP request failed: ", "certificate", "loaded"},
    };
    for (const auto& c : cases) {
        const ChildReport report = run_child(c.endpoint, {});
        EXPECT_EQ(report.before, "absent") << c.name;
        EXPECT_EQ(report.outcome.substr(0, c.outcome_prefix.size()), c.outcome_prefix)
            << c.name << ": " << report.outcome;
        EXPECT_NE(report.outcome.find(c.outcome_word), std::string::npos) << c.name << ": " << report.outcome;
        EXPECT_EQ(report.after, c.after) << c.name;
    }
}

TEST(HttpLibrary, UnusableLibraryFailsTheHttpRequestOnly) {
    ScriptedCoordinator coordinator;
    coordinator.script("ping", Action::reply({{"type", "pong"}}));
    testkit::TempDir tmp;
    const fs::path note = tmp / "note";

    const ChildReport tcp = run_child(coordinator.tcp_endpoint(), standin_env(note));
    EXPECT_EQ(tcp.outcome, "{\"type\":\"pong\"}");
    EXPECT_FALSE(standin_loaded(note));

    const ChildReport http = run_child(coordinator.http_endpoint(), standin_env(note));
    const std::string expected = "error: coordinator HTTP request failed: failed to load the HTTP library: ";
    EXPECT_EQ(http.outcome.substr(0, expected.size()), expected) << http.outcome;
    EXPECT_NE(http.outcome.find("curl_global_init"), std::string::npos) << http.outcome;
    EXPECT_TRUE(standin_loaded(note));
    EXPECT_EQ(coordinator.frames().size(), 1u) << "only the TCP ping reached the coordinator";
}

// A library that cannot be loaded is a fault of this machine, not an unreachable coordinator:
// the commands exit 1 instead of 25 (which scripts retry as transient), the message kept, and a
// report's machine error says so too, naming the fault whole. Logout revoked nothing, so it
// fails the same way and keeps the session, which still works.
TEST(HttpLibrary, AnUnusableLibraryIsALocalFaultNotAnUnreachableCoordinator) {
    ScriptedCoordinator coordinator;
    const std::string endpoint = coordinator.http_endpoint();
    testkit::TempDir tmp;
    const fs::path note = tmp / "note";
    e2e::Workspace ws;
    ws.session(e2e::human_session(endpoint));
    const std::string session_text = testkit::read_file(ws.path() / ".brindlemoor/session.json");
    const std::string message = "failed to connect to coordinator " + endpoint +
                                ": coordinator HTTP request failed: failed to load the HTTP library: ";

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"process", "list", "--coordinator", endpoint, "--json"},
          {"logout", "--yes", "--json"}}) {
        SCOPED_TRACE(args[0]);
        const auto failed = ws.run(args, standin_env(note));
        EXPECT_EQ(failed.exit_code, 1) << failed.err;
        EXPECT_EQ(failed.out, "");
        const std::string expected = "Error (unknown, exit 1): " + message;
        EXPECT_EQ(failed.err.substr(0, expected.size()), expected) << failed.err;
        EXPECT_NE(failed.err.find("curl_global_init"), std::string::npos) << failed.err;
    }
    EXPECT_EQ(testkit::read_file(ws.path() / ".brindlemoor/session.json"), session_text);

    const auto status = ws.run({"auth", "status", "--json"}, standin_env(note));
    ASSERT_EQ(status.exit_code, 0) << status.err;
    const nlohmann::json account = nlohmann::json::parse(status.out)["coordinator_account_status"];
    EXPECT_EQ(account["reachable"], false);
    const std::string error = account["error"];
    EXPECT_EQ(error.substr(0, message.size()), message);
    EXPECT_NE(error.find("curl_global_init"), std::string::npos) << error;
    EXPECT_EQ(account["machine_error"], e2e::machine_error("unknown", error));
    EXPECT_TRUE(standin_loaded(note));
    EXPECT_EQ(coordinator.connections_accepted(), 0u);
}
