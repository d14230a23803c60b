// Which endpoint a run settles on and which secret may go there.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/commands/run/endpoint.hpp"
#include "cli/state/config.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"
#include "stored_session.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
using cli::commands::run::CoordinatorSelection;
using cli::commands::run::RunEndpointSource;
using cli::state::CliSession;
using core::Json;

namespace {

// Key pair from testkit; the agent case builds its session from both keys and the public key's
// SHA-256 digest.
const std::string& private_key = testkit::rfc8032_private_key;
const std::string& public_key = testkit::rfc8032_public_key;

}  // namespace

// A locally overridden named endpoint wins and is kept exactly as given, spaces and all. For a
// hosted selection with a human session, a stored session's endpoint is used only when that
// session holds a secret; otherwise the plan's hosted endpoint is used, or
// kHostedCoordinatorEndpoint when the plan has none. An agent session never takes the stored
// endpoint.
TEST(RunEndpoint, Settling) {
    // Both stored sessions point at the same endpoint, so the only difference between them is
    // whether a secret is present.
    const auto with_secret = testkit::stored_session_for("https://stored.example", "s3cr3t");
    const auto without_secret = testkit::stored_session_for("https://stored.example", std::nullopt);
    struct Case {
        std::string name;
        CoordinatorSelection selection;
        std::optional<std::string> hosted;
        CliSession session;
        std::optional<cli::state::StoredCliSession> stored;
        std::string endpoint;
        RunEndpointSource source;
    };
    const std::vector<Case> cases = {
        {"named endpoint", CoordinatorSelection::local_override(" https://named.example "), std::nullopt,
         CliSession::human(), with_secret, " https://named.example ", RunEndpointSource::Named},
        {"stored session with a secret", CoordinatorSelection::hosted(), "https://hosted.example", CliSession::human(),
         with_secret, "https://stored.example", RunEndpointSource::StoredSession},
        {"stored session without a secret", CoordinatorSelection::hosted(), "https://hosted.example",
         CliSession::human(), without_secret, "https://hosted.example", RunEndpointSource::HostedDefault},
        {"agent ignores the stored session", CoordinatorSelection::hosted(), "https://hosted.example",
         CliSession::agent({"a", public_key, core::Digest::sha256(public_key), private_key, false}), with_secret,
         "https://hosted.example", RunEndpointSource::HostedDefault},
        {"no hosted endpoint in the plan", CoordinatorSelection::hosted(), std::nullopt, CliSession::human(),
         std::nullopt, std::string(cli::state::kHostedCoordinatorEndpoint), RunEndpointSource::HostedDefault},
    };
    for (const auto& c : cases) {
        cli::commands::run::RunPlan plan{"p", "build", c.selection, c.hosted, c.session};
        const auto settled = cli::commands::run::settle_run_endpoint(plan, c.stored);
        EXPECT_EQ(settled.endpoint, c.endpoint) << c.name;
        EXPECT_EQ(settled.source, c.source) << c.name;
    }
    // A local-only plan has no remote endpoint to settle on, so settle_run_endpoint throws, and
    // failure_chain returns the thrown message.
    cli::commands::run::RunPlan local{"p", "build", CoordinatorSelection::local_only(), std::nullopt,
                                      CliSession::human()};
    EXPECT_EQ(testkit::failure_chain([&] { cli::commands::run::settle_run_endpoint(local, with_secret); }),
              "local-only run should execute through local services");
}

// BRINDLEMOOR_TOKEN is used only for a named endpoint or the hosted default, and it is passed on
// untrimmed. A blank token falls back to the stored session's secret, and a token that is not
// valid UTF-8 counts as absent. A stored session's coordinator gets only its own stored secret,
// and locally started services get nothing.
TEST(RunEndpoint, TheEnvironmentTokenGoesOnlyWhereTheUserPointed) {
    const auto stored = testkit::stored_session_for("https://stored.example", "stored-secret");
    const CliSession human = CliSession::human();
    struct Case {
        std::string name;
        std::optional<std::string> token;
        RunEndpointSource source;
        // The stored session offered as a fallback; nullptr means there is none to fall back to.
        const cli::state::StoredCliSession* matching;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"named endpoint takes the token", "env-token", RunEndpointSource::Named, &stored, "env-token"},
        {"hosted default takes the token", " env-token ", RunEndpointSource::HostedDefault, nullptr, " env-token "},
        {"blank token falls back to the stored secret", " \t", RunEndpointSource::Named, &stored, "stored-secret"},
        {"token that is not UTF-8 is no secret", "\xff", RunEndpointSource::Named, nullptr, std::nullopt},
        {"a stored session's coordinator gets its own secret only", "env-token", RunEndpointSource::StoredSession,
         &stored, "stored-secret"},
        {"local services never get the token", "env-token", RunEndpointSource::StartedLocally, nullptr, std::nullopt},
        {"nothing at all", std::nullopt, RunEndpointSource::Named, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        // Sets the variable for this iteration only, or unsets it for nullopt, so one case's token
        // cannot carry over into the next.
        testkit::ScopedEnv token("BRINDLEMOOR_TOKEN", c.token);
        EXPECT_EQ(cli::commands::run::run_session_secret(human, c.source, c.matching), c.expected) << c.name;
    }
    testkit::ScopedEnv token("BRINDLEMOOR_TOKEN", "env-token");
    // An anonymous session gets no secret, even for a named endpoint with both a token and a
    // stored secret available.
    EXPECT_EQ(cli::commands::run::run_session_secret(CliSession::anonymous(), RunEndpointSource::Named, &stored),
              std::nullopt);
}
