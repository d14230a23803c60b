#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/commands/run/refusal_lines.hpp"

using namespace brindlemoor;
using Json = core::Json;
using cli::commands::run::clear_active_process_line;

namespace {

Json refused(const std::string& status, const std::string& tenant = "tenant", const std::string& project = "project",
             const std::string& user = "user") {
    return Json{{"command", "run"}, {"coordinator", "https://c.example"}, {"tenant", tenant}, {"project", project},
                {"user", user},     {"run_start", {{"status", status}}}};
}

}  // namespace

// The scope goes on the line only where the process commands' defaults would miss it; every
// value is a word the shell reads back as it is.
TEST(RunClearActiveProcessLine, NamesTheCoordinatorAndTheScopeTheDefaultsMiss) {
    const std::string head = "to clear it: brindlemoor process abort --yes --coordinator ";
    EXPECT_EQ(clear_active_process_line(refused("blocked_active_process"), "127.0.0.1:7000"), head + "127.0.0.1:7000");
    EXPECT_EQ(clear_active_process_line(refused("blocked_active_process", "acme"), "127.0.0.1:7000"),
              head + "127.0.0.1:7000 --tenant acme");
    EXPECT_EQ(clear_active_process_line(refused("blocked_active_process", "tenant", "rocket's", "ada"),
                                        "https://c.example/?a=1&b=2"),
              head + "'https://c.example/?a=1&b=2' --project-id 'rocket'\\''s' --user ada");
    for (const char* status : {"coordinator_rejected", "started", "main_launched"})
        EXPECT_EQ(clear_active_process_line(refused(status), "127.0.0.1:7000"), std::nullopt) << status;
    EXPECT_EQ(clear_active_process_line(Json{{"status", "blocked_active_process"}}, "127.0.0.1:7000"), std::nullopt);
}

TEST(RunClearActiveProcessLine, TheReadableLineUsesTheReportsCoordinator) {
    std::vector<std::string> lines;
    cli::commands::run::push_refused_run_lines(lines, refused("blocked_active_process"));
    EXPECT_EQ(lines, std::vector<std::string>{"to clear it: brindlemoor process abort --yes --coordinator "
                                              "https://c.example"});
    lines.clear();
    cli::commands::run::push_refused_run_lines(lines, refused("coordinator_rejected"));
    EXPECT_EQ(lines, std::vector<std::string>{});
}
