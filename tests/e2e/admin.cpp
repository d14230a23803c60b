// Administration from the outside: admin status and tenant suspension offline and against a
// coordinator that recomputes every admin proof from the token it was configured with, the
// admin token rules, and refusals without --yes.

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "paced_reply_peer.hpp"
#include "scripted_coordinator.hpp"
#include "signatures.hpp"
#include "stored_files.hpp"
#include "testkit.hpp"

using scripted::Action;
using scripted::Frame;
using scripted::ScriptedCoordinator;
using J = nlohmann::json;

namespace {

// The variable the program reads the admin token from when no --admin-token option is given;
// run_admin sets or unsets only this one.
const char* const kTokenVariable = "BRINDLEMOOR_ADMIN_TOKEN";
// The exact refusal, printed to stderr with exit 1 and an empty stdout, for every missing, blank
// or non-UTF-8 token in MissingOrBlankTokensStopBeforeAnythingIsSent.
const std::string kTokenError =
    "Error (unknown, exit 1): admin command requires --admin-token or BRINDLEMOOR_ADMIN_TOKEN for coordinator requests\n";

// Runs the program in a fresh directory with exactly this admin token variable (none: unset).
testkit::CliResult run_admin(const std::vector<std::string>& args, const std::optional<std::string>& env_token) {
    // A fresh temporary directory for each run keeps a project or session file from one run away
    // from the next.
    testkit::TempDir dir;
    testkit::CliOptions options;
    options.cwd = dir.path();
    if (env_token) {
        options.env[kTokenVariable] = *env_token;
    } else {
        // The variable is unset rather than left alone, so a token in the test runner's own
        // environment cannot reach the cases that pass none.
        options.env_unset.push_back(kTokenVariable);
    }
    return testkit::run_cli(args, options);
}

// J::parse throws when stdout is not one JSON document, and that fails the test.
J parsed(const testkit::CliResult& result) { return J::parse(result.out); }

// Answers as a coordinator holding `token` would: the proof is recomputed from the payload's
// own parties, nonce and issue time, and a mismatch is refused with an error reply.
std::function<Action(const Frame&)> proof_checker(std::string token, J accepted) {
    // The token and the accepted reply are captured by move, so the returned action owns them
    // after proof_checker returns.
    return [token = std::move(token), accepted = std::move(accepted)](const Frame& frame) {
        const J payload = frame.json().at("payload");
        const std::string operation = payload.at("type");
        const std::string actor_tenant = payload.at("tenant");
        // The proof's target is target_tenant for a suspension and the actor's own tenant for
        // admin_status. A payload that changes either party therefore no longer matches.
        const std::string target = operation == "suspend_tenant" ? payload.at("target_tenant") : payload.at("tenant");
        const std::string expected = e2e::admin_proof(
            token, operation, actor_tenant, payload.at("actor_user").get<std::string>(), target,
            payload.at("admin_nonce").get<std::string>(), payload.at("issued_at_epoch_seconds").get<std::uint64_t>());
        // Any difference, a proof made from a trimmed or a different token included, becomes an
        // error reply instead of `accepted`.
        if (payload.at("admin_proof") != expected) return Action::error("admin proof does not match");
        return Action::reply(accepted);
    };
}

}  // namespace

TEST(AdminStatus, WithoutACoordinatorReportsTheLocalPostureWhateverTheToken) {
    const J offline{{"command", "admin status"},
                    {"mode", "self_hosted_local"},
                    {"safe_default", "read_only"},
                    {"external_website_required", false}};
    // There are three ways to run admin status without a coordinator: no token, a token in the
    // variable, and an empty --admin-token. All three must give the same offline report with exit
    // 0.
    for (const auto& [args, env] : std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>>{
             {{"admin", "status", "--json"}, std::nullopt},
             {{"admin", "status", "--json"}, "tok"},
             {{"admin", "status", "--json", "--admin-token", ""}, std::nullopt},
         }) {
        auto result = run_admin(args, env);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(parsed(result), offline);
    }
}

TEST(AdminToken, MissingOrBlankTokensStopBeforeAnythingIsSent) {
    ScriptedCoordinator coordinator;
    const std::string endpoint = coordinator.tcp_endpoint();
    struct Case {
        std::string name;
        std::vector<std::string> token_args;
        std::optional<std::string> env;
    };
    // Each case runs for both admin commands. An empty option overrides a usable variable instead
    // of falling back to it. Blank means ASCII or Unicode white space alone (U+3000, U+2003). A
    // variable that ends in byte 0xFF is not UTF-8 and is refused the same way.
    const std::vector<Case> cases = {
        {"none anywhere", {}, std::nullopt},
        {"empty option hides a usable variable", {"--admin-token="}, "good-token"},
        {"blank option", {"--admin-token", " \t "}, "good-token"},
        {"blank variable", {}, "  \t"},
        {"variable of Unicode white space", {}, "\u3000\u2003"},
        {"variable that is not UTF-8", {}, "tok\xff"},
    };
    for (const auto& c : cases) {
        for (std::vector<std::string> args :
             {std::vector<std::string>{"admin", "status", "--coordinator", endpoint},
              std::vector<std::string>{"admin", "suspend-tenant", "--yes", "--coordinator", endpoint}}) {
            SCOPED_TRACE(c.name + ": " + args[1]);
            args.insert(args.end(), c.token_args.begin(), c.token_args.end());
            auto result = run_admin(args, c.env);
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, kTokenError);
        }
    }
    // No case opened even a connection, so the token is judged before the coordinator is
    // contacted.
    EXPECT_EQ(coordinator.connections_accepted(), 0u);
}

TEST(AdminStatus, TheProofCoversTheTokenAsGivenAndTheTokenNeverTravels) {
    // The blanks at both ends let the test tell a token used as given from a trimmed one.
    const std::string token = " padded admin token ";
    ScriptedCoordinator coordinator;
    coordinator.respond("admin_status", proof_checker(token, J{{"type", "admin_status"}, {"suspended", false}}));
    const std::vector<std::string> args = {
        "admin", "status", "--coordinator", coordinator.tcp_endpoint(), "--tenant", "t1", "--user", "u1", "--json"};

    auto first = run_admin(args, token);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    // The coordinator's reply is echoed under "response", its suspended flag is copied to the top
    // level, and one session request is counted.
    EXPECT_EQ(parsed(first), (J{{"command", "admin status"},
                                {"coordinator", coordinator.tcp_endpoint()},
                                {"tenant", "t1"},
                                {"user", "u1"},
                                {"suspended", false},
                                {"response", {{"type", "admin_status"}, {"suspended", false}}},
                                {"safe_default", "read_only"},
                                {"external_website_required", false},
                                {"coordinator_session_requests", 1}}));
    // The variable's token is the wrong one here; the option, when given, wins over it. Both
    // runs fall within one second of the first, yet every nonce differs.
    auto wrong = run_admin(args, "another token");
    // The proof made from "another token" does not match the one the coordinator recomputes, so
    // the run fails.
    EXPECT_EQ(wrong.exit_code, 1);
    std::vector<std::string> with_option = args;
    // The option is appended after the other arguments and overrides the variable's wrong token
    // for this run.
    with_option.insert(with_option.end(), {"--admin-token", token});
    auto option_wins = run_admin(with_option, "another token");
    ASSERT_EQ(option_wins.exit_code, 0) << option_wins.err;

    // A coordinator that trims would disagree: the padding is part of the proof.
    auto trimmed = run_admin(args, "padded admin token");
    // This run exits 1 with the coordinator's error reply quoted as JSON in the message, and
    // stdout stays empty.
    EXPECT_EQ(trimmed.exit_code, 1);
    EXPECT_EQ(trimmed.out, "");
    EXPECT_EQ(trimmed.err,
              "Error (unknown, exit 1): coordinator error (unknown, exit 1): "
              "{\"message\":\"admin proof does not match\",\"type\":\"error\"}\n");

    const auto frames = coordinator.frames();
    // There is one frame for each run that reached the coordinator: first, wrong, option_wins and
    // trimmed, in that order.
    ASSERT_EQ(frames.size(), 4u);
    const J envelope = frames[0].json();
    const J payload = envelope.at("payload");
    EXPECT_EQ(envelope.at("operation"), "admin_status");
    // The envelope's summary repeats the payload's actor, nonce and issue time beside the kind,
    // and leaves the proof out.
    EXPECT_EQ(envelope.at("authentication"), (J{{"kind", "admin_proof"},
                                                {"actor", "u1"},
                                                {"nonce", payload.at("admin_nonce")},
                                                {"issued_at_epoch_seconds", payload.at("issued_at_epoch_seconds")}}));
    std::vector<std::string> keys;
    for (const auto& item : payload.items()) keys.push_back(item.key());
    // The object iterates its keys in sorted order, so this fixes the exact set of members: six of
    // them, none holding a token.
    EXPECT_EQ(keys, (std::vector<std::string>{"actor_user", "admin_nonce", "admin_proof", "issued_at_epoch_seconds",
                                              "tenant", "type"}));
    EXPECT_EQ(payload.at("tenant"), "t1");
    EXPECT_EQ(payload.at("admin_nonce").get<std::string>().rfind("admin-status-", 0), 0u);
    // frames[2] is option_wins. It has the same token, actor and tenant as the first run, yet its
    // nonce, and therefore its proof, differ.
    EXPECT_NE(frames[2].json().at("payload").at("admin_nonce"), payload.at("admin_nonce"));
    EXPECT_NE(frames[2].json().at("payload").at("admin_proof"), payload.at("admin_proof"));
    for (const auto& frame : frames) {
        // Both the right and the wrong token are searched for in every frame's bytes, not only in
        // its parsed members.
        EXPECT_EQ(frame.bytes.find("padded admin token"), std::string::npos);
        EXPECT_EQ(frame.bytes.find("another token"), std::string::npos);
    }
    EXPECT_EQ(first.out.find("padded admin token"), std::string::npos);
}


// A reply that stalls longer than the 30 s read time-out fails the command over HTTP as it does
// over TCP, instead of being waited for up to the HTTP form's 70 s total.
TEST(AdminStatus, AReplyThatStallsFailsAtTheReadTimeOut) {
    ScriptedCoordinator coordinator;
    // The reply is scripted 45 s late: past the 30 s read time-out, but inside the 70 s total.
    coordinator.script(
        "admin_status",
        Action::reply(J{{"type", "admin_status"}, {"suspended", false}}).after(std::chrono::seconds(45)));
    const auto started = std::chrono::steady_clock::now();
    const auto result = run_admin({"admin", "status", "--coordinator", coordinator.http_endpoint(), "--json"}, "tok");
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // The run exits 25 with the connectivity error, which reports the time-out and zero bytes
    // received.
    EXPECT_EQ(result.exit_code, 25) << result.err;
    EXPECT_EQ(result.out, "");
    const std::string prefix =
        "Error (connectivity, exit 25): coordinator HTTP request failed: timed out: Timeout was "
        "reached: Operation timed out after ";
    EXPECT_EQ(result.err.substr(0, prefix.size()), prefix) << result.err;
    EXPECT_TRUE(result.err.ends_with(" milliseconds with 0 bytes received\n")) << result.err;
    // The run must take between 30 and 40 s: at least the read time-out, and well short of the
    // scripted 45 s delay.
    EXPECT_GE(elapsed, std::chrono::seconds(30));
    EXPECT_LT(elapsed, std::chrono::seconds(40));
    EXPECT_EQ(coordinator.frames().size(), 1u);
}

// Every byte that comes restarts the 30 s wait, a header line that is not whole yet included: a
// status line that comes in three pieces 16 s apart is waited for, past 30 s in all, instead of
// being given up on at 30 s.
TEST(AdminStatus, AStatusLineThatTricklesPastTheReadTimeOutIsWaitedFor) {
    const std::string answer = testkit::http_json_answer(R"({"suspended":false,"type":"admin_status"})");
    // The status line is split in the middle of its number and before its line feed, so neither
    // piece is a whole header line.
    const std::string first = "HTTP/1.1 2", second = "00 OK\r";
    // The two pieces must be the first bytes of the answer, or the peer would send a different
    // reply.
    ASSERT_EQ(answer.rfind(first + second, 0), 0u);
    // The three chunks come 16 s apart. Each single wait stays under 30 s, while the whole reply
    // takes 32 s.
    const testkit::PacedReplyPeer peer({{std::chrono::milliseconds(0), first},
                                        {std::chrono::seconds(16), second},
                                        {std::chrono::seconds(16), answer.substr(first.size() + second.size())}});
    const auto started = std::chrono::steady_clock::now();
    const auto result = run_admin({"admin", "status", "--coordinator", peer.endpoint(), "--json"}, "tok");
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(parsed(result).at("response"), (J{{"type", "admin_status"}, {"suspended", false}}));
    // At least 32 s, which shows the program kept waiting past 30 s in all.
    EXPECT_GE(elapsed, std::chrono::seconds(32));
    // The peer saw one request, so the wait was not a retry.
    EXPECT_EQ(peer.requests(), 1u);
}

// A reply that stops is given up on 30 s after its last byte, and the message counts every byte
// that came, headers included: libcurl's own count is of the body only.
TEST(AdminStatus, AStalledReplyCountsTheBytesThatCame) {
    struct Case {
        std::string name, sent;
    };
    // "HTT" is 3 bytes and the partial header text is 35 bytes; these are the counts the message
    // must show.
    const std::vector<Case> cases = {
        {"part of the status line", "HTT"},
        {"part of the last header line", "HTTP/1.1 200 OK\r\nContent-Type: appl"},
    };
    // Side by side: each waits the whole 30 s.
    std::vector<std::unique_ptr<testkit::PacedReplyPeer>> peers;
    std::vector<std::future<testkit::CliResult>> runs;
    const auto started = std::chrono::steady_clock::now();
    for (const auto& c : cases) {
        peers.push_back(std::make_unique<testkit::PacedReplyPeer>(
            std::vector<testkit::PacedReplyPeer::Chunk>{{std::chrono::milliseconds(0), c.sent}}));
        // Each run starts on its own thread, so the two 30 s waits overlap instead of adding up to
        // a minute.
        runs.push_back(std::async(std::launch::async, [endpoint = peers.back()->endpoint()] {
            return run_admin({"admin", "status", "--coordinator", endpoint, "--json"}, "tok");
        }));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto result = runs[i].get();
        const auto elapsed = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(result.exit_code, 25) << result.err;
        EXPECT_EQ(result.out, "");
        const std::string prefix =
            "Error (connectivity, exit 25): coordinator HTTP request failed: timed out: Timeout "
            "was reached: Operation timed out after ";
        EXPECT_EQ(result.err.substr(0, prefix.size()), prefix) << result.err;
        // The count covers every byte that arrived, status line and headers included: 3 for the
        // first case and 35 for the second.
        const std::string count = " milliseconds with " + std::to_string(cases[i].sent.size()) + " bytes received\n";
        EXPECT_TRUE(result.err.ends_with(count)) << result.err;
        // Measured from the common start, which comes before both runs.
        EXPECT_GE(elapsed, std::chrono::seconds(30));
        EXPECT_EQ(peers[i]->requests(), 1u);
    }
    // Measured at the peer, free of the program's start.
    for (const auto& peer : peers) {
        ASSERT_TRUE(testkit::eventually([&] { return !peer->holds().empty(); }));
        // The peer's first recorded hold must stay under 40 s, which bounds the wait without
        // counting the program's start-up.
        EXPECT_LT(peer->holds()[0], std::chrono::seconds(40));
    }
}

TEST(AdminStatus, SuspendedIsCopiedFromTheReply) {
    ScriptedCoordinator coordinator;
    struct Case {
        J reply;
        J suspended;
    };
    // Replies are served in this order, one per run. When the reply is an object that has
    // "suspended", the value is copied as it stands (true, null or a string). It is false when the
    // member is absent or the reply is not an object.
    const std::vector<Case> cases = {
        {J{{"type", "admin_status"}, {"suspended", true}}, true},
        {J{{"type", "admin_status"}}, false},
        {J{{"suspended", nullptr}}, nullptr},
        {J{{"type", "tenant_status"}, {"suspended", "pending review"}}, "pending review"},
        {J::array({J{{"suspended", true}}}), false},
    };
    std::vector<Action> replies;
    for (const auto& c : cases) replies.push_back(Action::reply(c.reply));
    // A sixth admin status run gets this error reply.
    replies.push_back(Action::error("tenant suspended by policy"));
    coordinator.script("admin_status", replies);
    for (const auto& c : cases) {
        auto result = run_admin({"admin", "status", "--coordinator", coordinator.tcp_endpoint(), "--json"}, "tok");
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(parsed(result).at("suspended"), c.suspended) << c.reply;
        EXPECT_EQ(parsed(result).at("response"), c.reply);
    }
    // Without --tenant the default is sent, whatever the directory would say.
    EXPECT_EQ(coordinator.frames()[0].json().at("payload").at("tenant"), "tenant");
    // The actor likewise defaults to "user".
    EXPECT_EQ(coordinator.frames()[0].json().at("payload").at("actor_user"), "user");

    auto refused = run_admin({"admin", "status", "--coordinator", coordinator.tcp_endpoint(), "--json"}, "tok");
    // An error reply ends admin status with exit 23 and an empty stdout.
    EXPECT_EQ(refused.exit_code, 23);
    EXPECT_EQ(refused.out, "");
}

TEST(AdminSuspendTenant, WithoutYesOrACoordinatorNothingIsContacted) {
    ScriptedCoordinator coordinator;
    struct Case {
        std::vector<std::string> args;
        J target;
    };
    // Without --yes, both runs exit 23 with a confirmation report that names the target. The
    // coordinator is null when none is given. The actor tenant, user and target default to
    // "tenant", "user" and the actor's tenant.
    const std::vector<Case> cases = {
        {{"admin", "suspend-tenant", "--json"},
         {{"coordinator", nullptr}, {"actor_tenant", "tenant"}, {"actor_user", "user"}, {"target_tenant", "tenant"}}},
        {{"admin", "suspend-tenant", "--json", "--coordinator", coordinator.tcp_endpoint(), "--tenant", "a1", "--user",
          "u1", "--target-tenant", "b2"},
         {{"coordinator", coordinator.tcp_endpoint()},
          {"actor_tenant", "a1"},
          {"actor_user", "u1"},
          {"target_tenant", "b2"}}},
    };
    for (const auto& c : cases) {
        auto result = run_admin(c.args, std::nullopt);
        EXPECT_EQ(result.exit_code, 23) << result.err;
        const J report = parsed(result);
        EXPECT_EQ(report.at("command"), "admin suspend-tenant");
        EXPECT_EQ(report.at("status"), "confirmation_required");
        EXPECT_EQ(report.at("operation"), "suspend_tenant");
        EXPECT_EQ(report.at("target"), c.target);
        EXPECT_EQ(report.at("next_actions").at(0), "brindlemoor admin suspend-tenant --yes");
    }

    // With --yes but no coordinator, the command exits 0 and only reports that a coordinator is
    // needed.
    auto offline = run_admin({"admin", "suspend-tenant", "--yes", "--tenant", "a1", "--json"}, std::nullopt);
    EXPECT_EQ(offline.exit_code, 0) << offline.err;
    EXPECT_EQ(parsed(offline), (J{{"command", "admin suspend-tenant"},
                                  {"status", "requires_coordinator"},
                                  {"requires_confirmation", false},
                                  {"tenant", "a1"},
                                  {"external_website_required", false}}));
    // Neither the confirmation reports nor the offline run connected to the coordinator.
    EXPECT_EQ(coordinator.connections_accepted(), 0u);
}

TEST(AdminSuspendTenant, SendsTheActorAndTargetUnderAVerifiedProof) {
    const std::string token = "suspend-token";
    ScriptedCoordinator coordinator;
    coordinator.respond("suspend_tenant", proof_checker(token, J{{"type", "tenant_suspended"}}));
    struct Case {
        std::string name;
        std::vector<std::string> options;
        std::string actor;
        std::string target;
    };
    // An empty --target-tenant stays empty instead of falling back to the actor's tenant, which
    // here is the default "tenant".
    const std::vector<Case> cases = {
        {"target defaults to the actor", {"--tenant", "a1"}, "a1", "a1"},
        {"explicit target", {"--tenant", "a1", "--target-tenant", "b2"}, "a1", "b2"},
        {"empty target stays empty", {"--target-tenant="}, "tenant", ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"admin",         "suspend-tenant",           "--yes",
                                         "--coordinator", coordinator.tcp_endpoint(), "--json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto result = run_admin(args, token);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        // The report's "tenant" is the target, and suspended is true because the reply's type is
        // exactly "tenant_suspended".
        EXPECT_EQ(parsed(result), (J{{"command", "admin suspend-tenant"},
                                     {"coordinator", coordinator.tcp_endpoint()},
                                     {"requires_confirmation", false},
                                     {"tenant", c.target},
                                     {"actor_tenant", c.actor},
                                     {"actor_user", "user"},
                                     {"suspended", true},
                                     {"external_website_required", false},
                                     {"response", {{"type", "tenant_suspended"}}},
                                     {"coordinator_session_requests", 1}}));
        // There is one frame per case, so frames at index i hold this case's request.
        const J envelope = coordinator.frames().at(i).json();
        J payload = envelope.at("payload");
        EXPECT_EQ(payload.at("admin_nonce").get<std::string>().rfind("admin-suspend-tenant-", 0), 0u);
        EXPECT_EQ(envelope.at("authentication").at("kind"), "admin_proof");
        // Nonce, proof and issue time change from run to run; once they are removed, the rest must
        // be exactly these four members.
        for (const char* key : {"admin_proof", "admin_nonce", "issued_at_epoch_seconds"}) payload.erase(key);
        EXPECT_EQ(
            payload,
            (J{{"type", "suspend_tenant"}, {"tenant", c.actor}, {"actor_user", "user"}, {"target_tenant", c.target}}));
    }
}

TEST(AdminSuspendTenant, OnlyTheExactAcceptanceWordMeansSuspended) {
    ScriptedCoordinator coordinator;
    // Five replies that come near the acceptance word: another type, no type, a number, an array,
    // and different letter case. Each must leave suspended false.
    const std::vector<J> replies = {J{{"type", "tenant_suspension_queued"}}, J{{"tenant", "t"}}, J{{"type", 5}},
                                    J::array({"tenant_suspended"}), J{{"type", "Tenant_Suspended"}}};
    std::vector<Action> actions;
    for (const auto& reply : replies) actions.push_back(Action::reply(reply));
    actions.push_back(Action::error("tenant is not authorized for suspension"));
    coordinator.script("suspend_tenant", actions);
    for (const auto& reply : replies) {
        auto result = run_admin(
            {"admin", "suspend-tenant", "--yes", "--coordinator", coordinator.tcp_endpoint(), "--json"}, "tok");
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(parsed(result).at("suspended"), false) << reply;
        EXPECT_EQ(parsed(result).at("response"), reply);
    }
    auto refused =
        run_admin({"admin", "suspend-tenant", "--yes", "--coordinator", coordinator.tcp_endpoint(), "--json"}, "tok");
    // The sixth run gets the scripted error and exits 21 with nothing on stdout.
    EXPECT_EQ(refused.exit_code, 21);
    EXPECT_EQ(refused.out, "");
}

TEST(AdminToken, TheTokenAppearsOnNoOutputWhateverTheOutcome) {
    const std::string token = "tok-QZX-operator-only";
    ScriptedCoordinator coordinator;
    coordinator.respond("admin_status", proof_checker(token, J{{"type", "admin_status"}, {"suspended", false}}));
    coordinator.script("suspend_tenant", std::vector<Action>{Action::reply({{"type", "tenant_suspended"}}),
                                                             Action::reply({{"type", "tenant_suspended"}}),
                                                             Action::error("tenant is not authorized for suspension")});
    const std::string endpoint = coordinator.tcp_endpoint();
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> env;
        int exit_code;
    };
    // Eight runs. Three admin status requests reach the coordinator, and the third is refused for
    // its wrong token. One status run stays offline and one suspension stops at confirmation.
    // Three suspensions are sent, and the last one gets the scripted error.
    const std::vector<Case> cases = {
        {{"admin", "status", "--coordinator", endpoint, "--json"}, token, 0},
        {{"admin", "status", "--coordinator", endpoint, "--admin-token", token}, std::nullopt, 0},
        {{"admin", "status", "--coordinator", endpoint, "--json"}, "not " + token, 1},  // proof refused
        {{"admin", "status", "--admin-token", token}, std::nullopt, 0},                 // offline
        {{"admin", "suspend-tenant", "--coordinator", endpoint, "--admin-token", token}, std::nullopt, 23},
        {{"admin", "suspend-tenant", "--yes", "--coordinator", endpoint, "--json"}, token, 0},
        {{"admin", "suspend-tenant", "--yes", "--coordinator", endpoint, "--admin-token", token}, std::nullopt, 0},
        {{"admin", "suspend-tenant", "--yes", "--coordinator", endpoint, "--admin-token", token}, std::nullopt, 21},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        auto result = run_admin(c.args, c.env);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        // Every outcome prints something, so the searches below look at real output.
        EXPECT_NE(result.out + result.err, "");
        EXPECT_EQ(result.out.find(token), std::string::npos);
        EXPECT_EQ(result.err.find(token), std::string::npos);
    }
    const auto frames = coordinator.frames();
    // Six frames, from cases 0 to 2 and 5 to 7; the offline run and the unconfirmed suspension
    // send none.
    EXPECT_EQ(frames.size(), 6u);
    for (const auto& frame : frames) EXPECT_EQ(frame.bytes.find(token), std::string::npos);
}


// The bootstrap from the outside: it links the directory through project init, offline or
// against a loopback coordinator, fails with project init's errors, and prints a plan whose
// every command line the program itself accepts.
namespace bootstrap_cases {

namespace {

testkit::CliResult run_in(const testkit::TempDir& dir, const std::vector<std::string>& args) {
    testkit::CliOptions options;
    options.cwd = dir.path();
    return testkit::run_cli(args, options);
}

// Splits on white space alone, with no shell quoting, so a plan line is taken word by word as
// printed.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// Every `brindlemoor` line of the plan, run by the program with --help after all its
// arguments: an option it does not define is a usage error (status 2) before the help.
void expect_steps_accepted(const J& plan, const testkit::TempDir& dir) {
    std::vector<std::string> lines;
    // A step either lists several command lines under "commands" or holds one under "command". Of
    // the single commands, only those starting with "brindlemoor " are kept, so steps that run
    // other programs are skipped.
    for (const auto& step : plan.at("bootstrap_sequence")) {
        if (step.contains("commands")) {
            for (const auto& line : step.at("commands")) lines.push_back(line.get<std::string>());
        } else if (step.at("command").get<std::string>().rfind("brindlemoor ", 0) == 0) {
            lines.push_back(step.at("command").get<std::string>());
        }
    }
    // The plan must offer exactly ten command lines for the program.
    ASSERT_EQ(lines.size(), 10u);
    for (const auto& line : lines) {
        std::vector<std::string> args = words(line);
        // The program's own name is dropped, and the remaining words become run_cli's arguments.
        args.erase(args.begin());
        std::string command = "brindlemoor";
        // The leading words up to the first option name the command: "node enroll --coordinator x"
        // gives "brindlemoor node enroll".
        for (std::size_t i = 0; i < args.size() && args[i].rfind("--", 0) != 0; ++i) command += " " + args[i];
        // Placeholders such as <local-coordinator> are passed as option values and must parse as
        // well.
        args.push_back("--help");
        auto result = run_in(dir, args);
        EXPECT_EQ(result.exit_code, 0) << line << "\n" << result.err;
        EXPECT_EQ(result.err, "") << line;
        // The help of that very command, not of its group.
        EXPECT_EQ(result.out.rfind("Usage: " + command + " [OPTIONS]", 0), 0u) << line << "\n" << result.out;
    }
}

// The admin_surfaces member that the offline plan must carry, with one entry per area.
J admin_surfaces() {
    return J{{"coordinator", "brindlemoor-coordinator"},
             {"project", "brindlemoor project init/status/list/select"},
             {"node", "brindlemoor node enroll/list/status/revoke"},
             {"process", "brindlemoor run/process status/process restart/process cancel"},
             {"logs", "brindlemoor logs"},
             {"artifacts", "brindlemoor artifact list/download/export"},
             {"quota", "brindlemoor quota status"},
             {"policy", "brindlemoor admin status/suspend-tenant"}};
}

}  // namespace

TEST(AdminBootstrap, OfflineLinksTheDirectoryOnceAndPrintsAPlanOfAcceptedCommands) {
    testkit::TempDir dir;
    auto first = run_in(dir, {"admin", "bootstrap", "--name", "Ops Rig", "--json"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    J plan = J::parse(first.out);
    // The first run writes the project link.
    EXPECT_TRUE(std::filesystem::exists(dir / ".brindlemoor/project.json"));

    EXPECT_EQ(plan.at("project_init").at("command"), "project init");
    // Offline, project init made no coordinator request.
    EXPECT_EQ(plan.at("project_init").at("coordinator_session_requests"), 0);
    EXPECT_EQ(plan.at("bootstrap_sequence").at(2).at("command"),
              "brindlemoor node enroll --coordinator <local-coordinator> --tenant tenant --project-id project");
    expect_steps_accepted(plan, dir);

    // The name goes to project init alone.
    J own = plan;
    // Removing project_init leaves only the parts the bootstrap writes itself, and none of them
    // may mention the name.
    own.erase("project_init");
    EXPECT_EQ(own.dump().find("Ops Rig"), std::string::npos);
    own.erase("bootstrap_sequence");
    EXPECT_EQ(own, (J{{"command", "admin bootstrap"},
                      {"mode", "self_hosted_local"},
                      {"tenant", "tenant"},
                      {"project", "project"},
                      {"user", "user"},
                      {"coordinator", nullptr},
                      {"external_website_required", false},
                      {"self_hosted_cli_only", true},
                      {"project_config_written", true},
                      {"admin_surfaces", admin_surfaces()}}));

    // A linked directory is left alone without --yes, and no plan is printed.
    auto again = run_in(dir, {"admin", "bootstrap", "--json"});
    // A rerun without --yes exits 1 with no plan and project init's refusal in stderr.
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_NE(again.err.find("project.json already exists; rerun with --yes to update the project link"),
              std::string::npos)
        << again.err;

    auto confirmed = run_in(dir, {"admin", "bootstrap", "--yes", "--json"});
    ASSERT_EQ(confirmed.exit_code, 0) << confirmed.err;
    // With --yes the link is updated and the same sequence is printed again.
    EXPECT_EQ(J::parse(confirmed.out).at("bootstrap_sequence"), plan.at("bootstrap_sequence"));
}

TEST(AdminBootstrap, ALoopbackCoordinatorGetsTheProjectFirstAndThePlanKeepsTheTypedScope) {
    ScriptedCoordinator coordinator;
    coordinator.script("create_project",
                       Action::reply({{"type", "project_created"}, {"project", {{"id", "p1"}, {"tenant", "acme"}}}}));
    testkit::TempDir dir;
    // A session of another coordinator: project init acts as its tenant, the plan as the options.
    ScriptedCoordinator elsewhere;
    // The session points at another coordinator and holds a secret value. The plan must name the
    // typed endpoint instead, and the session's coordinator must receive no frame.
    testkit::write_file(dir / ".brindlemoor/session.json",
                        e2e::session_at(elsewhere.http_endpoint(), "s3cret-value").text());
    const std::string endpoint = coordinator.tcp_endpoint();

    auto result = run_in(
        dir, {"admin", "bootstrap", "--coordinator", endpoint, "--tenant", "t1", "--project-id", "p1", "--json"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // The session's secret value is not echoed.
    EXPECT_EQ(result.out.find("s3cret-value"), std::string::npos);
    const J plan = J::parse(result.out);
    EXPECT_EQ(plan.at("mode"), "public_coordinator_api");
    EXPECT_EQ(plan.at("coordinator"), endpoint);
    // The plan keeps the typed "t1" even though the coordinator's reply names tenant "acme".
    EXPECT_EQ(plan.at("tenant"), "t1");
    EXPECT_EQ(plan.at("project"), "p1");
    EXPECT_EQ(plan.at("user"), "user");
    EXPECT_EQ(plan.at("project_config_written"), true);
    EXPECT_EQ(plan.at("project_init").at("coordinator_response").at("type"), "project_created");
    const J& steps = plan.at("bootstrap_sequence");
    const std::string scoped = " --coordinator " + endpoint + " --tenant t1 --project-id p1";
    EXPECT_EQ(steps.at(2).at("command"), "brindlemoor node enroll" + scoped);
    EXPECT_EQ(steps.at(3).at("command"), "brindlemoor node attach" + scoped);
    // The run step takes only --coordinator, without the tenant and project scope.
    EXPECT_EQ(steps.at(4).at("command"), "brindlemoor run --coordinator " + endpoint);
    expect_steps_accepted(plan, dir);

    // The bootstrap sends nothing of its own: the one frame is project init's.
    const auto frames = coordinator.frames();
    // There is a single frame: create_project for p1, sent by project init to the typed
    // coordinator.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].json().at("payload").at("type"), "create_project");
    EXPECT_EQ(frames[0].json().at("payload").at("project"), "p1");
    // The session's coordinator was never contacted.
    EXPECT_EQ(elsewhere.frames().size(), 0u);
}

TEST(AdminBootstrap, ACoordinatorErrorEndsTheBootstrapWithoutAPlanOrALink) {
    ScriptedCoordinator coordinator;
    coordinator.script("create_project", Action::error("not authorized to create projects"));
    testkit::TempDir dir;
    auto result = run_in(dir, {"admin", "bootstrap", "--coordinator", coordinator.tcp_endpoint(), "--json"});
    // The coordinator's error ends the run with exit 21 and nothing on stdout.
    EXPECT_EQ(result.exit_code, 21) << result.err;
    EXPECT_EQ(result.out, "");
    // No project link is left behind.
    EXPECT_FALSE(std::filesystem::exists(dir / ".brindlemoor/project.json"));
}

}  // namespace bootstrap_cases
