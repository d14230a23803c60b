// The run credential from the environment and the session file.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/state/credential.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"
#include "stored_session.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
using cli::state::CliSession;
using core::Json;

namespace {

// The key pair shared by every case; the agent cases expect this public key even when
// BRINDLEMOOR_AGENT_PUBLIC_KEY is unset, so session_from_env derives it and its fingerprint from
// the private key alone.
const std::string& private_key = testkit::rfc8032_private_key;
const std::string& public_key = testkit::rfc8032_public_key;

// Every variable a RunEnvironment controls; any of these a case does not list is removed, so
// values already in the test machine's environment cannot reach a case.
const std::vector<std::string> kVariables = {"BRINDLEMOOR_AGENT_ID", "BRINDLEMOOR_AGENT_PUBLIC_KEY",
                                             "BRINDLEMOOR_AGENT_PRIVATE_KEY", "BRINDLEMOOR_TOKEN"};

// Every run credential variable set as given and all others removed, for the test's lifetime.
struct RunEnvironment : testkit::ScopedEnvSet {
    explicit RunEnvironment(const std::map<std::string, std::string>& values) : ScopedEnvSet(kVariables, values) {}
};

// Serialises the whole session, so a plain kind dumps as a quoted word such as "\"Anonymous\"" and
// an agent dumps as an object keyed AgentPublicKey; the table below compares this text directly.
std::string kind_word(const CliSession& session) { return cli::state::cli_session_json(session).dump(); }

}  // namespace

TEST(RunSession, FromEnvironment) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        std::string expected;  // the session's JSON, or the failure chain
    };
    // Expected dump for the fixed key with agent id "agent", which is what the cases get when
    // BRINDLEMOOR_AGENT_ID is unset or not UTF-8, plus the SHA-256 fingerprint text and no browser
    // step.
    const std::string agent_json = [](const std::string& agent) {
        return Json{{"AgentPublicKey",
                     {{"agent", agent},
                      {"public_key", public_key},
                      {"public_key_fingerprint", core::Digest::sha256(public_key).text()},
                      {"browser_interaction_required", false}}}}
            .dump();
    }("agent");
    // Precedence traced by the cases: a usable private key gives an agent session whatever the
    // token; failing that, any token, even empty or not UTF-8, gives a human session; with neither
    // the session is anonymous. A public key must match the private key exactly (one trailing
    // space fails) and cannot stand in for it.
    const std::vector<Case> cases = {
        {"nothing", {}, "\"Anonymous\""},
        {"empty token", {{"BRINDLEMOOR_TOKEN", ""}}, "\"HumanSession\""},
        {"token that is not UTF-8", {{"BRINDLEMOOR_TOKEN", "\xff"}}, "\"HumanSession\""},
        {"agent key wins over token",
         {{"BRINDLEMOOR_TOKEN", "t"}, {"BRINDLEMOOR_AGENT_PRIVATE_KEY", private_key}},
         agent_json},
        {"matching public key",
         {{"BRINDLEMOOR_AGENT_PRIVATE_KEY", private_key}, {"BRINDLEMOOR_AGENT_PUBLIC_KEY", public_key}},
         agent_json},
        {"agent id not UTF-8",
         {{"BRINDLEMOOR_AGENT_ID", "\xfe"}, {"BRINDLEMOOR_AGENT_PRIVATE_KEY", private_key}},
         agent_json},
        {"private key not UTF-8 counts as unset", {{"BRINDLEMOOR_AGENT_PRIVATE_KEY", "\xff"}}, "\"Anonymous\""},
        {"public key with a trailing space",
         {{"BRINDLEMOOR_AGENT_PRIVATE_KEY", private_key}, {"BRINDLEMOOR_AGENT_PUBLIC_KEY", public_key + " "}},
         "BRINDLEMOOR_AGENT_PUBLIC_KEY does not match BRINDLEMOOR_AGENT_PRIVATE_KEY"},
        {"public key alone",
         {{"BRINDLEMOOR_AGENT_PUBLIC_KEY", public_key}, {"BRINDLEMOOR_TOKEN", "t"}},
         "BRINDLEMOOR_AGENT_PUBLIC_KEY identifies a registered key but cannot authenticate; set "
         "BRINDLEMOOR_AGENT_PRIVATE_KEY to prove key possession"},
        {"private key that is no key",
         {{"BRINDLEMOOR_AGENT_PRIVATE_KEY", "ed25519:AAAA"}},
         "BRINDLEMOOR_AGENT_PRIVATE_KEY is not a valid Ed25519 private key: agent private key must be 32 bytes"},
    };
    // Each case's RunEnvironment ends with its loop iteration, so no case sees the variables of
    // the one before.
    for (const auto& c : cases) {
        RunEnvironment env(c.env);
        std::string got;
        const std::string chain = testkit::failure_chain([&] { got = kind_word(cli::state::session_from_env()); });
        // One expected string covers both outcomes: when failure_chain reports "<no error>" the
        // session JSON is compared, otherwise the failure text is.
        EXPECT_EQ(chain == "<no error>" ? got : chain, c.expected) << c.name;
    }
}

TEST(RunSession, AgentKeepsItsIdUnchangedAndItsPrivateKeyOutOfJson) {
    // An empty agent id is kept as empty, not replaced by the "agent" the table gets when the
    // variable is unset.
    RunEnvironment env({{"BRINDLEMOOR_AGENT_ID", ""}, {"BRINDLEMOOR_AGENT_PRIVATE_KEY", private_key}});
    const CliSession session = cli::state::session_from_env();
    ASSERT_TRUE(session.is_agent());
    const auto& key = *session.agent_key;
    EXPECT_EQ(key.agent, "");
    EXPECT_EQ(key.public_key, public_key);
    EXPECT_EQ(key.public_key_fingerprint.text(), core::Digest::sha256(public_key).text());
    EXPECT_EQ(key.private_key, private_key);
    EXPECT_FALSE(key.browser_interaction_required);
    const Json json = cli::state::cli_session_json(session);
    // The JSON holds one key whose object has four fields, agent, public key, fingerprint and
    // browser flag, so the private key held on the session has no field in it.
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json["AgentPublicKey"].size(), 4u);
    EXPECT_EQ(json.dump().find("nWGxne"), std::string::npos);
}

TEST(RunSession, FromSourcesFallsBackToTheSessionFileOnly) {
    testkit::TempDir project;
    RunEnvironment env({});
    EXPECT_TRUE(cli::state::session_from_sources(project.path()).is_anonymous());

    // A session file counts whatever it holds, a secret or none.
    cli::state::write_cli_session(project.path(),
                                  testkit::stored_session_for("https://elsewhere.example", std::nullopt));
    // Presence of the file decides, not its secret: a stored session with no secret still makes
    // the session human.
    EXPECT_TRUE(cli::state::session_from_sources(project.path()).is_human());

    // A damaged session file fails with a "failed to parse " prefix rather than falling back to
    // anonymous.
    testkit::write_file(project / ".brindlemoor/session.json", "{");
    EXPECT_EQ(
        testkit::failure_chain([&] { cli::state::session_from_sources(project.path()); }).rfind("failed to parse ", 0),
        0u);

    // The environment wins, so the damaged file is never read.
    RunEnvironment agent({{"BRINDLEMOOR_AGENT_PRIVATE_KEY", private_key}});
    // The second RunEnvironment is built while the first is still alive and sets only the private
    // key.
    EXPECT_TRUE(cli::state::session_from_sources(project.path()).is_agent());
}
