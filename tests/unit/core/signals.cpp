// The termination handler, in a child process of the test that raises the signal itself: the
// named temporary file of the atomic writer goes, and so does every registered child group with
// what its leader started; the process still ends by the signal.

#include <gtest/gtest.h>

#include <csignal>
#include <string>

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
