// Agent keys from the outside: the offline plans, the coordinator and scope rule shared by
// add, list and revoke, the two request forms, record defaults, refusals without --yes and
// coordinator errors.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "scripted_coordinator.hpp"
#include "stored_files.hpp"
#include "testkit.hpp"

using Json = nlohmann::json;
using scripted::Action;
using scripted::ScriptedCoordinator;

namespace {

// The key text goes out exactly as typed: the add tests compare the sent `public_key` to it
// verbatim, and kKeyFingerprint is computed from it, so changing this string means recomputing
// that fingerprint too.
const std::string kKey = "ed25519:AAAAC3NzaC1lZDI1NTE5AAAAIG9wZW4=";

// The SHA-256 of the key text, as `sha256sum` gives it.
const std::string kKeyFingerprint = "sha256:7a835a9523a190da4de05ef1ebdb297dc75d96dbda9616a11bcbe7839d668aa4";

// A working directory, optionally holding a stored session.
struct Workspace {
    // Each Workspace owns its own temporary directory, so a session file written for one case is
    // never seen by another. Runs in the same Workspace share only the files kept in this
    // directory.
    testkit::TempDir dir;
    // The session file is written only when a session is given. With no session the directory
    // stays bare, and the CLI then sees no stored session at all.
    explicit Workspace(const std::optional<e2e::StoredSession>& session = std::nullopt) {
        if (session) testkit::write_file(dir / ".brindlemoor/session.json", session->text());
    }
    // Each call starts a new CLI process with `dir` as its working directory and the given `env`
    // passed through CliOptions. Nothing carries over between calls except the files in `dir`.
    testkit::CliResult run(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env = {}) const {
        testkit::CliOptions options;
        options.cwd = dir.path();
        options.env = env;
        return testkit::run_cli(args, options);
    }
};

// Json::parse throws on text that is not JSON, so this is called only on runs that print a JSON
// report. That includes the exit-23 confirmation report, but not the failing add in
// AgentEnrollReadsNoStoredState.
Json parsed(const testkit::CliResult& result) { return Json::parse(result.out); }

// `.at` throws when the recorded frame has no `payload` member, which turns a malformed request
// into a test failure instead of a silent null.
Json payload_of(const scripted::Frame& frame) { return frame.json().at("payload"); }

// These are the scope actions the report shows when the coordinator's reply gives no usable
// `scopes` in its record.
Json default_actions() { return Json::array({"project:read", "project:run"}); }

}  // namespace

// Both a bare directory and a session with no secret must plan offline. Each command exits 0 with
// a status naming the missing coordinator rather than failing.
TEST(KeyCommands, WithoutACoordinatorNothingIsSent) {
    // The session names a coordinator but holds no secret, so it counts as no session.
    ScriptedCoordinator coordinator;
    // A null secret makes the stored session name this coordinator without being able to
    // authenticate. The zero-frame check at the end proves the named coordinator was never
    // contacted.
    Workspace unauthenticated(e2e::session_at(coordinator.tcp_endpoint(), std::nullopt));
    Workspace empty;
    // Iterating over pointers lets both workspaces go through the same checks without copying
    // them.
    for (const Workspace* workspace : {&empty, &unauthenticated}) {
        auto add = workspace->run({"key", "add", "--public-key", kKey, "--json"});
        EXPECT_EQ(add.exit_code, 0) << add.err;
        EXPECT_EQ(parsed(add), (Json{{"command", "key add"},
                                     {"status", "planned_without_coordinator"},
                                     {"agent", "agent"},
                                     {"public_key_fingerprint", kKeyFingerprint},
                                     {"browser_interaction_required_each_run", false}}));

        auto list = workspace->run({"key", "list", "--json"});
        EXPECT_EQ(list.exit_code, 0) << list.err;
        EXPECT_EQ(parsed(list),
                  (Json{{"command", "key list"}, {"status", "requires_coordinator"}, {"records", Json::array()}}));

        // With `--yes` present, even an offline revoke reports `requires_confirmation` as false
        // and exits 0 instead of 23.
        auto revoke = workspace->run({"key", "revoke", "--agent", "ci-bot", "--yes", "--json"});
        EXPECT_EQ(revoke.exit_code, 0) << revoke.err;
        EXPECT_EQ(parsed(revoke), (Json{{"command", "key revoke"},
                                        {"status", "requires_coordinator"},
                                        {"requires_confirmation", false},
                                        {"agent", "ci-bot"}}));
    }
    // Any text is fingerprinted as typed, the empty one too.
    auto blank = empty.run({"key", "add", "--public-key=", "--agent", "a b", "--json"});
    // `--public-key=` gives an empty value rather than a missing option, and it is still
    // fingerprinted. The agent name with a space passes through unchanged.
    EXPECT_EQ(parsed(blank).at("public_key_fingerprint"),
              "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(parsed(blank).at("agent"), "a b");
    // No frame arrived, even though the unauthenticated session names this coordinator's endpoint.
    EXPECT_EQ(coordinator.frames().size(), 0u);
}

// A session with a secret is stored, yet the confirmation report's target reflects only what was
// typed on the command line.
TEST(KeyCommands, RevokeWithoutYesShowsTheTypedTargetAndSendsNothing) {
    ScriptedCoordinator coordinator;
    Workspace workspace(e2e::session_at(coordinator.tcp_endpoint(), "s3cret-value"));
    struct Case {
        std::vector<std::string> args;
        Json target;
        std::string rerun;
    };
    // With nothing typed, `coordinator` is null and tenant, project, user and agent show
    // placeholder defaults. The second case shows that a typed coordinator, tenant and agent
    // replace them, and that project and user keep their defaults.
    const std::vector<Case> cases = {
        {{"key", "revoke", "--json"},
         {{"coordinator", nullptr}, {"tenant", "tenant"}, {"project", "project"}, {"user", "user"}, {"agent", "agent"}},
         "brindlemoor key revoke --agent agent --yes"},
        {{"key", "revoke", "--json", "--coordinator", coordinator.http_endpoint(), "--tenant", "t1", "--agent",
          "bot 7"},
         {{"coordinator", coordinator.http_endpoint()},
          {"tenant", "t1"},
          {"project", "project"},
          {"user", "user"},
          {"agent", "bot 7"}},
         "brindlemoor key revoke --agent bot 7 --yes"},
    };
    for (const auto& c : cases) {
        auto result = workspace.run(c.args);
        // Exit 23 marks a refusal for lack of `--yes`. The report's machine error records that
        // this exit code was actually applied to the process.
        EXPECT_EQ(result.exit_code, 23) << result.err;
        const Json report = parsed(result);
        EXPECT_EQ(report.at("status"), "confirmation_required");
        EXPECT_EQ(report.at("operation"), "revoke_agent_public_key");
        EXPECT_EQ(report.at("target"), c.target);
        EXPECT_EQ(report.at("next_actions").at(0), c.rerun);
        EXPECT_EQ(report.at("machine_error").at("message"), "key revoke requires --yes before revoke_agent_public_key");
        EXPECT_EQ(report.at("machine_error").at("process_exit_code_applied"), true);
    }
    // Neither refused revoke sent anything, although the session could have authenticated them.
    EXPECT_EQ(coordinator.frames().size(), 0u);
}

// A single coordinator answers all six add runs, and each run consumes the next scripted reply.
TEST(KeyCommands, AddSendsTheTrustedFormAndFillsTheReportFromTheRecord) {
    ScriptedCoordinator coordinator;
    struct Case {
        std::string name;
        Json reply;
        Json fingerprint;
        Json actions;
        Json privilege;
        Json browser;
    };
    const std::string& local = kKeyFingerprint;
    using J = Json;
    // Each record member overrides its local value independently. A member present as null stays
    // null (scopes null gives null actions), and a value of the wrong type is copied as is. A
    // record that is text or null, or a reply that is a list, leaves every local default in place.
    const std::vector<Case> cases = {
        {"no record", J{{"type", "agent_public_key_registered"}}, local, default_actions(), false, false},
        {"full record",
         J{{"type", "agent_public_key_registered"},
           {"record",
            {{"public_key_fingerprint", "sha256:from-coordinator"},
             {"scopes", J::array({"project:read"})},
             {"human_account_creation_privilege", true},
             {"browser_interaction_required_each_run", true}}}},
         "sha256:from-coordinator", J::array({"project:read"}), true, true},
        {"members fall back one by one, null stays null",
         J{{"record", {{"scopes", nullptr}, {"browser_interaction_required_each_run", "sometimes"}}}}, local, nullptr,
         false, "sometimes"},
        {"record is text", J{{"type", "ok"}, {"record", "registered"}}, local, default_actions(), false, false},
        {"record is null", J{{"type", "ok"}, {"record", nullptr}}, local, default_actions(), false, false},
        {"reply is a list", J::array({1, 2}), local, default_actions(), false, false},
    };
    // Replies are scripted in case order, so the reply for case i answers the i-th add. Reordering
    // the cases or skipping a run would shift every later expectation.
    std::vector<Action> replies;
    for (const auto& c : cases) replies.push_back(Action::reply(c.reply));
    coordinator.script("register_agent_public_key", replies);

    Workspace workspace;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        // There is no stored session and the endpoint is a loopback TCP one, so the request goes
        // in the trusted form: tenant t1 as typed, with project and user from the defaults.
        auto result = workspace.run({"key", "add", "--coordinator", coordinator.tcp_endpoint(), "--public-key", kKey,
                                     "--agent", "ci-bot", "--tenant", "t1", "--json"});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(parsed(result),
                  (Json{{"command", "key add"},
                        {"coordinator", coordinator.tcp_endpoint()},
                        {"tenant", "t1"},
                        {"project", "project"},
                        {"user", "user"},
                        {"agent", "ci-bot"},
                        {"public_key_fingerprint", c.fingerprint},
                        {"credential_scope",
                         {{"tenant", "t1"},
                          {"project", "project"},
                          {"actions", c.actions},
                          {"human_account_creation_privilege", c.privilege}}},
                        {"browser_interaction_required_each_run", c.browser},
                        {"attribution",
                         {{"registered_by_user", "user"}, {"agent", "ci-bot"}, {"credential_kind", "public_key"}}},
                        {"response", c.reply},
                        {"coordinator_session_requests", 1}}));
        // ASSERT here stops the case before `frames()[i]` could index past the recorded frames.
        ASSERT_EQ(coordinator.frames().size(), i + 1);
        // The key travels as typed; the acting user goes under `user`.
        EXPECT_EQ(payload_of(coordinator.frames()[i]), (Json{{"type", "register_agent_public_key"},
                                                             {"tenant", "t1"},
                                                             {"project", "project"},
                                                             {"user", "user"},
                                                             {"agent", "ci-bot"},
                                                             {"public_key", kKey}}));
    }
}

TEST(KeyCommands, AStoredSessionGivesTheScopeAndTheWrapperWhereItBelongs) {
    ScriptedCoordinator own;
    ScriptedCoordinator other;
    // Both coordinators are scripted the same way, so a request sent to the wrong one would still
    // succeed. Only the per-coordinator frame counts can show where each request went.
    for (ScriptedCoordinator* c : {&own, &other}) {
        c->script("list_agent_public_keys",
                  Action::reply({{"type", "agent_public_keys"}, {"records", Json::array({{{"agent", "ci-bot"}}})}}));
        c->script("revoke_agent_public_key", Action::reply({{"type", "agent_public_key_revoked"}}));
    }
    Workspace workspace(e2e::session_at(own.http_endpoint(), "s3cret-value"));

    // No --coordinator: the session's coordinator, the authenticated wrapper, the session's scope.
    auto list = workspace.run({"key", "list", "--tenant", "t1", "--json"});
    ASSERT_EQ(list.exit_code, 0) << list.err;
    // The tenant, project and user come from the stored session (acme, rocket, ada), overriding
    // the typed `--tenant t1`.
    EXPECT_EQ(parsed(list),
              (Json{{"command", "key list"},
                    {"coordinator", own.http_endpoint()},
                    {"tenant", "acme"},
                    {"project", "rocket"},
                    {"user", "ada"},
                    {"records", Json::array({{{"agent", "ci-bot"}}})},
                    {"credential_scope",
                     {{"tenant", "acme"},
                      {"project", "rocket"},
                      {"listed_for_user", "ada"},
                      {"human_account_creation_privilege", false}}},
                    {"response", {{"type", "agent_public_keys"}, {"records", Json::array({{{"agent", "ci-bot"}}})}}},
                    {"coordinator_session_requests", 1}}));
    ASSERT_EQ(own.frames().size(), 1u);
    // Through the session, the secret sits in the outer wrapper, and the inner request carries
    // only its type: the scope is not repeated inside it.
    EXPECT_EQ(payload_of(own.frames()[0]), (Json{{"type", "authenticated"},
                                                 {"session_secret", "s3cret-value"},
                                                 {"request", {{"type", "list_agent_public_keys"}}}}));

    // Another loopback coordinator: the trusted form, still with the session's scope, not the options'.
    auto revoke = workspace.run({"key", "revoke", "--coordinator", other.tcp_endpoint(), "--tenant", "t1", "--agent",
                                 "ci-bot", "--yes", "--json"});
    ASSERT_EQ(revoke.exit_code, 0) << revoke.err;
    ASSERT_EQ(other.frames().size(), 1u);
    // The trusted form to the other coordinator carries no secret, but its scope fields still come
    // from the session rather than from `--tenant`.
    EXPECT_EQ(payload_of(other.frames()[0]), (Json{{"type", "revoke_agent_public_key"},
                                                   {"tenant", "acme"},
                                                   {"project", "rocket"},
                                                   {"user", "ada"},
                                                   {"agent", "ci-bot"}}));
    EXPECT_EQ(
        parsed(revoke),
        (Json{{"command", "key revoke"},
              {"coordinator", other.tcp_endpoint()},
              {"tenant", "acme"},
              {"project", "rocket"},
              {"user", "ada"},
              {"requires_confirmation", false},
              {"agent", "ci-bot"},
              {"revoked", true},
              {"credential_scope",
               {{"tenant", "acme"},
                {"project", "rocket"},
                {"revoked_for_user", "ada"},
                {"human_account_creation_privilege", false}}},
              {"attribution", {{"revoked_by_user", "ada"}, {"agent", "ci-bot"}, {"credential_kind", "public_key"}}},
              {"response", {{"type", "agent_public_key_revoked"}}},
              {"coordinator_session_requests", 1}}));
    // The session's own coordinator still has just its single list frame, so the revoke went only
    // to `other`.
    EXPECT_EQ(own.frames().size(), 1u);
}

TEST(KeyCommands, ListAndRevokeCopyWhatTheReplySays) {
    ScriptedCoordinator coordinator;
    struct ListCase {
        Json reply;
        Json records;
    };
    // When `records` is missing, or the reply is just text, the report gets an empty array. An
    // explicit null stays null, and an object is copied as is, even though it is not a list.
    const std::vector<ListCase> lists = {
        {{{"type", "agent_public_keys"}}, Json::array()},
        {{{"type", "agent_public_keys"}, {"records", nullptr}}, nullptr},
        {{{"records", {{"ci-bot", "ed25519:x"}}}}, {{"ci-bot", "ed25519:x"}}},
        {"just text", Json::array()},
    };
    struct RevokeCase {
        Json reply;
        Json revoked;
    };
    // When the record is missing, or is a list rather than an object, `revoked` becomes true. An
    // explicit false or null inside the record is copied unchanged.
    const std::vector<RevokeCase> revokes = {
        {{{"type", "agent_public_key_revoked"}}, true},
        {{{"type", "agent_public_key_revoked"}, {"record", {{"revoked", false}}}}, false},
        {{{"record", {{"revoked", nullptr}}}}, nullptr},
        {{{"type", "x"}, {"record", {true}}}, true},
    };
    std::vector<Action> list_replies, revoke_replies;
    for (const auto& c : lists) list_replies.push_back(Action::reply(c.reply));
    for (const auto& c : revokes) revoke_replies.push_back(Action::reply(c.reply));
    coordinator.script("list_agent_public_keys", list_replies);
    coordinator.script("revoke_agent_public_key", revoke_replies);

    Workspace workspace;
    for (const auto& c : lists) {
        auto result = workspace.run({"key", "list", "--coordinator", coordinator.tcp_endpoint(), "--json"});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(parsed(result).at("records"), c.records) << c.reply;
        EXPECT_EQ(parsed(result).at("response"), c.reply);
    }
    for (const auto& c : revokes) {
        auto result = workspace.run({"key", "revoke", "--coordinator", coordinator.tcp_endpoint(), "--yes", "--json"});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(parsed(result).at("revoked"), c.revoked) << c.reply;
    }
    // The first list request shows the trusted form with the placeholder scope, because this
    // workspace has no session and no scope options.
    EXPECT_EQ(
        payload_of(coordinator.frames()[0]),
        (Json{{"type", "list_agent_public_keys"}, {"tenant", "tenant"}, {"project", "project"}, {"user", "user"}}));
}

TEST(KeyCommands, FailuresEndTheCommandWithoutAReport) {
    ScriptedCoordinator coordinator;
    coordinator.script("register_agent_public_key", Action::error("not authorized to manage agent keys"));
    Workspace workspace;

    // An error reply is classified from its message.
    auto refused =
        workspace.run({"key", "add", "--coordinator", coordinator.tcp_endpoint(), "--public-key", kKey, "--json"});
    // The authorization class and exit code 21 are derived from the reply's message. The printed
    // error embeds the whole error frame as compact JSON, with `message` ahead of `type`.
    EXPECT_EQ(refused.exit_code, 21);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "Error (authorization, exit 21): coordinator error (authorization, exit 21): "
              "{\"message\":\"not authorized to manage agent keys\",\"type\":\"error\"}\n");

    // A remote coordinator without a matching session is refused before anything is sent.
    const std::string remote = "https://192.0.2.10:8443";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"key", "list", "--coordinator", remote},
          std::vector<std::string>{"key", "revoke", "--coordinator", remote, "--yes"},
          std::vector<std::string>{"key", "add", "--coordinator", remote, "--public-key", kKey}}) {
        auto result = workspace.run(args);
        // All three commands fail the same way with exit 1, whether they would list, revoke or
        // add.
        EXPECT_EQ(result.exit_code, 1) << args[1];
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Error (unknown, exit 1): no authenticated CLI session matches coordinator " + remote +
                                  "; run `brindlemoor login --browser` from the current project\n");
    }
    // The single frame is the first refused add; none of the remote attempts reached the local
    // coordinator.
    EXPECT_EQ(coordinator.frames().size(), 1u);
}

TEST(KeyCommands, AgentEnrollReadsNoStoredState) {
    Workspace workspace;
    // The session file is cut off in the middle of its JSON, so any command that parses it must
    // fail.
    testkit::write_file(workspace.dir / ".brindlemoor/session.json", "{\"session_secret\": ");
    auto enroll = workspace.run({"agent", "enroll", "--public-key", kKey, "--json"});
    EXPECT_EQ(enroll.exit_code, 0) << enroll.err;
    // The enroll report holds just these two members, which are computed from the key alone.
    EXPECT_EQ(parsed(enroll),
              (Json{{"browser_interaction_required_each_run", false}, {"public_key_fingerprint", kKeyFingerprint}}));
    // The key group reads the same damaged file and stops, even where it would plan offline.
    auto add = workspace.run({"key", "add", "--public-key", kKey});
    // Unlike enroll, the key group parses the damaged file and exits 1 without printing a report
    // on stdout.
    EXPECT_EQ(add.exit_code, 1);
    EXPECT_EQ(add.out, "");
}

TEST(KeyCommands, NeitherTheSessionSecretNorAnAgentPrivateKeyReachesTheOutput) {
    const std::string secret = "s3cret-session-value";
    const std::string private_key = "ed25519:cHJpdmF0ZS1rZXktbWF0ZXJpYWwtbm90LWZvci1vdXRwdXQ=";
    // The environment supplies the agent identity and both keys. The private key must never appear
    // in any output, whether the run succeeds or fails.
    const std::map<std::string, std::string> env = {{"BRINDLEMOOR_AGENT_ID", "ci-bot"},
                                                    {"BRINDLEMOOR_AGENT_PUBLIC_KEY", kKey},
                                                    {"BRINDLEMOOR_AGENT_PRIVATE_KEY", private_key}};
    ScriptedCoordinator coordinator;
    // Three register replies are given, one for each add run in order: the first two succeed and
    // the third is refused, which exercises the error path.
    coordinator.script("register_agent_public_key",
                       std::vector<Action>{Action::reply({{"type", "agent_public_key_registered"}}),
                                           Action::reply({{"type", "agent_public_key_registered"}}),
                                           Action::error("not authorized to manage agent keys")});
    coordinator.script("list_agent_public_keys", Action::reply({{"type", "agent_public_keys"}}));
    coordinator.script("revoke_agent_public_key", Action::reply({{"type", "agent_public_key_revoked"}}));
    // The session belongs to this coordinator, so every request carries its secret.
    Workspace workspace(e2e::session_at(coordinator.http_endpoint(), secret));
    // These runs cover JSON and text output, a coordinator refusal, a revoke refused for lack of
    // `--yes`, and enroll. The last two send no request.
    const std::vector<std::vector<std::string>> runs = {
        {"key", "add", "--public-key", kKey, "--json"},
        {"key", "add", "--public-key", kKey},
        {"key", "add", "--public-key", kKey},  // refused by the coordinator
        {"key", "list"},
        {"key", "revoke", "--agent", "ci-bot"},
        {"key", "revoke", "--agent", "ci-bot", "--yes"},
        {"agent", "enroll", "--public-key", kKey},
    };
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto& args = runs[i];
        SCOPED_TRACE("run " + std::to_string(i) + ": " + args[0] + " " + args[1]);
        auto result = workspace.run(args, env);
        // Each run must print something, so the absence checks below look at real output rather
        // than an empty pass.
        EXPECT_NE(result.out + result.err, "");
        for (const std::string& hidden : {secret, private_key}) {
            EXPECT_EQ(result.out.find(hidden), std::string::npos);
            EXPECT_EQ(result.err.find(hidden), std::string::npos);
        }
    }
    // Five frames arrive: three adds, one list and the confirmed revoke. The unconfirmed revoke
    // and enroll send nothing.
    EXPECT_EQ(coordinator.frames().size(), 5u);
    // Every frame carries the secret at the top of its payload, so the secret does go over the
    // wire even though it never reaches stdout or stderr.
    for (const auto& frame : coordinator.frames()) EXPECT_EQ(frame.json().at("payload").at("session_secret"), secret);
}
