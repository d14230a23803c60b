// The credential a command would present from a directory: environment first, as a run asks,
// then the stored session; the four shapes exactly, and never a secret.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/state/auth_state.hpp"
#include "cli/state/config.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
using core::Json;

namespace {

// RFC 8032, section 7.1, test 1.
const std::string kPrivateKey = "ed25519:nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";
// agent_state fingerprints this whole text, prefix included, with SHA-256. The agent-key-only case
// also expects that fingerprint, so the reported fingerprint comes from the key that
// BRINDLEMOOR_AGENT_PRIVATE_KEY yields, not from BRINDLEMOOR_AGENT_PUBLIC_KEY.
const std::string kPublicKey = "ed25519:11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
// Marker values: each case searches the dumped state for them, so any of them showing up means a
// secret was printed.
const std::string kTokenValue = "tok-value-never-shown";
// Written into both the good and the corrupt session files, so reported states and error chains
// can be checked for it.
const std::string kStoredSecret = "stored-secret-never-shown";

// Every variable the credential lookup reads in these tests; any of them not named in a case is
// removed for that case.
const std::vector<std::string> kVariables = {"BRINDLEMOOR_AGENT_ID", "BRINDLEMOOR_AGENT_PUBLIC_KEY",
                                             "BRINDLEMOOR_AGENT_PRIVATE_KEY", "BRINDLEMOOR_TOKEN",
                                             "BRINDLEMOOR_TOKEN_EXPIRES_AT"};

// Exactly the given credential variables, the others removed, for the value's lifetime.
struct CredentialEnvironment : testkit::ScopedEnvSet {
    // Forwards to testkit::ScopedEnvSet, which restores the environment when the value goes out of
    // scope at the end of each case.
    explicit CredentialEnvironment(const std::map<std::string, std::string>& values)
        : ScopedEnvSet(kVariables, values) {}
};

// The secret and the expiry vary per case; every other member is fixed so that stored_state can
// spell out the exact reported state.
cli::state::StoredCliSession self_hosted_session(std::optional<std::string> secret,
                                                 std::optional<std::string> expires_at) {
    cli::state::StoredCliSession s;
    s.kind = "self_hosted";
    s.coordinator = "https://coord.example";
    s.tenant = "acme";
    s.project = "rocket";
    s.user = "ada";
    s.cli_session_credential_kind = "SelfHostedSessionSecret";
    s.session_secret = std::move(secret);
    // Posture follows whether an expiry is given: "2030-01-01T00:00:00Z" gives "expires_at", and
    // std::nullopt gives "unknown".
    s.token_expiry_posture = expires_at ? "expires_at" : "unknown";
    s.expires_at = std::move(expires_at);
    s.provider_tokens_exposed_to_cli = false;
    s.provider_tokens_sent_to_nodes = true;
    // Not part of any reported state: the shape leaves out the creation time.
    s.created_at_unix_seconds = 1700000000;
    return s;
}

// With no credential at all, source still reads "environment", and posture is "no_session" rather
// than any of the token postures.
const Json kAnonymous{
    {"authenticated", false}, {"kind", "anonymous"}, {"source", "environment"}, {"token_expiry_posture", "no_session"}};

// The shape for BRINDLEMOOR_TOKEN: expires_at is JSON null when no usable expiry was given, and
// the token value itself never appears.
Json token_state(const Json& expires_at, const std::string& posture) {
    return Json{{"authenticated", true},
                {"expires_at", expires_at},
                {"kind", "human"},
                {"provider_tokens_exposed_to_nodes", false},
                {"source", "BRINDLEMOOR_TOKEN"},
                {"token_expiry_posture", posture}};
}

// The agent shape carries no expiry and reports a fingerprint instead of either key; agent is
// "agent" unless BRINDLEMOOR_AGENT_ID sets it.
Json agent_state(const std::string& agent) {
    return Json{{"agent", agent},
                {"authenticated", true},
                {"browser_interaction_required", false},
                {"kind", "agent_public_key"},
                {"public_key_fingerprint", core::Digest::sha256(kPublicKey).text()},
                {"source", "BRINDLEMOOR_AGENT_PRIVATE_KEY"},
                {"token_expiry_posture", "not_applicable_public_key"}};
}

// Mirrors self_hosted_session under the reported names: user becomes principal, and
// provider_tokens_sent_to_nodes becomes provider_tokens_exposed_to_nodes. The secret and the
// creation time are dropped.
Json stored_state(const Json& expires_at, const std::string& posture) {
    return Json{{"authenticated", true},
                {"cli_session_credential_kind", "SelfHostedSessionSecret"},
                {"coordinator", "https://coord.example"},
                {"expires_at", expires_at},
                {"kind", "self_hosted"},
                {"principal", "ada"},
                {"project", "rocket"},
                {"provider_tokens_exposed_to_cli", false},
                {"provider_tokens_exposed_to_nodes", true},
                {"source", "session_file"},
                {"tenant", "acme"},
                {"token_expiry_posture", posture}};
}

// The four states of the session file that a case can start from.
enum class File { None, WithSecret, WithoutSecret, Corrupt };

// Writes the chosen file into dir before the state is asked for; File::None leaves the directory
// untouched.
void lay_session_file(const testkit::fs::path& dir, File file) {
    switch (file) {
        case File::None: return;
        case File::WithSecret:
            cli::state::write_cli_session(dir, self_hosted_session(kStoredSecret, "2030-01-01T00:00:00Z"));
            return;
        case File::WithoutSecret:
            cli::state::write_cli_session(dir, self_hosted_session(std::nullopt, std::nullopt));
            return;
        case File::Corrupt:
            // Truncated JSON that still contains the stored secret, so a failure that echoed the
            // file's content would be caught.
            testkit::write_file(cli::state::cli_session_path(dir), "{\"session_secret\": \"" + kStoredSecret + "\",");
            return;
    }
}

}  // namespace

// Each case pairs an environment with a session file and the exact state expected from them.
TEST(AuthState, ShapeFollowsTheFirstCredentialFound) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        File file;
        Json expected;
    };
    // Order of precedence traced by the cases: agent private key, then token, then session file.
    // An empty token still counts as set, while a non-UTF-8 private key counts as unset. A
    // non-UTF-8 expiry drops both the expiry and the "expires_at" posture, but an empty one keeps
    // them. Cases pairing an environment credential with a corrupt file pass only if the file is
    // never parsed.
    const std::vector<Case> cases = {
        {"nothing anywhere", {}, File::None, kAnonymous},
        {"empty token", {{"BRINDLEMOOR_TOKEN", ""}}, File::None, token_state(nullptr, "unknown_env_token")},
        {"token that is not UTF-8",
         {{"BRINDLEMOOR_TOKEN", "\xff\xfe"}},
         File::None,
         token_state(nullptr, "unknown_env_token")},
        {"token with expiry",
         {{"BRINDLEMOOR_TOKEN", kTokenValue}, {"BRINDLEMOOR_TOKEN_EXPIRES_AT", "2031-05-01T00:00:00Z"}},
         File::None,
         token_state("2031-05-01T00:00:00Z", "expires_at")},
        {"empty expiry",
         {{"BRINDLEMOOR_TOKEN", kTokenValue}, {"BRINDLEMOOR_TOKEN_EXPIRES_AT", ""}},
         File::None,
         token_state("", "expires_at")},
        {"expiry that is not UTF-8",
         {{"BRINDLEMOOR_TOKEN", kTokenValue}, {"BRINDLEMOOR_TOKEN_EXPIRES_AT", "\xff"}},
         File::None,
         token_state(nullptr, "unknown_env_token")},
        {"expiry without token", {{"BRINDLEMOOR_TOKEN_EXPIRES_AT", "2031-05-01T00:00:00Z"}}, File::None, kAnonymous},
        {"token wins over a corrupt file",
         {{"BRINDLEMOOR_TOKEN", kTokenValue}},
         File::Corrupt,
         token_state(nullptr, "unknown_env_token")},
        {"token wins over a stored session",
         {{"BRINDLEMOOR_TOKEN", kTokenValue}},
         File::WithSecret,
         token_state(nullptr, "unknown_env_token")},
        {"agent key wins over the token",
         {{"BRINDLEMOOR_AGENT_PRIVATE_KEY", kPrivateKey}, {"BRINDLEMOOR_TOKEN", kTokenValue}},
         File::Corrupt,
         agent_state("agent")},
        {"agent id and matching public key",
         {{"BRINDLEMOOR_AGENT_PRIVATE_KEY", kPrivateKey},
          {"BRINDLEMOOR_AGENT_PUBLIC_KEY", kPublicKey},
          {"BRINDLEMOOR_AGENT_ID", "ci-bot"}},
         File::None,
         agent_state("ci-bot")},
        {"private key that is not UTF-8 counts as unset",
         {{"BRINDLEMOOR_AGENT_PRIVATE_KEY", "\xff"}},
         File::None,
         kAnonymous},
        {"stored session", {}, File::WithSecret, stored_state("2030-01-01T00:00:00Z", "expires_at")},
        {"stored session without secret is still authenticated",
         {},
         File::WithoutSecret,
         stored_state(nullptr, "unknown")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the directory, so the environment stays set while the state is computed.
        CredentialEnvironment env(c.env);
        // A fresh directory per case keeps one case's session file out of the next.
        testkit::TempDir dir;
        lay_session_file(dir.path(), c.file);
        const Json state = cli::state::auth_state_value(dir.path());
        // On a mismatch, the whole dumped state is printed next to the expectation.
        EXPECT_EQ(state, c.expected) << state.dump();
        // Checked against the full dump, not only against the known members, so a secret under any
        // key fails the case.
        for (const auto& secret : {kTokenValue, kStoredSecret, kPrivateKey}) {
            EXPECT_EQ(state.dump().find(secret), std::string::npos) << "no secret is shown";
        }
        // Even an empty or null secret member must not appear.
        EXPECT_FALSE(state.contains("session_secret"));
    }
}

TEST(AuthState, Failures) {
    // One directory serves every case; its state directory is wiped at the start of each iteration
    // instead.
    testkit::TempDir dir;
    const auto session_path = cli::state::cli_session_path(dir.path());
    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        File file;
        std::string chain_prefix;
    };
    const std::vector<Case> cases = {
        {"private key that does not decode",
         {{"BRINDLEMOOR_AGENT_PRIVATE_KEY", "ed25519:!!"}},
         File::None,
         "BRINDLEMOOR_AGENT_PRIVATE_KEY is not a valid Ed25519 private key: "},
        {"public key of another key",
         {{"BRINDLEMOOR_AGENT_PRIVATE_KEY", kPrivateKey},
          {"BRINDLEMOOR_AGENT_PUBLIC_KEY", "ed25519:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="}},
         File::None,
         "BRINDLEMOOR_AGENT_PUBLIC_KEY does not match BRINDLEMOOR_AGENT_PRIVATE_KEY"},
        // The environment fails first: the damaged file is not even read.
        {"public key alone",
         {{"BRINDLEMOOR_AGENT_PUBLIC_KEY", kPublicKey}},
         File::Corrupt,
         "BRINDLEMOOR_AGENT_PUBLIC_KEY identifies a registered key but cannot authenticate; set "
         "BRINDLEMOOR_AGENT_PRIVATE_KEY to prove key possession"},
        {"corrupt session file", {}, File::Corrupt, "failed to parse " + session_path.string() + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CredentialEnvironment env(c.env);
        // Removes the file a previous case laid, so a Corrupt file cannot leak into the case that
        // follows.
        std::filesystem::remove_all(dir / ".brindlemoor");
        lay_session_file(dir.path(), c.file);
        // failure_chain runs the call and returns its error chain as text; every case here is
        // expected to fail.
        const std::string chain = testkit::failure_chain([&] { cli::state::auth_state_value(dir.path()); });
        // rfind with position 0 matches only at the start, so this is a prefix test: the cause
        // after the prefix may vary.
        EXPECT_EQ(chain.rfind(c.chain_prefix, 0), 0u) << chain;
        // Failures must not quote the damaged file or the key they rejected.
        EXPECT_EQ(chain.find(kStoredSecret), std::string::npos);
        EXPECT_EQ(chain.find(kPrivateKey), std::string::npos);
    }
}
