/*
 * Checks how hydrate_process_scope fills a command's coordinator, tenant, project and user from a
 * stored CLI session. Each case builds the given arguments with options and an optional stored
 * session with session, hydrates a copy and compares all four fields, then hydrates once more to
 * show a second pass changes nothing. The cases show the stored tenant, project and user replace
 * the given ones only when the session holds a secret and either no coordinator was given or the
 * given one is the session's coordinator, possibly spelled another way.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cli/state/process_scope.hpp"

using namespace brindlemoor;

namespace {

// A human session always scoped to acme, rocket and ada, so a case can tell stored values apart
// from the placeholders that options sets.
cli::state::StoredCliSession session(std::string coordinator, std::optional<std::string> secret) {
    cli::state::StoredCliSession s;
    s.kind = "human";
    s.coordinator = std::move(coordinator);
    s.tenant = "acme";
    s.project = "rocket";
    s.user = "ada";
    s.session_secret = std::move(secret);
    return s;
}

// Scope arguments as a command would receive them, with placeholder project and user; the tenant
// is a parameter so a case can give "mine" and see whether the session replaced it.
cli::state::CliScopeArgs options(std::optional<std::string> coordinator, std::string tenant = "tenant") {
    cli::state::CliScopeArgs s;
    s.coordinator = std::move(coordinator);
    s.tenant = std::move(tenant);
    s.project = "project";
    s.user = "user";
    return s;
}

TEST(ProcessScope, StoredSessionCompletesTheScope) {
    const std::string remote = "https://coord.example.com";
    struct Case {
        const char* name;
        cli::state::CliScopeArgs scope;
        std::optional<cli::state::StoredCliSession> stored;
        std::optional<std::string> coordinator;
        std::string tenant, project, user;
    };
    const Case cases[] = {
        {"no coordinator, no session", options(std::nullopt), std::nullopt, std::nullopt, "tenant", "project", "user"},
        {"no coordinator, session without secret", options(std::nullopt, "mine"), session(remote, std::nullopt),
         std::nullopt, "mine", "project", "user"},
        {"no coordinator, authenticated session", options(std::nullopt, "mine"), session(remote, "s3"), remote, "acme",
         "rocket", "ada"},
        {"the session's coordinator in another form", options(remote + "/api/v1/control/", "mine"),
         session(remote, "s3"), remote + "/api/v1/control/", "acme", "rocket", "ada"},
        {"another coordinator", options("https://other.example.com", "mine"), session(remote, "s3"),
         "https://other.example.com", "mine", "project", "user"},
        {"the session's coordinator, session without secret", options(remote, "mine"), session(remote, std::nullopt),
         remote, "mine", "project", "user"},
        {"loopback coordinator, no session", options("127.0.0.1:7000"), std::nullopt, "127.0.0.1:7000", "tenant",
         "project", "user"},
        // Text kept exactly as given, surrounding blanks included.
        {"coordinator text kept", options(std::nullopt), session(" " + remote + " ", "s3"), " " + remote + " ", "acme",
         "rocket", "ada"},
    };
    for (const auto& c : cases) {
        cli::state::CliScopeArgs scope = c.scope;
        cli::state::hydrate_process_scope(scope, c.stored);
        // With no coordinator given, the session's coordinator text is taken verbatim; a given
        // coordinator is kept as typed, even when it matches the session's only in another
        // spelling.
        EXPECT_EQ(scope.coordinator, c.coordinator) << c.name;
        EXPECT_EQ(scope.tenant, c.tenant) << c.name;
        EXPECT_EQ(scope.project, c.project) << c.name;
        EXPECT_EQ(scope.user, c.user) << c.name;
        // A second pass changes nothing.
        cli::state::CliScopeArgs again = scope;
        cli::state::hydrate_process_scope(again, c.stored);
        EXPECT_EQ(again.coordinator, scope.coordinator) << c.name;
        EXPECT_EQ(again.tenant, scope.tenant) << c.name;
    }
}

}  // namespace
