// The termination handler, in a child process of the test that raises the signal itself: the
// named temporary file of the atomic writer goes, and so does every registered child group with
// what its leader started; the process still ends by the signal.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/files.hpp"
#include "core/process.hpp"
#include "core/signals.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
namespace fs = std::filesystem;

TEST(TerminationCleanup, TheHandlerRemovesTemporaryFilesKillsGroupsAndReraises) {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal_number);
        testkit::TempDir dir;
        const fs::path pid_file = dir / "background.pid";
        const pid_t tester = ::fork();
        ASSERT_GE(tester, 0);
        if (tester == 0) {
            // SIGQUIT would leave a core file.
            const rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            core::install_termination_cleanup();
            core::AtomicFile file(dir / "out.bin", 0600, ".brindlemoor-download-");
            file.write("partial");
            core::SpawnOptions options;
            options.argv = {"sh", "-c", "sleep 60 & echo $! > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"; wait",
                            pid_file.string()};
            options.stdout_mode = core::OutputMode::Null;
            options.stderr_mode = core::OutputMode::Null;
            options.own_process_group = true;
            core::spawn_process(options);
            if (!testkit::eventually([&] { return fs::exists(pid_file); })) ::_exit(2);
            ::raise(signal_number);
            ::_exit(3);
        }
        int raw = 0;
        ASSERT_EQ(::waitpid(tester, &raw, 0), tester);
        EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == signal_number) << "wait status " << raw;
        EXPECT_EQ(testkit::directory_entries(dir.path()), std::vector<std::string>{"background.pid"});
        const pid_t background = std::stoi(testkit::read_file(pid_file));
        EXPECT_TRUE(testkit::eventually([&] { return !testkit::process_running(background); }));
    }
}

// Deferred windows nest: the end of an inner one neither ends the client by the signal it
// recorded nor lets the next signal end it; the outer one still holds it, can take it, and
// ends the client by it when it ends with the signal untaken.
TEST(TerminationCleanup, ADeferredWindowInsideAnotherLeavesTheSignalToTheOuterOne) {
    struct Case {
        std::string name;
        bool raised_in_inner;  // else in the outer window once the inner one has ended
        bool taken;            // by the outer window
    };
    const std::vector<Case> cases{
        {"raised in the inner window, taken", true, true},
        {"raised in the inner window, not taken", true, false},
        {"raised after the inner window, taken", false, true},
        {"raised after the inner window, not taken", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int marks[2];
        ASSERT_EQ(::pipe(marks), 0);
        const pid_t tester = ::fork();
        ASSERT_GE(tester, 0);
        if (tester == 0) {
            ::close(marks[0]);
            core::install_termination_cleanup();
            {
                const core::TerminationDeferred outer;
                {
                    const core::TerminationDeferred inner;
                    if (c.raised_in_inner) ::raise(SIGTERM);
                }
                if (!c.raised_in_inner) ::raise(SIGTERM);
                // Still here, with the signal recorded.
                (void)!::write(marks[1], core::termination_pending() == SIGTERM ? "h" : "-", 1);
                if (c.taken) (void)!::write(marks[1], core::take_termination() == SIGTERM ? "t" : "-", 1);
            }
            ::_exit(0);
        }
        ::close(marks[1]);
        std::string seen;
        char mark;
        while (::read(marks[0], &mark, 1) == 1) seen.push_back(mark);
        ::close(marks[0]);
        int raw = 0;
        ASSERT_EQ(::waitpid(tester, &raw, 0), tester);
        EXPECT_EQ(seen, c.taken ? "ht" : "h");
        if (c.taken) {
            EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << "wait status " << raw;
        } else {
            EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGTERM) << "wait status " << raw;
        }
    }
}
