// The bootstrap plan around a project init report: its command lines must be ones this client
// parses as printed, carrying the coordinator, tenant and project as typed.

#include <gtest/gtest.h>

#include <any>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "cli/command_table.hpp"
#include "cli/commands/admin/admin.hpp"
#include "cli/commands/node/options.hpp"
#include "cli/commands/run/options.hpp"
#include "cli/frontend/parser.hpp"
#include "core/json.hpp"

using namespace brindlemoor;
using J = core::Json;

namespace {

// Builds the bootstrap options with the given scope and the fixed display name Brindlemoor
// Project.
cli::commands::admin::AdminBootstrapArgs bootstrap_args(std::optional<std::string> coordinator, std::string tenant,
                                                        std::string project, std::string user) {
    cli::commands::admin::AdminBootstrapArgs args;
    args.scope.coordinator = std::move(coordinator);
    args.scope.tenant = std::move(tenant);
    args.scope.project = std::move(project);
    args.scope.user = std::move(user);
    args.name = "Brindlemoor Project";
    return args;
}

// Splits on whitespace with operator>>, so quoting is not honoured and an empty trailing value
// vanishes: brindlemoor run --coordinator followed by a space gives three words.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// The line parsed as the program would parse it; a usage error or help text fails the test.
std::optional<cli::frontend::ParsedCommand> parse_step(const std::string& line) {
    // Each plan line must start with the program name, which is removed so the parser sees the
    // arguments as the program itself would.
    std::vector<std::string> args = words(line);
    if (args.empty() || args.front() != "brindlemoor") {
        ADD_FAILURE() << "not a brindlemoor command line: " << line;
        return std::nullopt;
    }
    args.erase(args.begin());
    // Help or a usage error is a non-fatal failure, so the remaining lines are still checked.
    auto outcome = cli::frontend::parse_command_line(cli::command_table(), args);
    if (const auto* exit = std::get_if<cli::frontend::ParseExit>(&outcome)) {
        ADD_FAILURE() << line << " ends with status " << exit->status << ": " << exit->text;
        return std::nullopt;
    }
    return std::get<cli::frontend::ParsedCommand>(std::move(outcome));
}

// The record the parsed leaf's group builds when it is a `Record`, else none.
template <typename Record>
std::optional<Record> record_of(const cli::frontend::ParsedCommand& parsed) {
    // record() is read once into a local std::any; the pointer form of any_cast yields null on a
    // type mismatch instead of throwing.
    const std::any record = parsed.record();
    if (const auto* typed = std::any_cast<Record>(&record)) return *typed;
    return std::nullopt;
}

// The command words of the parsed leaf below the root ("admin revoke-node").
std::string words_of(const cli::frontend::ParsedCommand& parsed) {
    std::string out;
    // chain[0] is the root and is skipped; the remaining node names are joined with single spaces.
    for (std::size_t i = 1; i < parsed.chain.size(); ++i) out += (i > 1 ? " " : "") + parsed.chain[i]->name;
    return out;
}

}  // namespace

// For each scope, every command line in the plan must parse, and the enroll, attach and run lines
// must carry that scope.
TEST(AdminBootstrapPlan, EveryStepIsACommandLineThisClientParsesWithTheTypedScope) {
    struct Case {
        std::string name;
        cli::commands::admin::AdminBootstrapArgs args;
        // The coordinator text expected inside the printed commands; with no coordinator the plan
        // prints <local-coordinator>.
        std::string coordinator_text;
    };
    const std::vector<Case> cases = {
        {"defaults without a coordinator", bootstrap_args(std::nullopt, "tenant", "project", "user"),
         "<local-coordinator>"},
        {"loopback coordinator", bootstrap_args("brindlemoor+tcp://127.0.0.1:7311", "t1", "p1", "u1"),
         "brindlemoor+tcp://127.0.0.1:7311"},
        {"remote coordinator", bootstrap_args("https://coordinator.example.org", "acme", "rocket", "ada"),
         "https://coordinator.example.org"},
    };
    // The expected step names in order; the plan must have exactly these seven.
    const std::vector<std::string> names = {"start_self_hosted_coordinator",
                                            "create_or_link_project",
                                            "create_node_enrollment_grant",
                                            "attach_worker_node",
                                            "run_process",
                                            "inspect_status_logs_artifacts",
                                            "revoke_access"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A minimal init report is passed; only the sequence of steps is examined here.
        const J plan = cli::commands::admin::admin_bootstrap_plan(c.args, J{{"project_config_written", true}});
        const J& steps = plan.at("bootstrap_sequence");
        // ASSERT returns from the whole test, so a wrong step count also skips the remaining
        // cases.
        ASSERT_EQ(steps.size(), names.size());
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const J& step = steps[i];
            EXPECT_EQ(step.at("step"), names[i]);
            EXPECT_EQ(step.at("external_website_required"), false);
            // Only step 1, create_or_link_project, carries a completed member.
            EXPECT_EQ(step.contains("completed"), i == 1) << names[i];
            if (i == 0) continue;  // the coordinator program's own line
            // A step holds either a list under commands or a single command string.
            if (step.contains("commands")) {
                for (const auto& line : step.at("commands")) lines.push_back(line.get<std::string>());
            } else {
                lines.push_back(step.at("command").get<std::string>());
            }
        }
        // Steps 1 to 6 together print 10 command lines.
        EXPECT_EQ(lines.size(), 10u);
        // Every line must parse; the results are unused because parse_step reports its own
        // failures.
        for (const auto& line : lines) parse_step(line);

        // The middle steps name the scope of the plan, not one the parser made up.
        if (auto enroll = parse_step(steps[2].at("command"))) {
            const auto args = record_of<cli::commands::node::NodeEnrollArgs>(*enroll);
            ASSERT_TRUE(args.has_value());
            EXPECT_EQ(args->scope.coordinator, c.coordinator_text);
            EXPECT_EQ(args->scope.tenant, c.args.scope.tenant);
            EXPECT_EQ(args->scope.project, c.args.scope.project);
        }
        if (auto attach = parse_step(steps[3].at("command"))) {
            const auto args = record_of<cli::commands::node::AttachArgs>(*attach);
            ASSERT_TRUE(args.has_value());
            // The attach record holds coordinator, tenant and project directly rather than in a
            // scope.
            EXPECT_EQ(args->coordinator, c.coordinator_text);
            EXPECT_EQ(args->tenant, c.args.scope.tenant);
            EXPECT_EQ(args->project, c.args.scope.project);
        }
        if (auto run = parse_step(steps[4].at("command"))) {
            const auto args = record_of<cli::commands::run::RunArgs>(*run);
            ASSERT_TRUE(args.has_value());
            // The run line carries the same coordinator text.
            EXPECT_EQ(args->coordinator, c.coordinator_text);
        }
        if (auto revoke = parse_step(steps[6].at("command"))) {
            // The last step must be admin revoke-node, which builds a NodeRevokeArgs record.
            EXPECT_EQ(words_of(*revoke), "admin revoke-node");
            EXPECT_TRUE(record_of<cli::commands::node::NodeRevokeArgs>(*revoke).has_value());
        }
    }
}

// The plan's scope comes from the options, and the init report is carried whole next to a copied
// project_config_written.
TEST(AdminBootstrapPlan, TheScopeIsTheOptionsAndTheInitReportIsCarriedWhole) {
    struct Case {
        std::string name;
        J init;
        J written;
    };
    // project_config_written is copied as is whatever its type, and becomes false only when the
    // member is missing.
    const std::vector<Case> cases = {
        {"written", J{{"command", "project init"}, {"project_config_written", true}}, true},
        {"member missing", J{{"command", "project init"}}, false},
        {"member of another type", J{{"project_config_written", "yes"}}, "yes"},
        {"member null", J{{"project_config_written", nullptr}}, nullptr},
    };
    // Project init may have taken another tenant from a stored session; the plan keeps the options.
    const auto args = bootstrap_args(std::nullopt, "t1", "p1", "u1");
    // With no coordinator the plan is self_hosted_local with a null coordinator, whatever the init
    // report holds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const J plan = cli::commands::admin::admin_bootstrap_plan(args, c.init);
        EXPECT_EQ(plan.at("project_config_written"), c.written);
        EXPECT_EQ(plan.at("project_init"), c.init);
        EXPECT_EQ(plan.at("mode"), "self_hosted_local");
        EXPECT_EQ(plan.at("coordinator"), nullptr);
        EXPECT_EQ(plan.at("tenant"), "t1");
        EXPECT_EQ(plan.at("project"), "p1");
        EXPECT_EQ(plan.at("user"), "u1");
    }
    // An empty --coordinator is still a coordinator given: the plan says so and carries it.
    const J plan = cli::commands::admin::admin_bootstrap_plan(bootstrap_args("", "t1", "p1", "u1"), J::object());
    // An empty coordinator switches the mode to public_coordinator_api and is carried as an empty
    // string.
    EXPECT_EQ(plan.at("mode"), "public_coordinator_api");
    EXPECT_EQ(plan.at("coordinator"), "");
    // The run command ends in a space with nothing after it; it is compared as text here, since
    // words() would drop the empty value.
    EXPECT_EQ(plan.at("bootstrap_sequence").at(4).at("command"), "brindlemoor run --coordinator ");
}
