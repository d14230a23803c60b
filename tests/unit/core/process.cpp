#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "testkit.hpp"

using namespace brindlemoor;

TEST(Process, ExitStatusTextNamesTheCodeOrTheSignal) {
    struct Case {
        core::ExitStatus status;
        std::string text;
    };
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
