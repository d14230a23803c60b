// Commands run in this process as the program runs them, with every throw of the process
// counted on its way: a read that finds no coordinator fails nowhere, so it throws nothing and
// a debugger's `catch throw` stops only where something went wrong.

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/dispatch.hpp"
#include "testkit.hpp"

namespace {

std::atomic<int> g_throws{0};

// As the compiler declares it itself: the thrown type's std::type_info passed as a plain pointer.
using ThrowFunction = void (*)(void*, void*, void (*)(void*));

}  // namespace

// Every throw of this test program comes here first (the program's own definition wins over
// the C++ runtime's), is counted, and goes on as it would have.
extern "C" [[noreturn]] void __cxa_throw(void* thrown, void* type, void (*destroy)(void*)) {
    ++g_throws;
    static const auto next = reinterpret_cast<ThrowFunction>(dlsym(RTLD_NEXT, "__cxa_throw"));
    next(thrown, type, destroy);
    __builtin_unreachable();
}

TEST(Dispatch, ReadsWithoutACoordinatorThrowNothing) {
    // The counter sees what this test program throws itself.
    const int counted = g_throws;
    try {
        throw std::runtime_error("counted");
    } catch (const std::runtime_error&) {
    }
    ASSERT_EQ(g_throws - counted, 1);

    testkit::TempDir dir;
    const testkit::WorkingDirectoryGuard cwd(dir.path());
    const std::vector<std::vector<std::string>> commands = {
        {"key", "list", "--json"}, {"process", "list", "--json"}, {"key", "list"}, {"process", "list"}};
    for (const auto& args : commands) {
        const std::string shown = testing::PrintToString(args);
        const int before = g_throws;
        int status = -1;
        std::fflush(stdout);  // what the test program wrote so far goes where it goes
        {
            const testkit::Redirect out(STDOUT_FILENO, dir / "report", O_WRONLY | O_CREAT | O_TRUNC);
            status = brindlemoor::cli::run_cli(args);
        }
        EXPECT_EQ(g_throws - before, 0) << shown;
        EXPECT_EQ(status, 0) << shown;
        EXPECT_NE(testkit::read_file(dir / "report").find("requires_coordinator"), std::string::npos) << shown;
    }
}
