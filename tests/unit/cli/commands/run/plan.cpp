// The run credential from the environment and the session file, the plan's JSON forms, and
// which endpoint a run settles on and which secret may go there.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/state/config.hpp"
#include "cli/commands/run/endpoint.hpp"
#include "cli/commands/run/plan.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"
#include "stored_session.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
using cli::CliSession;
using cli::CoordinatorSelection;
using cli::RunEndpointSource;
using core::Json;

namespace {

const std::string& private_key = testkit::rfc8032_private_key;
const std::string& public_key = testkit::rfc8032_public_key;

const std::vector<std::string> kVariables = {"BRINDLEMOOR_AGENT_ID", "BRINDLEMOOR_AGENT_PUBLIC_KEY",
                                              "BRINDLEMOOR_AGENT_PRIVATE_KEY", "BRINDLEMOOR_TOKEN"};

// Every run credential variable set as given and all others removed, for the test's lifetime.
struct RunEnvironment : testkit::ScopedEnvSet {
    explicit RunEnvironment(const std::map<std::string, std::string>& values) : ScopedEnvSet(kVariables, values) {}
};

std::string kind_word(const CliSession& session) { return cli::cli_session_json(session).dump(); }

}  // namespace

TEST(RunSession, FromEnvironment) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        std::string expected;  // the session's JSON, or the failure chain
    };
    const std::string agent_json = [](const std::string& agent) {
        return Json{{"AgentPublicKey",
                     {{"agent", agent},
                      {"public_key", public_key},
                      {"public_key_fingerprint", core::Digest::sha256(public_key).text()},
                      {"browser_interaction_required", false}}}}
            .dump();
    }("agent");
    const std::vector<Case> cases = {
        {"nothing", {}, "\"Anonymous\""},
        {"empty token", {{"BRINDLEMOOR_TOKEN", ""}}, "\"HumanSession\""},
        {"token that is not UTF-8", {{"BRINDLEMOOR_TOKEN", "\xff"}}, "\"HumanSession\""},
        {"agent key wins over token", {{"BRINDLEMOOR_TOKEN", "t"}, {"BRINDLEMOOR_AGENT_PRIVATE_KEY", private_key}},
         agent_json},
        {"matching public key", {{"BRINDLEMOOR_AGENT_PRIVATE_KEY", private_key}, {"BRINDLEMOOR_AGENT_PUBLIC_KEY", public_key}},
         agent_json},
        {"agent id not UTF-8", {{"BRINDLEMOOR_AGENT_ID", "\xfe"}, {"BRINDLEMOOR_AGENT_PRIVATE_KEY", private_key}},
         agent_json},
        {"private key not UTF-8 counts as unset", {{"BRINDLEMOOR_AGENT_PRIVATE_KEY", "\xff"}}, "\"Anonymous\""},
        {"public key with a trailing space",
         {{"BRINDLEMOOR_AGENT_PRIVATE_KEY", private_key}, {"BRINDLEMOOR_AGENT_PUBLIC_KEY", public_key + " "}},
         "BRINDLEMOOR_AGENT_PUBLIC_KEY does not match BRINDLEMOOR_AGENT_PRIVATE_KEY"},
        {"public key alone", {{"BRINDLEMOOR_AGENT_PUBLIC_KEY", public_key}, {"BRINDLEMOOR_TOKEN", "t"}},
         "BRINDLEMOOR_AGENT_PUBLIC_KEY identifies a registered key but cannot authenticate; set "
         "BRINDLEMOOR_AGENT_PRIVATE_KEY to prove key possession"},
        {"private key that is no key", {{"BRINDLEMOOR_AGENT_PRIVATE_KEY", "ed25519:AAAA"}},
         "BRINDLEMOOR_AGENT_PRIVATE_KEY is not a valid Ed25519 private key: agent private key must be 32 bytes"},
    };
    for (const auto& c : cases) {
        RunEnvironment env(c.env);
        std::string got;
        const std::string chain = testkit::failure_chain([&] { got = kind_word(cli::session_from_env()); });
        EXPECT_EQ(chain == "<no error>" ? got : chain, c.expected) << c.name;
    }
}

TEST(RunSession, AgentKeepsItsIdUnchangedAndItsPrivateKeyOutOfJson) {
    RunEnvironment env({{"BRINDLEMOOR_AGENT_ID", ""}, {"BRINDLEMOOR_AGENT_PRIVATE_KEY", private_key}});
    const CliSession session = cli::session_from_env();
    ASSERT_TRUE(session.is_agent());
    const auto& key = *session.agent_key;
    EXPECT_EQ(key.agent, "");
    EXPECT_EQ(key.public_key, public_key);
    EXPECT_EQ(key.public_key_fingerprint.text(), core::Digest::sha256(public_key).text());
    EXPECT_EQ(key.private_key, private_key);
    EXPECT_FALSE(key.browser_interaction_required);
    const Json json = cli::cli_session_json(session);
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json["AgentPublicKey"].size(), 4u);
    EXPECT_EQ(json.dump().find("nWGxne"), std::string::npos);
}

TEST(RunSession, FromSourcesFallsBackToTheSessionFileOnly) {
    testkit::TempDir project;
    RunEnvironment env({});
    EXPECT_TRUE(cli::session_from_sources(project.path()).is_anonymous());

    // A session file counts whatever it holds, a secret or none.
    cli::write_cli_session(project.path(), testkit::stored_session_for("https://elsewhere.example", std::nullopt));
    EXPECT_TRUE(cli::session_from_sources(project.path()).is_human());

    testkit::write_file(project / ".brindlemoor/session.json", "{");
    EXPECT_EQ(testkit::failure_chain([&] { cli::session_from_sources(project.path()); }).rfind("failed to parse ", 0), 0u);

    // The environment wins, so the damaged file is never read.
    RunEnvironment agent({{"BRINDLEMOOR_AGENT_PRIVATE_KEY", private_key}});
    EXPECT_TRUE(cli::session_from_sources(project.path()).is_agent());
}

TEST(RunPlanJson, Forms) {
    cli::RunPlan plan{"work/hello", "build", CoordinatorSelection::local_override("127.0.0.1:7000"), std::nullopt,
                      CliSession::human()};
    EXPECT_EQ(cli::run_plan_json(plan), Json::parse(R"({"coordinator":{"LocalOverride":"127.0.0.1:7000"},
        "entry":"build","project":"work/hello","session":"HumanSession"})"));

    plan.coordinator = CoordinatorSelection::hosted();
    plan.hosted_coordinator_endpoint = "https://coordinator.example";
    plan.session = CliSession::anonymous();
    EXPECT_EQ(cli::run_plan_json(plan), Json::parse(R"({"coordinator":"Hosted","entry":"build",
        "hosted_coordinator_endpoint":"https://coordinator.example","project":"work/hello","session":"Anonymous"})"));

    plan.coordinator = CoordinatorSelection::local_only();
    plan.hosted_coordinator_endpoint.reset();
    EXPECT_EQ(cli::run_plan_json(plan)["coordinator"], "LocalOnly");

    plan.project = "bad\xff/hello";
    EXPECT_EQ(testkit::failure_chain([&] { cli::run_plan_json(plan); }), "path contains invalid UTF-8 characters");
}

TEST(RunEndpoint, Settling) {
    const auto with_secret = testkit::stored_session_for("https://stored.example", "s3cr3t");
    const auto without_secret = testkit::stored_session_for("https://stored.example", std::nullopt);
    struct Case {
        std::string name;
        CoordinatorSelection selection;
        std::optional<std::string> hosted;
        CliSession session;
        std::optional<cli::StoredCliSession> stored;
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
         std::nullopt, cli::default_hosted_coordinator_endpoint(), RunEndpointSource::HostedDefault},
    };
    for (const auto& c : cases) {
        cli::RunPlan plan{"p", "build", c.selection, c.hosted, c.session};
        const auto settled = cli::settle_run_endpoint(plan, c.stored);
        EXPECT_EQ(settled.endpoint, c.endpoint) << c.name;
        EXPECT_EQ(settled.source, c.source) << c.name;
    }
    cli::RunPlan local{"p", "build", CoordinatorSelection::local_only(), std::nullopt, CliSession::human()};
    EXPECT_EQ(testkit::failure_chain([&] { cli::settle_run_endpoint(local, with_secret); }),
              "local-only run should execute through local services");
}

TEST(RunEndpoint, TheEnvironmentTokenGoesOnlyWhereTheUserPointed) {
    const auto stored = testkit::stored_session_for("https://stored.example", "stored-secret");
    const CliSession human = CliSession::human();
    struct Case {
        std::string name;
        std::optional<std::string> token;
        RunEndpointSource source;
        const cli::StoredCliSession* matching;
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
        testkit::ScopedEnv token("BRINDLEMOOR_TOKEN", c.token);
        EXPECT_EQ(cli::run_session_secret(human, c.source, c.matching), c.expected) << c.name;
    }
    testkit::ScopedEnv token("BRINDLEMOOR_TOKEN", "env-token");
    EXPECT_EQ(cli::run_session_secret(CliSession::anonymous(), RunEndpointSource::Named, &stored), std::nullopt);
}
