/*
 * Exercises the process layer: how exit statuses are printed, how a waited child's end is
 * recorded, how failed waits and starts become errors, and how children are started with their own
 * environment, working directory, output handling and process group. run_process starts a child
 * and waits for it, returning its status and captured output. spawn_process instead returns a
 * Child whose pid and stdout descriptor the caller uses; the caller must then end it through
 * kill_and_wait.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/process.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
namespace fs = std::filesystem;

TEST(Process, ExitStatusTextNamesTheCodeOrTheSignal) {
    struct Case {
        core::ExitStatus status;
        std::string text;
    };
    // Statuses are built positionally as exited, code, signaled, signal, core_dumped, the same
    // fields the next test reads by name. The signal text gives the number and its name in
    // parentheses, and adds the core note only when the flag is set.
    const std::vector<Case> cases{
        {{true, 0, false, 0, false}, "exit status: 0"},
        {{true, 3, false, 0, false}, "exit status: 3"},
        {{false, 0, true, SIGKILL, false}, "signal: 9 (SIGKILL)"},
        {{false, 0, true, SIGABRT, true}, "signal: 6 (SIGABRT) (core dumped)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.status.text(), c.text);
}

TEST(Process, WaitRecordsHowTheChildEnded) {
    core::SpawnOptions options;
    // The shell sends SIGKILL to itself, so the status must record a signal rather than an exit
    // code.
    options.argv = {"/bin/sh", "-c", "kill -KILL $$"};
    const core::RunResult killed = core::run_process(options);
    EXPECT_TRUE(killed.status.signaled);
    EXPECT_EQ(killed.status.signal, SIGKILL);
    EXPECT_FALSE(killed.status.core_dumped);  // SIGKILL never dumps core
    EXPECT_FALSE(killed.status.success());

    options.argv = {"/bin/sh", "-c", "exit 4"};
    const core::RunResult exited = core::run_process(options);
    EXPECT_TRUE(exited.status.exited);
    EXPECT_EQ(exited.status.code, 4);
}

TEST(Process, FailedWaitAndFailedStartAreErrors) {
    // Not a child of ours: the failure is an error, not a blank status.
    EXPECT_EQ(testkit::failure_chain([] { core::wait_process(::getpid()); }), "No child processes");
    // A program that cannot be found must throw SpawnError instead of returning a result. The
    // error keeps ENOENT, and its failure chain is the system message for that errno.
    core::SpawnOptions options;
    options.argv = {"brindlemoor-no-such-program"};
    try {
        core::run_process(options);
        ADD_FAILURE() << "started a missing program";
    } catch (const core::SpawnError& e) {
        EXPECT_TRUE(e.not_found());
        EXPECT_EQ(e.error_number(), ENOENT);
        EXPECT_EQ(testkit::failure_chain([&] { throw e; }), "No such file or directory");
    }
}

namespace {

// The process group of a running process, from /proc.
pid_t group_of(pid_t pid) {
    // In /proc/<pid>/stat the command name sits in parentheses and may itself contain spaces or
    // ')'. Parsing therefore starts two characters past the last ')', skipping the parenthesis and
    // the following space, where the state, parent pid and group come in that order.
    const std::string stat = testkit::read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0, group = 0;
    fields >> state >> parent >> group;
    return group;
}

}  // namespace

TEST(Process, AChildInItsOwnGroupIsStartedAsAnyOtherAndKilledWithItsGroup) {
    testkit::TempDir dir;
    core::SpawnOptions options;
    // What it starts in the background stays in its group; its pid is the first line.
    options.argv = {"sh", "-c", "sleep 60 & echo $! \"$PWD\" \"$BM_PROBE\"; wait"};
    options.env_set = {{"BM_PROBE", "here"}};
    options.cwd = dir.path().string();
    options.stdout_mode = core::OutputMode::Capture;
    options.stderr_mode = core::OutputMode::Null;
    // As leader of a new group, the child's group id must equal its pid, and the background sleep
    // inherits that group.
    options.own_process_group = true;
    const core::Child child = core::spawn_process(options);
    EXPECT_EQ(group_of(child.pid), child.pid);
    std::string line;
    // Reads one byte at a time up to the first newline only. The sleep still holds the pipe's
    // write end, so reading to end of file would block until it exits.
    char c;
    while (::read(child.stdout_fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(child.stdout_fd);
    std::istringstream words(line);
    pid_t background = 0;
    std::string cwd, probe;
    words >> background >> cwd >> probe;
    EXPECT_EQ(cwd, dir.path().string());
    EXPECT_EQ(probe, "here");
    ASSERT_GT(background, 0);
    EXPECT_EQ(group_of(background), child.pid);

    // The background sleep must disappear after kill_and_wait on the leader, which shows the whole
    // group was signalled. eventually polls because that exit is not immediate.
    core::kill_and_wait(child.pid);
    EXPECT_TRUE(testkit::eventually([&] { return !testkit::process_running(background); }));

    // A missing program is reported as posix_spawn would.
    options.argv = {"brindlemoor-no-such-program"};
    try {
        core::spawn_process(options);
        ADD_FAILURE() << "started a missing program";
    } catch (const core::SpawnError& e) {
        EXPECT_TRUE(e.not_found());
    }
}

// A program named without a '/' is looked up on the client's own PATH, started in its own
// group or not; a PATH given to the child is only what the child sees.
TEST(Process, BothWaysOfStartingLookTheProgramUpOnTheClientsPath) {
    testkit::TempDir dir;
    for (const std::string place : {"ours", "childs"}) {
        testkit::write_file(dir / place / "bm-which-path", "#!/bin/sh\necho " + place + " \"$PATH\"\n");
        fs::permissions(dir / place / "bm-which-path", fs::perms::owner_all);
    }
    const std::string ours = (dir / "ours").string() + ":/usr/bin:/bin";
    const std::string childs = (dir / "childs").string() + ":/usr/bin:/bin";
    // Lookup must use ours, set here on the test process, while the child must see childs from
    // env_set. The expected line "ours" followed by childs checks both at once.
    const testkit::ScopedEnv path("PATH", ours);
    for (const bool own_group : {false, true}) {
        SCOPED_TRACE(own_group ? "own group" : "the client's group");
        core::SpawnOptions options;
        options.argv = {"bm-which-path"};
        options.env_set = {{"PATH", childs}};
        options.stderr_mode = core::OutputMode::Null;
        options.own_process_group = own_group;
        const core::RunResult result = core::run_process(options);
        EXPECT_TRUE(result.status.success()) << result.status.text();
        EXPECT_EQ(result.stdout_text, "ours " + childs + "\n");
    }
}
