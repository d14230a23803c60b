#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "cli/state/context.hpp"
#include "cli/state/config.hpp"
#include "stored_session.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
namespace fs = std::filesystem;

namespace {

// Each file is read when first asked for and never again: a command sees one state throughout,
// and a file that changes underneath it (or goes) changes nothing it already read.
TEST(CommandContext, ReadsEachFileOnceWhenFirstAskedFor) {
    testkit::TempDir dir;
    const cli::state::CommandContext context{dir.path()};
    EXPECT_EQ(context.directory(), dir.path());

    testkit::write_file(dir / ".brindlemoor/session.json",
                        cli::state::cli_session_file_text(testkit::stored_session_for("127.0.0.1:7000")));
    testkit::write_file(dir / ".brindlemoor/project.json",
                        cli::state::project_config_file_text({"acme", "rocket", "ada", std::nullopt}));
    ASSERT_TRUE(context.stored_session());
    EXPECT_EQ(context.stored_session()->coordinator, "127.0.0.1:7000");

    fs::remove(dir / ".brindlemoor/session.json");
    fs::remove(dir / ".brindlemoor/project.json");
    EXPECT_TRUE(context.stored_session());
    // Not asked for before the file went: read now, and found missing.
    EXPECT_FALSE(context.project_link());
    testkit::write_file(dir / ".brindlemoor/project.json",
                        cli::state::project_config_file_text({"acme", "rocket", "ada", std::nullopt}));
    EXPECT_FALSE(context.project_link());
}

TEST(CommandContext, ADamagedFileFailsEveryAskAlike) {
    testkit::TempDir dir;
    testkit::write_file(dir / ".brindlemoor/session.json", "{");
    const cli::state::CommandContext context{dir.path()};
    const std::string first = testkit::failure_chain([&] { context.stored_session(); });
    EXPECT_EQ(first.rfind("failed to parse ", 0), 0u) << first;
    EXPECT_EQ(testkit::failure_chain([&] { context.stored_session(); }), first);
}

// Commands that take no working directory never look it up; the others see where they run.
TEST(CommandContext, TheWorkingDirectoryIsLookedUpOnlyWhenAskedFor) {
    testkit::TempDir built_in, asked_in;
    std::optional<testkit::WorkingDirectoryGuard> inside(std::in_place, built_in.path());
    const cli::state::CommandContext context;
    inside.reset();
    inside.emplace(asked_in.path());
    EXPECT_EQ(fs::canonical(context.directory()), fs::canonical(asked_in.path()));
    inside.emplace(built_in.path());
    EXPECT_EQ(fs::canonical(context.directory()), fs::canonical(asked_in.path()));
}

}  // namespace
