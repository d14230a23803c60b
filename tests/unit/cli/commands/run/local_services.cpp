// Starting and stopping the local coordinator and node: program lookup, fixed command lines,
// the ready line, and no child left behind on any road.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/commands/run/local_services.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
namespace fs = std::filesystem;

namespace {

// A process counts as alive unless kill with signal 0 fails with ESRCH, so a permission error
// still counts as alive. kill also succeeds on an unreaped zombie, so false here means the child
// has been reaped as well.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// A stand-in coordinator: a shell script that notes its pid and arguments, then does `body`.
struct Script {
    // Owns the temporary directory that holds the script and the pid and args files the script
    // writes.
    testkit::TempDir dir;
    // Initialized from dir, which works because dir is declared first; swapping the two members
    // would build path from an unconstructed directory.
    fs::path path = dir / "coordinator";

    // The script records its shell pid and one argument per line before running body. A body that
    // uses exec keeps that pid, so the recorded pid is the process that was spawned, and chmod
    // makes the file runnable through its #! line.
    explicit Script(const std::string& body) {
        testkit::write_file(path, "#!/bin/sh\necho $$ > '" + (dir / "pid").string() + "'\nprintf '%s\\n' \"$@\" > '" +
                                      (dir / "args").string() + "'\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
    }
    // std::stoi throws if the script has not yet written a number to the pid file.
    pid_t pid() const { return std::stoi(testkit::read_file(dir / "pid")); }
    std::string args() const { return testkit::read_file(dir / "args"); }
};

}  // namespace

// An override is used as the single command word exactly as given, even when it is relative and
// not UTF-8. With no override, a regular file of that name in testkit::build_dir() is run.
// Anything else, a directory or nothing at all, falls back to a cargo run of the package and
// binary of that name.
TEST(LocalServices, ProgramLookup) {
    {
        testkit::ScopedEnv configured("BRINDLEMOOR_COORDINATOR_BIN", "relative/\xff-coordinator");
        EXPECT_EQ(cli::commands::run::local_program_command("BRINDLEMOOR_COORDINATOR_BIN", "brindlemoor-coordinator"),
                  std::vector<std::string>{"relative/\xff-coordinator"});
    }
    // The test program sits beside the stand-ins in the build directory.
    testkit::ScopedEnv unset("BRINDLEMOOR_COORDINATOR_BIN", std::nullopt);
    EXPECT_EQ(cli::commands::run::local_program_command("BRINDLEMOOR_COORDINATOR_BIN", "brindlemoor-coordinator"),
              std::vector<std::string>{(testkit::build_dir() / "brindlemoor-coordinator").string()});
    // A directory of that name is no program.
    EXPECT_EQ(cli::commands::run::local_program_command("BRINDLEMOOR_COORDINATOR_BIN", "CMakeFiles"),
              (std::vector<std::string>{"cargo", "run", "-q", "-p", "CMakeFiles", "--bin", "CMakeFiles", "--"}));
    EXPECT_EQ(cli::commands::run::local_program_command("BRINDLEMOOR_COORDINATOR_BIN", "brindlemoor-absent"),
              (std::vector<std::string>{"cargo", "run", "-q", "-p", "brindlemoor-absent", "--bin", "brindlemoor-absent",
                                        "--"}));
}

// The coordinator listens on loopback port 0 so the system picks a free port, and it allows
// trusted loopback requests. The node gets the scope's tenant and project but not its actor, a
// fixed node name, the grant, the project root as given, and a 20 ms assignment poll.
TEST(LocalServices, FixedCommandLines) {
    EXPECT_EQ(cli::commands::run::local_coordinator_arguments(),
              (std::vector<std::string>{"--listen", "127.0.0.1:0", "--allow-local-trusted-loopback"}));
    // The node serves the tenant and project the run started its process in.
    EXPECT_EQ(
        cli::commands::run::local_node_arguments("127.0.0.1:4100", {"acme", "rocket", "ada"}, "rel/project", "grant-1"),
        (std::vector<std::string>{"--coordinator", "127.0.0.1:4100", "--tenant", "acme", "--project-id", "rocket",
                                  "--node", "node-cli-local", "--enrollment-grant", "grant-1", "--worker",
                                  "--project-root", "rel/project", "--assignment-poll-ms", "20"}));
}

// Each body fails to give a usable ready line, and the start must throw and leave no child alive,
// even when the script would otherwise sleep for 30 seconds. A line of only white space counts as
// no line. The 1100000 x's with no newline exceed the 1048576-byte limit and are refused.
TEST(LocalServices, ReadyLineFailuresLeaveNoChild) {
    struct Case {
        std::string name;
        std::string body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"exits without output", "exit 0", "local coordinator exited before reporting its listen address"},
        {"white space only", "printf ' \\t\\n'; exec sleep 30",
         "local coordinator exited before reporting its listen address"},
        {"not JSON", "echo listening; exec sleep 30", "local coordinator ready line was not JSON: "},
        {"listen not text", "echo '{\"listen\": 7000}'; exec sleep 30",
         "local coordinator did not report a listen address"},
        {"not UTF-8", "printf '\\377\\n'; exec sleep 30",
         "failed to read local coordinator ready line: stream did not contain valid UTF-8"},
        {"endless line", "head -c 1100000 /dev/zero | tr '\\0' x; exec sleep 30",
         "failed to read local coordinator ready line: the ready line exceeds 1048576 bytes"},
    };
    for (const auto& c : cases) {
        Script script(c.body);
        testkit::ScopedEnv program("BRINDLEMOOR_COORDINATOR_BIN", script.path.string());
        const std::string chain =
            testkit::failure_chain([] { cli::commands::run::LocalCoordinator::start_ephemeral(); });
        // Only the expected prefix is compared, so a message such as the not-JSON one may go on to
        // quote the line it read.
        EXPECT_EQ(chain.substr(0, c.expected.size()), c.expected) << c.name << ": " << chain;
        EXPECT_FALSE(alive(script.pid())) << c.name;
    }
}

// Start takes the listen address from the ready line's JSON, where the extra version field does no
// harm, and reports the script's own pid. stop ends and reaps the child, and destroying the handle
// has the same effect.
TEST(LocalServices, CoordinatorStartsReportsAndStops) {
    Script script("echo '{\"listen\":\"127.0.0.1:4100\",\"version\":2}'; exec sleep 30");
    testkit::ScopedEnv program("BRINDLEMOOR_COORDINATOR_BIN", script.path.string());
    {
        cli::commands::run::LocalCoordinator coordinator = cli::commands::run::LocalCoordinator::start_ephemeral();
        EXPECT_EQ(coordinator.listen_address(), "127.0.0.1:4100");
        EXPECT_EQ(coordinator.process_id(), static_cast<std::uint32_t>(script.pid()));
        EXPECT_EQ(script.args(), "--listen\n127.0.0.1:0\n--allow-local-trusted-loopback\n");
        EXPECT_TRUE(alive(script.pid()));
        coordinator.stop();
        EXPECT_FALSE(alive(script.pid()));
        coordinator.stop();  // nothing left to stop
    }
    // Letting it go stops it too.
    { cli::commands::run::LocalCoordinator coordinator = cli::commands::run::LocalCoordinator::start_ephemeral(); }
    EXPECT_FALSE(alive(script.pid()));

    // adopt wraps the address of a coordinator that is already running and owns no process, so it
    // has no pid to report.
    cli::commands::run::LocalCoordinator adopted = cli::commands::run::LocalCoordinator::adopt("127.0.0.1:9");
    EXPECT_EQ(adopted.listen_address(), "127.0.0.1:9");
    EXPECT_EQ(adopted.process_id(), std::nullopt);
}

// With no override, the coordinator found by program lookup starts, reports a loopback address
// whose port was picked at start, and is gone after stop.
TEST(LocalServices, TheSiblingCoordinatorAnswersOnItsAddress) {
    testkit::ScopedEnv unset("BRINDLEMOOR_COORDINATOR_BIN", std::nullopt);
    cli::commands::run::LocalCoordinator coordinator = cli::commands::run::LocalCoordinator::start_ephemeral();
    EXPECT_EQ(coordinator.listen_address().rfind("127.0.0.1:", 0), 0u);
    ASSERT_TRUE(coordinator.process_id());
    const pid_t pid = static_cast<pid_t>(*coordinator.process_id());
    EXPECT_TRUE(alive(pid));
    coordinator.stop();
    EXPECT_FALSE(alive(pid));
}

// A missing program shows up as a spawn failure that carries the system's error text.
TEST(LocalServices, SpawnFailures) {
    {
        testkit::ScopedEnv program("BRINDLEMOOR_COORDINATOR_BIN", "/nonexistent/brindlemoor-coordinator");
        EXPECT_EQ(testkit::failure_chain([] { cli::commands::run::LocalCoordinator::start_ephemeral(); }),
                  "failed to spawn local coordinator process: No such file or directory");
    }
    // An empty node program also fails to spawn; only the start of the message is checked, because
    // the rest is the system's error text.
    testkit::ScopedEnv program("BRINDLEMOOR_NODE_BIN", "");
    EXPECT_EQ(testkit::failure_chain([] {
                  cli::commands::run::LocalNodeWorker::start("127.0.0.1:9", {"tenant", "project", "user"}, "p", "g");
              }).rfind("failed to spawn node process: ", 0),
              0u);
}

// Node start returns the handle and the child's pid; stop ends the child, and calling stop again
// does nothing more.
TEST(LocalServices, NodeGetsItsCommandLineAndIsStopped) {
    Script script("exec sleep 30");
    testkit::ScopedEnv program("BRINDLEMOOR_NODE_BIN", script.path.string());
    auto [node, pid] = cli::commands::run::LocalNodeWorker::start("127.0.0.1:4100", {"tenant", "project", "user"},
                                                                  "../work", "grant-7");
    // No handshake: the start returns while the script may still be on its first line.
    const auto written = [&] {
        std::error_code ec;
        // Waits for the last argument, because the args file can exist while printf is still
        // writing to it; the error_code overload keeps exists from throwing.
        return fs::exists(script.dir / "args", ec) && script.args().ends_with("20\n");
    };
    // Bounded far above a loaded machine's start of a shell.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!written() && std::chrono::steady_clock::now() < give_up) ::usleep(10000);
    EXPECT_EQ(script.args(),
              "--coordinator\n127.0.0.1:4100\n--tenant\ntenant\n--project-id\nproject\n--node\nnode-cli-local\n"
              "--enrollment-grant\ngrant-7\n--worker\n--project-root\n../work\n--assignment-poll-ms\n20\n");
    EXPECT_TRUE(alive(static_cast<pid_t>(pid)));
    node.stop();
    EXPECT_FALSE(alive(static_cast<pid_t>(pid)));
    node.stop();
}
