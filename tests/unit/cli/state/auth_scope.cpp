// How scope options, the project link and the stored session combine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/state/auth_scope.hpp"
#include "cli/state/config.hpp"
#include "core/error.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
namespace {

// Builds scope options whose tenant, project and user default to the literal default names, which
// effective_project_scope treats as not given; only the coordinator must be passed.
cli::state::CliScopeArgs args(std::optional<std::string> coordinator, std::string tenant = "tenant",
                              std::string project = "project", std::string user = "user", bool json = false) {
    cli::state::CliScopeArgs s;
    s.coordinator = std::move(coordinator);
    s.tenant = std::move(tenant);
    s.project = std::move(project);
    s.user = std::move(user);
    s.json = json;
    return s;
}

// Compares every field, json included, so a case that drops the flag or a coordinator fails.
bool same(const cli::state::CliScopeArgs& a, const cli::state::CliScopeArgs& b) {
    return a.coordinator == b.coordinator && a.tenant == b.tenant && a.project == b.project && a.user == b.user &&
           a.json == b.json;
}

std::string describe(const cli::state::CliScopeArgs& s) {
    return s.coordinator.value_or("<none>") + " " + s.tenant + " " + s.project + " " + s.user + (s.json ? " json" : "");
}

// A human session with a fixed secret, so only the four scope fields vary between cases.
cli::state::StoredCliSession stored(std::string coordinator, std::string tenant, std::string project,
                                    std::string user) {
    cli::state::StoredCliSession s;
    s.kind = "human";
    s.coordinator = std::move(coordinator);
    s.tenant = std::move(tenant);
    s.project = std::move(project);
    s.user = std::move(user);
    s.session_secret = "secret";
    return s;
}

}  // namespace

TEST(ScopeResolution, EffectiveScopeValue) {
    struct Case {
        std::string option;
        std::optional<std::string> linked;
        std::string expected;
    };
    // Only an option byte-equal to the default yields to the link; any other option wins, even an
    // empty one, and with no link the default itself is returned.
    const std::vector<Case> cases = {
        {"acme", "linked", "acme"},
        {"tenant", "linked", "linked"},  // the default, given or not, yields to the link
        {"tenant", std::nullopt, "tenant"},
        {"Tenant", "linked", "Tenant"},  // exact bytes: not the default
        {"", "linked", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli::state::effective_scope_value(c.option, c.linked, "tenant"), c.expected) << c.option;
    }
}

TEST(ScopeResolution, EffectiveProjectScope) {
    const cli::state::ProjectConfig link{"l-tenant", "l-project", "l-user", "localhost:7000"};
    const cli::state::ProjectConfig bare_link{"l-tenant", "l-project", "l-user", std::nullopt};
    struct Case {
        cli::state::CliScopeArgs options;
        std::optional<cli::state::ProjectConfig> link;
        cli::state::CliScopeArgs expected;
    };
    // In the second case the explicit coordinator and tenant survive, project and user still at
    // their defaults take the link's values, and json passes through. With bare_link an unset
    // coordinator stays unset, and an empty coordinator with no link is kept as given.
    const std::vector<Case> cases = {
        {args(std::nullopt), link, args("localhost:7000", "l-tenant", "l-project", "l-user")},
        {args("https://mine.example", "acme", "project", "user", true), link,
         args("https://mine.example", "acme", "l-project", "l-user", true)},
        {args(std::nullopt, "acme"), bare_link, args(std::nullopt, "acme", "l-project", "l-user")},
        {args(std::nullopt), std::nullopt, args(std::nullopt)},
        {args("", "tenant", "p", "u"), std::nullopt, args("", "tenant", "p", "u")},
    };
    for (const auto& c : cases) {
        cli::state::CliScopeArgs result = cli::state::effective_project_scope(c.options, c.link);
        EXPECT_TRUE(same(result, c.expected)) << describe(c.options) << " -> " << describe(result);
    }
}

TEST(ScopeResolution, SessionScopeMismatch) {
    using Fields = std::optional<std::vector<std::string>>;
    struct Case {
        std::string name;
        std::optional<cli::state::StoredCliSession> session;
        std::string coordinator, tenant, project, user;
        Fields expected;
    };
    const std::vector<Case> cases = {
        {"no session", std::nullopt, "localhost:7000", "t", "p", "u", std::nullopt},
        {"all match", stored("localhost:7000", "t", "p", "u"), "localhost:7000", "t", "p", "u", std::nullopt},
        {"project and user", stored("localhost:7000", "t", "p", "u"), "localhost:7000", "t", "other", "someone",
         Fields({"project", "user"})},
        {"bare and prefixed address", stored("localhost:7000", "t", "p", "u"), "brindlemoor+tcp://localhost:7000", "t",
         "p", "u", std::nullopt},
        {"localhost is not 127.0.0.1", stored("localhost:7000", "t", "p", "u"), "127.0.0.1:7000", "x", "p", "u",
         Fields({"coordinator", "tenant"})},
        {"identity against none", stored("http://10.0.0.5:1", "t", "p", "u"), "localhost:7000", "t", "p", "u",
         Fields({"coordinator"})},
        {"two endpoints without identity", stored("http://10.0.0.5:1", "t", "p", "u"), "http://10.0.0.6:1", "t", "p",
         "u", std::nullopt},
        {"everything", stored("https://a.example", "t", "p", "u"), "https://b.example", "T", "P", "U",
         Fields({"coordinator", "tenant", "project", "user"})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli::state::session_scope_mismatch(c.session, c.coordinator, c.tenant, c.project, c.user), c.expected)
            << c.name;
    }
}

TEST(ScopeResolution, MismatchStatusAndNonInteractiveMachineError) {
    // A mismatch status marks the account as neither checked nor known, points to browser login
    // and repeats the given fields in mismatched_fields.
    EXPECT_EQ(cli::state::session_scope_mismatch_status({"tenant"}),
              core::Json::parse(R"({"account_state_known":false,"account_status":"unknown",
                  "authenticated_for_current_project":false,"checked":false,"mismatched_fields":["tenant"],
                  "next_actions":["brindlemoor login --browser"],
                  "reason":"stored CLI session does not match the current project",
                  "sensitive_moderation_details_exposed":false,"signup_failure_details_exposed":false,
                  "suspension_known":false})"));

    // The error object carries exit code 20, but process_exit_code_applied is false, so building
    // it does not set the process exit code.
    core::Json error =
        cli::state::non_interactive_auth_machine_error("browser login needs a person", {"first", "second"});
    EXPECT_EQ(error["category"], "authentication");
    EXPECT_EQ(error["stable_exit_code"], 20);
    EXPECT_EQ(error["message"], "browser login needs a person");
    EXPECT_EQ(error["next_actions"], core::Json::array({"first", "second"}));
    EXPECT_EQ(error["browser_opened"], false);
    EXPECT_EQ(error["process_exit_code_applied"], false);
}
