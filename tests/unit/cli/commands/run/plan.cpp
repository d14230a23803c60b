/*
 * Checks how a run plan becomes JSON. A local override becomes an object holding its address, and
 * the other coordinator choices become a bare word. The hosted endpoint appears only while it is
 * set, and the session becomes its kind's name. A project path that is not valid UTF-8 makes the
 * conversion fail with a path error.
 */
#include <optional>

#include <gtest/gtest.h>

#include "cli/commands/run/plan.hpp"
#include "core/json.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
using cli::commands::run::CoordinatorSelection;
using cli::state::CliSession;
using core::Json;

TEST(RunPlanJson, Forms) {
    cli::commands::run::RunPlan plan{"work/hello", "build", CoordinatorSelection::local_override("127.0.0.1:7000"),
                                     std::nullopt, CliSession::human()};
    EXPECT_EQ(cli::commands::run::run_plan_json(plan), Json::parse(R"({"coordinator":{"LocalOverride":"127.0.0.1:7000"},
        "entry":"build","project":"work/hello","session":"HumanSession"})"));

    plan.coordinator = CoordinatorSelection::hosted();
    plan.hosted_coordinator_endpoint = "https://coordinator.example";
    plan.session = CliSession::anonymous();
    EXPECT_EQ(cli::commands::run::run_plan_json(plan), Json::parse(R"({"coordinator":"Hosted","entry":"build",
        "hosted_coordinator_endpoint":"https://coordinator.example","project":"work/hello","session":"Anonymous"})"));

    plan.coordinator = CoordinatorSelection::local_only();
    // Clearing the endpoint keeps this third form from carrying a hosted member, though only the
    // coordinator value is compared here.
    plan.hosted_coordinator_endpoint.reset();
    EXPECT_EQ(cli::commands::run::run_plan_json(plan)["coordinator"], "LocalOnly");

    plan.project = "bad\xff/hello";
    EXPECT_EQ(testkit::failure_chain([&] { cli::commands::run::run_plan_json(plan); }),
              "path contains invalid UTF-8 characters");
}
