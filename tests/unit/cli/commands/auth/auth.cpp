// Sign-in and session commands against the scripted coordinator, in process: the account
// check's shapes, the revocation outcomes of logout, reading the self-hosted secret and the
// checks of self-hosted connect.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "cli/commands/auth/auth.hpp"
#include "cli/state/config.hpp"
#include "cli/errors/classification.hpp"
#include "core/json.hpp"
#include "scripted_coordinator.hpp"
#include "session_fixture/session_fixture.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
using core::Json;
using scripted::Action;
using scripted::ScriptedCoordinator;
using testkit::failure_chain;

namespace {

// Builds a stored human session bound to the given coordinator text; passing std::nullopt gives a
// session with no secret, which logout declines to use.
cli::state::StoredCliSession session_for(const std::string& coordinator,
                                         std::optional<std::string> secret = "sess-value") {
    return session_fixture::human_session(coordinator, std::move(secret));
}

// The payload the coordinator received in the only frame.
Json only_payload(const ScriptedCoordinator& coordinator) {
    // The size check records a failure but does not stop the test, so the empty case returns a
    // null Json instead of reading front() of an empty vector.
    const auto frames = coordinator.frames();
    EXPECT_EQ(frames.size(), 1u);
    return frames.empty() ? Json() : frames.front().json()["payload"];
}

Json summary_of(const std::string& category, const std::string& message) {
    return cli::errors::cli_error_summary_for_category(category, message);
}

}  // namespace

// ---- account check ----------------------------------------------------------------------------

TEST(AccountStatus, AcceptedRepliesAreReadMemberByMember) {
    struct Case {
        const char* name;
        Json reply;
        Json expected;  // the members that differ from an empty accepted reply
    };
    // Without a given account_status, the status is derived from the flags, with deleted ahead of
    // disabled and disabled ahead of suspended and manual review. A given status, even an empty
    // one, stands while the flags are still copied. Only boolean true sets a flag, only text
    // entries of next_actions survive, and a reply without a type still reports auth_status.
    const std::vector<Case> cases = {
        {"bare reply", Json{{"type", "auth_status"}}, Json::object()},
        {"deleted wins over suspended", Json{{"type", "auth_status"}, {"suspended", true}, {"deleted", true}},
         Json{{"account_status", "deleted"}, {"suspended", true}, {"deleted", true}}},
        {"disabled before suspended", Json{{"disabled", true}, {"suspended", true}, {"manual_review", true}},
         Json{{"account_status", "disabled"}, {"disabled", true}, {"suspended", true}, {"manual_review", true}}},
        {"manual review alone", Json{{"manual_review", true}},
         Json{{"account_status", "manual_review"}, {"manual_review", true}}},
        {"given status stands", Json{{"account_status", "active"}, {"suspended", true}}, Json{{"suspended", true}}},
        {"empty given status", Json{{"account_status", ""}}, Json{{"account_status", ""}}},
        {"flag that is text", Json{{"suspended", "true"}, {"deleted", 1}}, Json::object()},
        {"other type accepted", Json{{"type", "process_list"}}, Json{{"coordinator_response_type", "process_list"}}},
        {"letter case of error", Json{{"type", "Error"}, {"message", "x"}}, Json{{"coordinator_response_type", "Error"}}},
        {"reason and next actions",
         Json{{"sanitized_reason", "billing hold"}, {"next_actions", Json::array({1, "visit billing", nullptr})}},
         Json{{"sanitized_reason", "billing hold"}, {"next_actions", Json::array({"visit billing"})}}},
        {"reason that is not text", Json{{"sanitized_reason", 3}, {"next_actions", "x"}}, Json::object()},
    };
    // Each case gets a fresh coordinator, so the request count is one; any type but exactly
    // lowercase error, such as process_list or Error, is accepted and named in
    // coordinator_response_type.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCoordinator coordinator;
        coordinator.script("auth_status", Action::reply(c.reply));
        // The summary of a bare accepted reply: active status, every flag false, no reason and one
        // completed session request.
        Json expected{{"checked", true},
                      {"reachable", true},
                      {"source", "public_coordinator_api"},
                      {"used_cli_session_credential", false},
                      {"account_status", "active"},
                      {"suspension_known", true},
                      {"account_state_known", true},
                      {"suspended", false},
                      {"disabled", false},
                      {"deleted", false},
                      {"manual_review", false},
                      {"sanitized_reason", nullptr},
                      {"sensitive_moderation_details_exposed", false},
                      {"signup_failure_details_exposed", false},
                      {"coordinator_response_type", "auth_status"},
                      {"next_actions", Json::array()},
                      {"coordinator_session_requests", 1}};
        // update overwrites only the members the case lists and leaves the rest of the bare
        // summary in place.
        expected.update(c.expected);
        EXPECT_EQ(cli::commands::auth::coordinator_auth_status_summary(coordinator.tcp_endpoint(), "acme", "rocket",
                                                                       "ada", std::nullopt),
                  expected);
        // Seventeen members after the update shows that each case only overrides existing keys and
        // adds none that the real summary lacks.
        EXPECT_EQ(expected.size(), 17u);
    }
}

TEST(AccountStatus, RequestFormFollowsTheStoredSession) {
    ScriptedCoordinator coordinator;
    coordinator.script("auth_status", Action::reply({{"type", "auth_status"}}));
    const std::string endpoint = coordinator.http_endpoint();

    // A loopback coordinator without a session gets the trusted form with the given scope.
    Json status = cli::commands::auth::coordinator_auth_status_summary(endpoint, "acme", "rocket", "ada", std::nullopt);
    EXPECT_EQ(status["used_cli_session_credential"], false);
    // The trusted form carries the scope flat beside the type, with the user under actor_user.
    EXPECT_EQ(only_payload(coordinator),
              (Json{{"type", "auth_status"}, {"tenant", "acme"}, {"project", "rocket"}, {"actor_user", "ada"}}));

    // A session of that coordinator (trailing slash aside) authenticates the public form.
    ScriptedCoordinator second;
    second.script("auth_status", Action::reply({{"type", "auth_status"}}));
    // The stored session's coordinator has a trailing slash yet still matches; the payload then
    // wraps a bare auth_status request with the session secret and leaves the scope out.
    status = cli::commands::auth::coordinator_auth_status_summary(second.http_endpoint(), "acme", "rocket", "ada",
                                                                  session_for(second.http_endpoint() + "/"));
    EXPECT_EQ(status["used_cli_session_credential"], true);
    EXPECT_EQ(only_payload(second), (Json{{"type", "authenticated"},
                                          {"session_secret", "sess-value"},
                                          {"request", {{"type", "auth_status"}}}}));
}

TEST(AccountStatus, EveryFailureBecomesAShape) {
    // RefusingPort supplies an endpoint on which the connect is refused.
    const testkit::RefusingPort refusing;
    const std::string dead = refusing.endpoint();
    // Every failure shape shares these eight members, with account_status unknown and both known
    // flags false; the flag members and sanitized_reason are absent, and coordinator_response_type
    // appears only where a case adds it.
    const auto base = [](Json reachable) {
        return Json{{"checked", true},
                    {"reachable", std::move(reachable)},
                    {"source", "public_coordinator_api"},
                    {"account_status", "unknown"},
                    {"suspension_known", false},
                    {"account_state_known", false},
                    {"sensitive_moderation_details_exposed", false},
                    {"signup_failure_details_exposed", false}};
    };
    const std::vector<std::string> doctor{"brindlemoor doctor", "check coordinator status"};

    // A: nothing to connect to.
    Json a = base(false);
    const std::string refused = "failed to connect to coordinator " + dead;
    a.update(Json{{"machine_error", summary_of("connectivity", refused)},
                  {"error", refused},
                  {"next_actions", doctor},
                  {"coordinator_session_requests", 0}});
    EXPECT_EQ(cli::commands::auth::coordinator_auth_status_summary(dead, "t", "p", "u", std::nullopt), a);
    // Twelve members: the eight of base plus machine_error, error, next_actions and the zero
    // request count.
    EXPECT_EQ(a.size(), 12u);

    // B: a remote coordinator and no session that may speak for it; nothing is sent.
    const std::string remote = "https://coordinator.invalid";
    // A remote coordinator whose only stored session belongs to another coordinator is not
    // contacted, so reachable is the text not_checked rather than a boolean and checked becomes
    // false.
    const std::string no_session = "no authenticated CLI session matches coordinator " + remote +
                                   "; run `brindlemoor login --browser` from the current project";
    Json b = base("not_checked");
    b.update(Json{{"checked", false},
                  {"authenticated_for_current_project", false},
                  {"machine_error", cli::errors::cli_error_summary(no_session)},
                  {"error", no_session},
                  {"next_actions", {"brindlemoor login --browser"}},
                  {"coordinator_session_requests", 0}});
    EXPECT_EQ(cli::commands::auth::coordinator_auth_status_summary(remote, "t", "p", "u",
                                                                   session_for("https://other.invalid")),
              b);
    // Thirteen: the eight of base plus authenticated_for_current_project and four failure members,
    // with checked overwritten rather than added.
    EXPECT_EQ(b.size(), 13u);

    // C: the reply is not JSON.
    ScriptedCoordinator broken;
    // A reply that is not JSON counts as unreachable with zero completed requests, and its error
    // text is classified by the general summary rather than given a fixed category.
    broken.script("auth_status", Action::malformed());
    Json c = cli::commands::auth::coordinator_auth_status_summary(broken.tcp_endpoint(), "t", "p", "u", std::nullopt);
    EXPECT_EQ(c["reachable"], false);
    EXPECT_EQ(c["coordinator_session_requests"], 0);
    EXPECT_EQ(c["next_actions"], Json(doctor));
    ASSERT_TRUE(c["error"].is_string());
    EXPECT_EQ(c["machine_error"], cli::errors::cli_error_summary(c["error"].get<std::string>()));
    EXPECT_EQ(c.size(), 12u);

    // D: an error reply; its message shows only in the summary.
    for (const auto& [reply, message] : std::vector<std::pair<Json, std::string>>{
             {Json{{"type", "error"}, {"message", "tenant suspended by operator"}}, "tenant suspended by operator"},
             {Json{{"type", "error"}}, "coordinator rejected auth status"}}) {
        // An error reply, with or without a message, is reachable with one completed request; the
        // message or the fallback text feeds only machine_error, so there is no error member and
        // the count stays twelve.
        ScriptedCoordinator refusing;
        refusing.script("auth_status", Action::reply(reply));
        Json d = base(true);
        d.update(Json{{"machine_error", cli::errors::cli_error_summary(message)},
                      {"coordinator_response_type", "error"},
                      {"next_actions", {"brindlemoor doctor", "brindlemoor login --browser"}},
                      {"coordinator_session_requests", 1}});
        EXPECT_EQ(
            cli::commands::auth::coordinator_auth_status_summary(refusing.tcp_endpoint(), "t", "p", "u", std::nullopt),
            d);
        EXPECT_EQ(d.size(), 12u);
    }
}

// ---- logout's revocation ----------------------------------------------------------------------

TEST(LogoutRevocation, OutcomeOfEachCoordinatorAnswer) {
    const std::vector<std::string> login{"brindlemoor login --browser"};
    // The expected text lists the keys in sorted order, so the comparison holds only if
    // to_compact_json emits object keys sorted.
    const std::string revoke_payload =
        R"({"request":{"type":"revoke_cli_session"},"session_secret":"sess-value","type":"authenticated"})";

    // Without a parsed session nothing is attempted and no coordinator member is reported.
    EXPECT_EQ(cli::commands::auth::revoke_stored_cli_session_if_possible(std::nullopt),
              (Json{{"attempted", false}, {"revoked", false}, {"reason", "no_parseable_cli_session"}}));

    ScriptedCoordinator coordinator;
    // A session with no secret is not attempted either; the coordinator member is reported, and as
    // checked next, no frame is sent.
    EXPECT_EQ(cli::commands::auth::revoke_stored_cli_session_if_possible(
                  session_for(coordinator.tcp_endpoint(), std::nullopt)),
              (Json{{"attempted", false},
                    {"revoked", false},
                    {"reason", "no_cli_session_secret"},
                    {"coordinator", coordinator.tcp_endpoint()}}));
    EXPECT_TRUE(coordinator.frames().empty());

    struct Case {
        const char* name;
        Action action;
        Json expected;
    };
    const std::string revoked_message = "session credential has been revoked";
    // Only a reply typed exactly cli_session_revoked counts as revoked. An error reply is
    // classified from its message as authentication, an untyped or case-changed reply gets the
    // fixed not-revoked message with its type, or unknown when absent, and each failure suggests
    // signing in again.
    const std::vector<Case> cases = {
        {"revoked", Action::reply({{"type", "cli_session_revoked"}}),
         Json{{"attempted", true},
              {"revoked", true},
              {"reachable", true},
              {"coordinator_response_type", "cli_session_revoked"},
              {"coordinator_session_requests", 1}}},
        {"error reply", Action::error(revoked_message),
         Json{{"attempted", true},
              {"revoked", false},
              {"reachable", true},
              {"coordinator_response_type", "error"},
              {"machine_error", summary_of("authentication", revoked_message)},
              {"coordinator_session_requests", 1},
              {"next_actions", Json(login)}}},
        {"reply without a type", Action::reply({{"revoked", true}}),
         Json{{"attempted", true},
              {"revoked", false},
              {"reachable", true},
              {"coordinator_response_type", "unknown"},
              {"machine_error", cli::errors::cli_error_summary("coordinator did not revoke CLI session")},
              {"coordinator_session_requests", 1},
              {"next_actions", Json(login)}}},
        {"type in another case", Action::reply({{"type", "CLI_SESSION_REVOKED"}}),
         Json{{"attempted", true},
              {"revoked", false},
              {"reachable", true},
              {"coordinator_response_type", "CLI_SESSION_REVOKED"},
              {"machine_error", cli::errors::cli_error_summary("coordinator did not revoke CLI session")},
              {"coordinator_session_requests", 1},
              {"next_actions", Json(login)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCoordinator answering;
        answering.script("revoke_cli_session", c.action);
        Json expected = c.expected;
        // The endpoint differs for each coordinator, so the coordinator member is filled in after
        // the case is built.
        expected["coordinator"] = answering.tcp_endpoint();
        EXPECT_EQ(cli::commands::auth::revoke_stored_cli_session_if_possible(session_for(answering.tcp_endpoint())),
                  expected);
        const auto frames = answering.frames();
        ASSERT_EQ(frames.size(), 1u);
        // Each answer follows exactly one request carrying the revoke payload, so the outcome
        // depends only on the reply.
        EXPECT_EQ(core::to_compact_json(frames[0].json()["payload"]), revoke_payload);
    }
}

TEST(LogoutRevocation, UnreachableCoordinatorOverEachTransport) {
    const testkit::RefusingPort refusing;
    const std::string port = std::to_string(refusing.port());
    // TCP connects at once; HTTP only when the request goes out.
    const std::string tcp = "127.0.0.1:" + port;
    const std::string refused = "failed to connect to coordinator " + tcp;
    // Over TCP the refused connect yields the connect message, and the outcome carries no request
    // count or response type.
    EXPECT_EQ(cli::commands::auth::revoke_stored_cli_session_if_possible(session_for(tcp)),
              (Json{{"attempted", true},
                    {"revoked", false},
                    {"reachable", false},
                    {"coordinator", tcp},
                    {"error", refused},
                    {"machine_error", summary_of("connectivity", refused)},
                    {"next_actions", {"brindlemoor login --browser"}}}));

    // Over HTTP the failure comes from sending the request, so the error text differs from the
    // connect message, yet it is still classified as connectivity with zero requests.
    const std::string http = "http://127.0.0.1:" + port;
    Json outcome = cli::commands::auth::revoke_stored_cli_session_if_possible(session_for(http));
    EXPECT_EQ(outcome["reachable"], false);
    EXPECT_EQ(outcome["coordinator_session_requests"], 0);
    ASSERT_TRUE(outcome["error"].is_string());
    const std::string error = outcome["error"].get<std::string>();
    EXPECT_EQ(error.find("failed to connect to coordinator"), std::string::npos) << "the request failed, not the connect";
    EXPECT_EQ(outcome["machine_error"]["category"], "connectivity") << error;

    // A remote plain-HTTP coordinator is refused before anything is opened.
    const std::string insecure = "http://192.0.2.7:" + port;
    // The error reads like a refused connect even though no connection was tried.
    EXPECT_EQ(cli::commands::auth::revoke_stored_cli_session_if_possible(session_for(insecure))["error"],
              "failed to connect to coordinator " + insecure);
}

// ---- the self-hosted secret -------------------------------------------------------------------

namespace {

// What read_session_secret_from makes of these bytes on a pipe.
std::string read_secret(const std::string& input) {
    // The whole input is written before reading starts, so it must fit in the pipe's buffer;
    // closing the write end lets the reader see end of file after it.
    int fds[2];
    if (::pipe(fds) != 0) return "<no pipe>";
    (void)!::write(fds[1], input.data(), input.size());
    ::close(fds[1]);
    std::string result;
    try {
        result = cli::commands::auth::read_session_secret_from(fds[0]);
    } catch (const std::exception& e) {
        // Failures come back as the error chain text prefixed with error:, so every case compares
        // one string either way.
        result = "error: " + core::error_chain_text(e);
    }
    ::close(fds[0]);
    return result;
}

}  // namespace

TEST(SelfHostedSecret, OneLineWithoutItsEndingAndNothingElseTrimmed) {
    const std::string empty = "error: self-hosted session secret from stdin must not be empty";
    // Only the first line counts: a final newline and any carriage returns before it are removed,
    // other spaces and tabs stay, and bytes after that line are not checked. A first line that is
    // empty or only whitespace is rejected as empty, and an invalid UTF-8 byte within it fails the
    // read.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc\n", "abc"},
        {"abc\r\n", "abc"},
        {"abc\r\r\r\n", "abc"},
        {"abc", "abc"},
        {"  spaced\t \n", "  spaced\t "},
        {"first\nsecond\n", "first"},
        {"first\n\xff\xfe", "first"},
        {"", empty},
        {"\n", empty},
        {"   \t\r\n", empty},
        {"\xe3\x80\x80\n", empty},
        {"\n\nlater", empty},
        {"se\xffret\n",
         "error: failed to read self-hosted session secret from stdin: stream did not contain valid UTF-8"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(read_secret(input), expected);
    }
    // A first line of 10000 bytes comes back whole, so it is not cut to any buffer size below
    // that.
    EXPECT_EQ(read_secret(std::string(10000, 'k') + "\nrest"), std::string(10000, 'k'));
}

TEST(SelfHostedSecret, UnreadableInputNamesTheCause) {
    // An invalid descriptor fails with the operating system's error text and number appended to
    // the fixed context.
    const std::string chain = failure_chain([] { cli::commands::auth::read_session_secret_from(-1); });
    EXPECT_EQ(chain, "failed to read self-hosted session secret from stdin: Bad file descriptor (os error 9)");
}

TEST(SelfHostedSecret, TypedAtATerminalWithoutEcho) {
    // A pseudo-terminal pair needs grantpt and unlockpt on the master before its slave can be
    // opened; O_NOCTTY keeps it from becoming the test's controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    auto echoing = [&] {
        termios t{};
        ::tcgetattr(terminal, &t);
        return (t.c_lflag & ECHO) != 0;
    };
    // Echo starts on, so echo being off later can only come from the secret reader.
    ASSERT_TRUE(echoing());

    // The "user" types only once echo is off, as a person would after the prompt.
    std::atomic<bool> echo_was_off{false};
    // Waits at most 500 polls of 5 ms, about 2.5 seconds, for echo to go off, then writes anyway
    // so the blocking read below still gets its line.
    std::thread user([&] {
        for (int i = 0; i < 500 && echoing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        echo_was_off = !echoing();
        (void)!::write(master, "typed-value\n", 12);
    });
    // Blocks until the typed line arrives through the slave side.
    const std::string secret = cli::commands::auth::read_session_secret_from(terminal);
    user.join();
    EXPECT_EQ(secret, "typed-value");
    EXPECT_TRUE(echo_was_off);
    EXPECT_TRUE(echoing()) << "echo comes back after the line";

    // Nothing of what was typed came back to the screen.
    std::string screen;
    // Drains whatever the terminal sent back to the master, stopping once 50 ms pass with nothing
    // to read or a read returns nothing.
    pollfd ready{master, POLLIN, 0};
    while (::poll(&ready, 1, 50) > 0 && (ready.revents & POLLIN)) {
        char buffer[256];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        screen.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(screen.find("typed-value"), std::string::npos) << screen;
    ::close(terminal);
    ::close(master);
}

// ---- self-hosted connect ----------------------------------------------------------------------

TEST(SelfHostedConnect, OptionsAreCheckedBeforeAnythingIsSent) {
    ScriptedCoordinator coordinator;
    testkit::TempDir dir;
    // Builds connect arguments from an optional coordinator and the stdin flag, with a fixed
    // scope.
    auto args = [&](std::optional<std::string> endpoint, bool flag) {
        cli::commands::auth::ConnectSelfHostedArgs a;
        a.scope.coordinator = std::move(endpoint);
        a.scope.tenant = "tenant";
        a.scope.project = "project";
        a.scope.user = "user";
        a.session_secret_stdin = flag;
        return a;
    };
    const std::string endpoint = coordinator.tcp_endpoint();
    // The stdin flag is checked before the coordinator, a coordinator of only whitespace counts as
    // missing, and a secret of a single space is rejected as empty.
    const std::vector<std::tuple<cli::commands::auth::ConnectSelfHostedArgs, std::string, std::string>> cases = {
        {args(endpoint, false), "s", "self-hosted session configuration requires --session-secret-stdin"},
        {args(std::nullopt, true), "s", "self-hosted session configuration requires --coordinator <host:port>"},
        {args(" \t", true), "s", "self-hosted session configuration requires --coordinator <host:port>"},
        {args(endpoint, true), " ", "self-hosted session secret from stdin must not be empty"},
    };
    for (const auto& [a, secret, message] : cases) {
        SCOPED_TRACE(message);
        // The secret is passed in directly, so nothing is read from stdin.
        EXPECT_EQ(failure_chain([&] { cli::commands::auth::connect_self_hosted_report(a, dir.path(), secret); }),
                  message);
    }
    // No check reaches the coordinator, and none creates the state directory.
    EXPECT_TRUE(coordinator.frames().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / ".brindlemoor"));
}

TEST(SelfHostedConnect, ConfirmedScopeMustMatchExactly) {
    struct Case {
        const char* name;
        Json reply;
        std::string message;
    };
    const Json fits{{"type", "auth_status"}, {"tenant", "tenant"}, {"project", "project"}, {"actor", "user"},
                    {"authenticated", true}};
    // Overlays the changes on the fitting reply, then removes each member the changes set to null,
    // so that member is missing rather than null.
    auto with = [&](Json changes) {
        Json reply = fits;
        reply.update(changes);
        for (auto it = changes.begin(); it != changes.end(); ++it)
            if (it.value().is_null()) reply.erase(it.key());
        return reply;
    };
    // Scope checks compare exact, case-sensitive text, and project is reported before actor when
    // both differ. A missing or non-text value reads as empty, quotes, backslashes and newlines
    // are escaped in the message, and authenticated must be the boolean true.
    const std::vector<Case> cases = {
        {"tenant", with({{"tenant", "acme"}}),
         R"(self-hosted session tenant mismatch: coordinator returned "acme", expected "tenant")"},
        {"project before actor", with({{"project", "Project"}, {"actor", "eve"}}),
         R"(self-hosted session project mismatch: coordinator returned "Project", expected "project")"},
        {"missing actor", with({{"actor", nullptr}}),
         R"(self-hosted session actor mismatch: coordinator returned "", expected "user")"},
        {"actor that is not text", with({{"actor", 7}}),
         R"(self-hosted session actor mismatch: coordinator returned "", expected "user")"},
        {"escaped values", with({{"tenant", "a\"b\\c\nd"}}),
         R"(self-hosted session tenant mismatch: coordinator returned "a\"b\\c\nd", expected "tenant")"},
        {"authenticated as text", with({{"authenticated", "true"}}),
         "self-hosted coordinator did not confirm the CLI session"},
        {"authenticated missing", with({{"authenticated", nullptr}}),
         "self-hosted coordinator did not confirm the CLI session"},
        {"authenticated false", with({{"authenticated", false}}),
         "self-hosted coordinator did not confirm the CLI session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCoordinator coordinator;
        coordinator.script("auth_status", Action::reply(c.reply));
        testkit::TempDir dir;
        cli::commands::auth::ConnectSelfHostedArgs args;
        args.scope.coordinator = coordinator.tcp_endpoint();
        args.scope.tenant = "tenant";
        args.scope.project = "project";
        args.scope.user = "user";
        args.session_secret_stdin = true;
        EXPECT_EQ(failure_chain([&] { cli::commands::auth::connect_self_hosted_report(args, dir.path(), "sh-value"); }),
                  c.message);
        // A rejected confirmation leaves no session file behind.
        EXPECT_FALSE(std::filesystem::exists(dir / ".brindlemoor/session.json"));
    }
}
