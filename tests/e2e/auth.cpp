// Sign-in and sessions from the outside: the browser sign-in brokered by the scripted
// coordinator (with a recording stand-in as the browser opener), self-hosted connect, logout
// and auth status. No secret may reach standard output or standard error in any of them.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include "launcher.hpp"
#include "machine_errors.hpp"
#include "scripted_coordinator.hpp"
#include "state_changes.hpp"
#include "stored_files.hpp"
#include "testkit.hpp"

using Json = nlohmann::json;
using scripted::Action;
using scripted::Frame;
using scripted::ScriptedCoordinator;
namespace fs = std::filesystem;

namespace {

const std::string kSessionSecret = "sess-value-q7";
const std::string kPollingSecret = "poll-value-k3";
const std::string kProviderToken = "prov-value-m9";
const std::string kSelfHostedSecret = "sh-value-w4";
const std::string kEnvironmentToken = "env-token-value-z2";
// RFC 8032, section 7.1, test 1.
const std::string kAgentPrivateKey = "ed25519:nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";
// The agent key is looked for without its "ed25519:" prefix, so a bare key is caught too.
const std::vector<std::string> kSecrets{kSessionSecret,    kPollingSecret,    kProviderToken,
                                        kSelfHostedSecret, kEnvironmentToken, kAgentPrivateKey.substr(8)};

void expect_no_secret(const testkit::CliResult& result) {
    for (const auto& secret : kSecrets) {
        EXPECT_EQ(result.out.find(secret), std::string::npos) << "standard output shows " << secret << ":\n"
                                                              << result.out;
        EXPECT_EQ(result.err.find(secret), std::string::npos) << "standard error shows " << secret << ":\n"
                                                              << result.err;
    }
}

// Options for a run in `dir` with the recording browser stand-in; `env` adds to or overrides that.
testkit::CliOptions options_in(const testkit::TempDir& dir, std::map<std::string, std::string> env = {},
                               std::optional<std::string> stdin_text = {}) {
    testkit::CliOptions options;
    options.cwd = dir.path();
    options.env = {{"BRINDLEMOOR_BROWSER_OPEN_COMMAND", (testkit::build_dir() / "browser_standin").string()},
                   {"BROWSER_STANDIN_RECORD", (dir / "browser.json").string()}};
    for (auto& [key, value] : env) options.env[key] = value;
    options.env_unset = {"BRINDLEMOOR_TOKEN",
                         "BRINDLEMOOR_TOKEN_EXPIRES_AT",
                         "BRINDLEMOOR_AGENT_PRIVATE_KEY",
                         "BRINDLEMOOR_AGENT_PUBLIC_KEY",
                         "BRINDLEMOOR_AGENT_ID",
                         "BRINDLEMOOR_BROWSER_LOGIN_TIMEOUT_SECONDS"};
    options.stdin_text = std::move(stdin_text);
    return options;
}

testkit::CliResult run_in(const testkit::TempDir& dir, const std::vector<std::string>& args,
                          std::map<std::string, std::string> env = {}, std::optional<std::string> stdin_text = {}) {
    auto result = testkit::run_cli(args, options_in(dir, std::move(env), std::move(stdin_text)));
    expect_no_secret(result);
    return result;
}

// What the browser stand-in recorded. The client does not wait for it, so a record that is
// expected gets a moment to appear.
std::optional<Json> browser_record(const testkit::TempDir& dir, bool expected = true) {
    const fs::path path = dir / "browser.json";
    for (int i = 0; expected && i < 200 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!fs::exists(path)) return std::nullopt;
    return Json::parse(testkit::read_file(path));
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

mode_t default_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

std::vector<Json> payloads(const ScriptedCoordinator& coordinator) {
    std::vector<Json> out;
    for (const Frame& frame : coordinator.frames()) out.push_back(frame.json()["payload"]);
    return out;
}

e2e::StoredSession stored_session(const std::string& coordinator, std::optional<std::string> secret = kSessionSecret) {
    return e2e::signed_in_session(coordinator, std::move(secret));
}

void write_session(const testkit::TempDir& dir, const e2e::StoredSession& session) {
    testkit::write_file(dir / ".brindlemoor/session.json", session.text());
}

// ---- browser sign-in ----------------------------------------------------------------------

const std::string kAuthorizationUrl = "https://idp.example/authorize?client=cli&state=abc";

Json started_reply(const std::string& url = kAuthorizationUrl) {
    return Json{{"type", "oidc_browser_login_started"},
                {"transaction_id", "txn-1"},
                {"polling_secret", kPollingSecret},
                {"authorization_url", url}};
}

Json scoped_session_reply() {
    return Json{{"type", "oidc_browser_session"},
                {"polling_secret", kPollingSecret},
                {"session",
                 {{"cli_session_credential_kind", "CliDeviceSession"},
                  {"tenant", "acme"},
                  {"project", "rocket"},
                  {"user", "ada"},
                  {"cli_session_secret", kSessionSecret},
                  {"expires_at", "2030-01-01T00:00:00Z"},
                  {"provider_tokens_sent_to_nodes", false},
                  {"grants", Json::array({{{"access_token", kProviderToken}, {"scope", "read"}}})}}}};
}

// A coordinator that starts the transaction and answers `pending` polls before the final
// reply; a poll without the transaction's id and polling secret is refused.
void script_sign_in(ScriptedCoordinator& coordinator, const Json& started, int pending,
                    std::optional<Json> final_reply) {
    coordinator.script("begin_oidc_browser_login", Action::reply(started));
    auto polls = std::make_shared<std::atomic<int>>(0);
    coordinator.respond("poll_oidc_browser_login", [polls, pending, final_reply](const Frame& frame) {
        const Json payload = frame.json()["payload"];
        if (payload != Json{{"type", "poll_oidc_browser_login"},
                            {"transaction_id", "txn-1"},
                            {"polling_secret", kPollingSecret}}) {
            return Action::error("poll does not belong to the transaction");
        }
        if (++*polls <= pending || !final_reply) return Action::reply({{"type", "oidc_browser_login_pending"}});
        return Action::reply(*final_reply);
    });
}

std::string progress_lines(const std::string& url) {
    return "Opening Brindlemoor browser login: " + url + "\nWaiting for the hosted login callback to complete.\n";
}

const std::string kProgressLines = progress_lines(kAuthorizationUrl);

}  // namespace

TEST(AuthLogin, BrowserSignInStoresTheScopedSessionAndLink) {
    for (const bool json : {true, false}) {
        SCOPED_TRACE(json ? "--json" : "readable");
        ScriptedCoordinator coordinator;
        script_sign_in(coordinator, started_reply(), 2, scoped_session_reply());
        testkit::TempDir dir;
        // The link to another project is replaced by the session's scope.
        testkit::write_file(dir / ".brindlemoor/project.json",
                            e2e::link_text("other", "elsewhere", "eve", std::nullopt));
        const std::string endpoint = coordinator.http_endpoint();
        std::vector<std::string> args{"login", "--browser", "--coordinator", endpoint};
        if (json) args.push_back("--json");
        const auto r = run_in(dir, args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, kProgressLines);

        if (json) {
            Json redacted = scoped_session_reply();
            redacted["polling_secret"] = "[redacted]";
            redacted["session"]["cli_session_secret"] = "[redacted]";
            redacted["session"]["grants"][0]["access_token"] = "[redacted]";
            const Json expected{{"plan",
                                 {{"coordinator", endpoint},
                                  {"human_flow",
                                   {{"Browser",
                                     {{"authorization_url", kAuthorizationUrl},
                                      {"cli_receives_provider_authorization_code", false},
                                      {"cli_submits_identity_claims", false},
                                      {"hosted_callback", true},
                                      {"pkce_required", true},
                                      {"server_owns_nonce", true},
                                      {"server_owns_state", true}}}}}}},
                                {"boundary",
                                 {{"cli_contacted_coordinator", true},
                                  {"coordinator_address", endpoint},
                                  {"scoped_cli_session_received", true},
                                  {"local_cli_session_file_written", true},
                                  {"provider_tokens_persisted_locally", false},
                                  {"provider_tokens_exposed_to_cli", true},
                                  {"provider_tokens_sent_to_nodes", false},
                                  {"coordinator_session_requests", 4}}},
                                {"coordinator_response", redacted}};
            EXPECT_EQ(r.out, expected.dump(2) + "\n");
        } else {
            EXPECT_EQ(r.out, "Signed in to " + endpoint +
                                 " as ada for acme/rocket.\nReceived a scoped CLI session from the coordinator.\n");
        }

        // The session file: exact bytes, owner-only; the link: the session's scope.
        const fs::path session_path = dir / ".brindlemoor/session.json";
        const Json stored = Json::parse(testkit::read_file(session_path));
        const std::string created = std::to_string(stored["created_at_unix_seconds"].get<std::uint64_t>());
        EXPECT_EQ(testkit::read_file(session_path),
                  "{\n"
                  "  \"kind\": \"human\",\n"
                  "  \"coordinator\": \"" +
                      endpoint +
                      "\",\n"
                      "  \"tenant\": \"acme\",\n"
                      "  \"project\": \"rocket\",\n"
                      "  \"user\": \"ada\",\n"
                      "  \"cli_session_credential_kind\": \"CliDeviceSession\",\n"
                      "  \"session_secret\": \"" +
                      kSessionSecret +
                      "\",\n"
                      "  \"token_expiry_posture\": \"expires_at\",\n"
                      "  \"expires_at\": \"2030-01-01T00:00:00Z\",\n"
                      "  \"provider_tokens_exposed_to_cli\": true,\n"
                      "  \"provider_tokens_sent_to_nodes\": false,\n"
                      "  \"created_at_unix_seconds\": " +
                      created +
                      "\n"
                      "}");
        EXPECT_EQ(mode_of(session_path), 0600u);
        const fs::path link_path = dir / ".brindlemoor/project.json";
        EXPECT_EQ(testkit::read_file(link_path),
                  "{\n"
                  "  \"tenant\": \"acme\",\n"
                  "  \"project\": \"rocket\",\n"
                  "  \"user\": \"ada\",\n"
                  "  \"coordinator\": \"" +
                      endpoint +
                      "\"\n"
                      "}");
        EXPECT_EQ(mode_of(link_path), default_file_mode());

        // Begin and three polls, all on the login path, in one numbered session.
        const auto frames = coordinator.frames();
        ASSERT_EQ(frames.size(), 4u);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].path, "/api/v1/login");
            EXPECT_EQ(frames[i].json()["request_id"], "cli-" + std::to_string(i + 1));
        }
        EXPECT_EQ(frames[0].json()["payload"], (Json{{"type", "begin_oidc_browser_login"}}));

        // The opener got the URL as its one argument and nothing of ours.
        const auto record = browser_record(dir);
        ASSERT_TRUE(record);
        EXPECT_EQ((*record)["args"], Json::array({kAuthorizationUrl}));
        EXPECT_EQ((*record)["streams"], Json::array({"/dev/null", "/dev/null", "/dev/null"}));
        EXPECT_EQ((*record)["other_descriptors"], Json::array());
    }
}

// The user and tenant are the coordinator's text: the readable line shows their control
// characters escaped, the JSON report carries them as its writer escapes them.
TEST(AuthLogin, CoordinatorTextInTheSessionIsShownEscaped) {
    for (const bool json : {true, false}) {
        SCOPED_TRACE(json ? "--json" : "readable");
        Json reply = scoped_session_reply();
        reply["session"]["user"] = "ada" + testkit::terminal_control_text;
        reply["session"]["tenant"] = testkit::terminal_control_text + "acme";
        ScriptedCoordinator coordinator;
        script_sign_in(coordinator, started_reply(), 0, reply);
        testkit::TempDir dir;
        const std::string endpoint = coordinator.http_endpoint();
        std::vector<std::string> args{"login", "--browser", "--coordinator", endpoint};
        if (json) args.push_back("--json");
        const auto r = run_in(dir, args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, kProgressLines);
        if (json) {
            const Json report = Json::parse(r.out);
            EXPECT_EQ(r.out, report.dump(2) + "\n");
            EXPECT_EQ(report["coordinator_response"]["session"]["user"], "ada" + testkit::terminal_control_text);
            EXPECT_EQ(report["coordinator_response"]["session"]["tenant"], testkit::terminal_control_text + "acme");
        } else {
            EXPECT_FALSE(testkit::holds_terminal_control(r.out)) << r.out;
            EXPECT_EQ(r.out, "Signed in to " + endpoint + " as ada" + testkit::terminal_control_shown + " for " +
                                 testkit::terminal_control_shown +
                                 "acme/rocket.\nReceived a scoped CLI session from the coordinator.\n");
        }
    }
}

// The coordinator the project link names is the link's text: one that ends in a line
// separator (which the connection trims as white space) signs in, and the confirmation shows
// the separator escaped, as the readable text would, instead of breaking its line.
TEST(AuthLogin, TheConfirmationShowsALinkedCoordinatorEscaped) {
    ScriptedCoordinator coordinator;
    script_sign_in(coordinator, started_reply(), 0, scoped_session_reply());
    testkit::TempDir dir;
    const std::string endpoint = coordinator.http_endpoint();
    testkit::write_file(dir / ".brindlemoor/project.json",
                        e2e::link_text("acme", "rocket", "ada", endpoint + "\xe2\x80\xa8"));
    const auto r = run_in(dir, {"login", "--browser"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, kProgressLines);
    EXPECT_EQ(r.out, "Signed in to " + endpoint +
                         "\\u2028 as ada for acme/rocket.\nReceived a scoped CLI session from the coordinator.\n");
}

TEST(AuthLogin, SessionThatIsNotScopedIsOnlyReported) {
    ScriptedCoordinator coordinator;
    // No tenant, no secret: not looked at for a session of another kind.
    script_sign_in(coordinator, started_reply(), 0,
                   Json{{"type", "oidc_browser_session"}, {"session", {{"cli_session_credential_kind", "Browser"}}}});
    testkit::TempDir dir;
    // A time-out beyond what the clock can hold is no deadline, not an overflow.
    const auto r = run_in(dir, {"login", "--coordinator", coordinator.tcp_endpoint()},
                          {{"BRINDLEMOOR_BROWSER_LOGIN_TIMEOUT_SECONDS", "18446744073709551615"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Signed in to " + coordinator.tcp_endpoint() + " as user for tenant/project.\n");
    EXPECT_FALSE(fs::exists(dir / ".brindlemoor"));
    EXPECT_EQ(payloads(coordinator).size(), 2u);
}

// A poll about every 500 ms until the first pending reply at or after the deadline. The
// coordinator notes when each request arrives, so that what is checked is the client's pace,
// not how fast a loaded machine starts it.
TEST(AuthLogin, TimesOutWhileTheCoordinatorStaysPending) {
    using Clock = std::chrono::steady_clock;
    struct Arrivals {
        std::mutex mutex;
        std::vector<Clock::time_point> times;  // the begin request, then each poll
    };
    auto arrivals = std::make_shared<Arrivals>();
    ScriptedCoordinator coordinator;
    script_sign_in(coordinator, started_reply(), 0, std::nullopt);
    coordinator.on_frame([arrivals](const Frame&) {
        const std::lock_guard<std::mutex> hold(arrivals->mutex);
        arrivals->times.push_back(Clock::now());
    });
    testkit::TempDir dir;
    const auto started = Clock::now();
    const auto r = run_in(dir, {"login", "--json", "--coordinator", coordinator.http_endpoint()},
                          {{"BRINDLEMOOR_BROWSER_LOGIN_TIMEOUT_SECONDS", "+1"}});
    EXPECT_EQ(r.exit_code, 25);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kProgressLines +
                         "Error (connectivity, exit 25): timed out waiting for hosted browser login completion\n");
    const auto ended = Clock::now();
    EXPECT_GE(ended - started, std::chrono::seconds(1));
    EXPECT_FALSE(fs::exists(dir / ".brindlemoor"));

    const std::lock_guard<std::mutex> hold(arrivals->mutex);
    const std::vector<Clock::time_point>& times = arrivals->times;
    ASSERT_GE(times.size(), 3u) << "a begin request and at least two polls";
    // Ended at the reply to its last poll, not after a transport's own 30 s.
    EXPECT_LT(ended - times.back(), std::chrono::seconds(15));
    for (std::size_t i = 2; i < times.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(500)) << "the sleep between polls";
        EXPECT_LT(times[i] - times[i - 1], std::chrono::seconds(1)) << "the sleep between polls";
    }
    // The deadline, counted from before the begin request, has passed for sure a second after
    // it arrived: every poll answered before then was seen in time and polled again.
    for (std::size_t i = 1; i + 1 < times.size(); ++i) EXPECT_LT(times[i], times[0] + std::chrono::seconds(1)) << i;
}

// A coordinator that never answers a request of the sign-in holds it no longer than the
// time-out: the login ends as if the deadline had passed between polls, not with the
// transport's own time-out (30 s for a TCP reply, 70 s for an HTTP exchange).
TEST(AuthLogin, TimeOutHoldsWhileARequestHangs) {
    // Answered only once the test is over: stopping the coordinator ends the wait.
    const Action never = Action::reply({{"type", "oidc_browser_login_pending"}}).after(std::chrono::minutes(10));
    const Action pending = Action::reply({{"type", "oidc_browser_login_pending"}});
    const std::string timed_out =
        "Error (connectivity, exit 25): timed out waiting for hosted browser login completion\n";
    struct Case {
        const char* name;
        bool tcp;
        bool begin_hangs;  // else the second poll does
    };
    const std::vector<Case> cases = {
        {"begin over HTTP", false, true},
        {"begin over TCP", true, true},
        {"poll over HTTP", false, false},
        {"poll over TCP", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCoordinator coordinator;
        if (c.begin_hangs) {
            coordinator.script("begin_oidc_browser_login", never);
        } else {
            coordinator.script("begin_oidc_browser_login", Action::reply(started_reply()));
            coordinator.script("poll_oidc_browser_login", {pending, never});
        }
        // When the request that hangs arrived: the client's wait is measured from there, free
        // of how long a loaded machine takes to start it.
        auto hung_since = std::make_shared<std::atomic<std::chrono::steady_clock::rep>>(0);
        coordinator.on_frame([hung_since](const Frame&) {
            hung_since->store(std::chrono::steady_clock::now().time_since_epoch().count());
        });
        testkit::TempDir dir;
        const std::string endpoint = c.tcp ? coordinator.tcp_endpoint() : coordinator.http_endpoint();
        const auto started = std::chrono::steady_clock::now();
        const auto r = run_in(dir, {"login", "--json", "--coordinator", endpoint},
                              {{"BRINDLEMOOR_BROWSER_LOGIN_TIMEOUT_SECONDS", "2"}});
        const auto ended = std::chrono::steady_clock::now();
        EXPECT_EQ(r.exit_code, 25);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, (c.begin_hangs ? "" : kProgressLines) + timed_out);
        EXPECT_GE(ended - started, std::chrono::seconds(2));
        const std::chrono::steady_clock::time_point hung{std::chrono::steady_clock::duration(hung_since->load())};
        EXPECT_LT(ended - hung, std::chrono::seconds(15));
        EXPECT_EQ(payloads(coordinator).size(), c.begin_hangs ? 1u : 3u);
        EXPECT_FALSE(fs::exists(dir / ".brindlemoor"));
        EXPECT_EQ(browser_record(dir, !c.begin_hangs).has_value(), !c.begin_hangs);
    }
}

// The poll after the sleep that crosses the deadline is sent as it always was, and a session
// it is answered with, a moment later, still signs in. The client's deadline runs from before
// its begin request, so it has passed for sure once the time-out has gone by since that request
// arrived. The first poll's pending reply is held until 0.45 s before then: the client sees it
// before its deadline and, after its 500 ms sleep, polls again past the deadline, however slowly
// it runs. Only that poll gets the session, 0.1 s after it arrives.
TEST(AuthLogin, SessionAnsweredToThePollAfterTheDeadlineSignsIn) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    constexpr auto timeout = std::chrono::seconds(3);
    struct Timeline {
        std::mutex mutex;
        std::optional<Clock::time_point> begun;  // when the begin request arrived
        int polls = 0;
    };
    for (const bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "tcp" : "http");
        auto timeline = std::make_shared<Timeline>();
        ScriptedCoordinator coordinator;
        coordinator.respond("begin_oidc_browser_login", [timeline](const Frame&) {
            const std::lock_guard<std::mutex> hold(timeline->mutex);
            timeline->begun = Clock::now();
            return Action::reply(started_reply());
        });
        const Json pending{{"type", "oidc_browser_login_pending"}};
        const Json session{{"type", "oidc_browser_session"}, {"session", {{"cli_session_credential_kind", "Browser"}}}};
        coordinator.respond("poll_oidc_browser_login", [timeline, timeout, pending, session](const Frame&) {
            const std::lock_guard<std::mutex> hold(timeline->mutex);
            const auto now = Clock::now();
            const auto passed = *timeline->begun + timeout;
            if (now >= passed) return Action::reply(session).after(milliseconds(100));
            if (++timeline->polls > 1) return Action::reply(pending);
            return Action::reply(pending).after(
                std::chrono::duration_cast<milliseconds>(passed - milliseconds(450) - now));
        });
        testkit::TempDir dir;
        const std::string endpoint = tcp ? coordinator.tcp_endpoint() : coordinator.http_endpoint();
        const auto r = run_in(dir, {"login", "--coordinator", endpoint},
                              {{"BRINDLEMOOR_BROWSER_LOGIN_TIMEOUT_SECONDS", std::to_string(timeout.count())}});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "Signed in to " + endpoint + " as user for tenant/project.\n");
        // Begin, the held poll, then the one after the deadline: a client that did not sleep
        // would have polled in between.
        EXPECT_EQ(payloads(coordinator).size(), 3u);
    }
}

// A coordinator that listens but never accepts holds the connect itself: the sign-in's
// deadline bounds it as it bounds the requests, long before the system gives up on the
// connect (over two minutes).
TEST(AuthLogin, TimeOutHoldsWhileTheConnectHangs) {
    const testkit::FullBacklogPort port;
    for (const std::string& endpoint :
         {port.endpoint(), "brindlemoor+tcp://" + port.endpoint(), "http://" + port.endpoint()}) {
        SCOPED_TRACE(endpoint);
        testkit::TempDir dir;
        testkit::CliOptions options = options_in(dir, {{"BRINDLEMOOR_BROWSER_LOGIN_TIMEOUT_SECONDS", "2"}});
        options.timeout_seconds = 60;
        const auto started = std::chrono::steady_clock::now();
        const auto r = testkit::run_cli({"login", "--browser", "--coordinator", endpoint}, options);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(r.exit_code, 25);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error (connectivity, exit 25): timed out waiting for hosted browser login completion\n");
        EXPECT_GE(elapsed, std::chrono::seconds(2));
        EXPECT_LT(elapsed, std::chrono::seconds(20));
        EXPECT_FALSE(fs::exists(dir / ".brindlemoor"));
        EXPECT_FALSE(browser_record(dir, false).has_value());
    }
}

// Another command's lock is waited for within the sign-in's deadline too: past it the session
// the coordinator issued is not stored, and the sign-in ends as any other that ran out of time,
// having said what it waited for.
TEST(AuthLogin, TimeOutHoldsWhileAnotherCommandHoldsTheLock) {
    using Clock = std::chrono::steady_clock;
    auto last_frame = std::make_shared<std::atomic<Clock::rep>>(0);
    ScriptedCoordinator coordinator;
    script_sign_in(coordinator, started_reply(), 0, scoped_session_reply());
    coordinator.on_frame([last_frame](const Frame&) { *last_frame = Clock::now().time_since_epoch().count(); });
    testkit::TempDir dir;
    const fs::path lock = dir / ".brindlemoor/state.lock";
    fs::create_directories(lock.parent_path());
    e2e::HeldLock other(lock);
    const auto started = Clock::now();
    testkit::BackgroundCli login({"login", "--json", "--coordinator", coordinator.http_endpoint()},
                                 options_in(dir, {{"BRINDLEMOOR_BROWSER_LOGIN_TIMEOUT_SECONDS", "3"}}));
    // Killed here if it waits for the lock without end.
    const auto r = login.wait(40);
    const auto ended = Clock::now();
    expect_no_secret(r);
    EXPECT_EQ(r.exit_code, 25);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kProgressLines + e2e::waiting_line(lock) +
                         "Error (connectivity, exit 25): timed out waiting for hosted browser login completion\n");
    EXPECT_GE(ended - started, std::chrono::seconds(3));
    // The session came at once; what is left of the 3 s deadline then (and a poll interval) is
    // the wait, however slowly the client started.
    EXPECT_LT(ended - Clock::time_point(Clock::duration(last_frame->load())), std::chrono::seconds(10));
    EXPECT_EQ(coordinator.frames().size(), 2u);
    EXPECT_EQ(testkit::directory_entries(dir / ".brindlemoor"), std::vector<std::string>{"state.lock"});
}

TEST(AuthLogin, RefusalsEndTheSignInBeforeAnythingIsStored) {
    const testkit::RefusingPort refusing;
    const std::string port = std::to_string(refusing.port());
    struct Case {
        const char* name;
        std::optional<Json> started;  // none: the login endpoint is unreachable
        std::optional<Json> final_reply;
        std::map<std::string, std::string> env;
        int status;
        std::string error;  // the error line after "Error (...): "
        bool progress;      // the two progress lines were written
        bool opener;        // the opener was started
    };
    const std::string https_refusal =
        "hosted login authorization URL must use HTTPS (plain HTTP is accepted only when both coordinator and identity "
        "provider are loopback test services)";
    const std::vector<Case> cases = {
        {"begin answered with another type",
         Json{{"type", "oidc_browser_login_pending"}},
         std::nullopt,
         {},
         1,
         "unknown, exit 1): coordinator did not start a hosted browser login transaction",
         false,
         false},
        {"no polling secret",
         Json{{"type", "oidc_browser_login_started"}, {"transaction_id", "txn-1"}},
         std::nullopt,
         {},
         1,
         "unknown, exit 1): hosted login transaction omitted polling secret",
         false,
         false},
        {"plain http provider",
         started_reply("http://192.0.2.7/authorize"),
         std::nullopt,
         {},
         1,
         "unknown, exit 1): " + https_refusal,
         false,
         false},
        {"URL that rewrites the terminal",
         started_reply("https://idp.example/\x1b]0;owned\x07"),
         std::nullopt,
         {},
         1,
         "unknown, exit 1): hosted login authorization URL must not contain spaces or control characters",
         false,
         false},
        {"URL that splits into words",
         started_reply("https://idp.example/a --new-window"),
         std::nullopt,
         {},
         1,
         "unknown, exit 1): hosted login authorization URL must not contain spaces or control characters",
         false,
         false},
        // Right-to-left override: the host shown would read "idp.example", the one opened is another.
        // (A short time-out, so that a URL let through ends the sign-in soon.)
        {"URL that reads reversed",
         started_reply("https://\xe2\x80\xae"
                       "elpmaxe.pdi\xe2\x80\xac.evil.test/"),
         std::nullopt,
         {{"BRINDLEMOOR_BROWSER_LOGIN_TIMEOUT_SECONDS", "1"}},
         1,
         "unknown, exit 1): hosted login authorization URL must not contain bidirectional or invisible format "
         "characters",
         false,
         false},
        {"URL with an invisible character",
         started_reply("https://idp.exa\xe2\x80\x8bmple/"),
         std::nullopt,
         {{"BRINDLEMOOR_BROWSER_LOGIN_TIMEOUT_SECONDS", "1"}},
         1,
         "unknown, exit 1): hosted login authorization URL must not contain bidirectional or invisible format "
         "characters",
         false,
         false},
        {"begin refused",
         Json{{"type", "error"}, {"message", "sign-in disabled by policy"}},
         std::nullopt,
         {},
         23,
         R"(policy, exit 23): coordinator error (policy, exit 23): {"message":"sign-in disabled by policy","type":"error"})",
         false,
         false},
        {"empty opener",
         started_reply(),
         std::nullopt,
         {{"BRINDLEMOOR_BROWSER_OPEN_COMMAND", ""}},
         1,
         "unknown, exit 1): failed to start browser opener for " + kAuthorizationUrl + ": no program to start",
         true,
         false},
        {"opener that is not there",
         started_reply(),
         std::nullopt,
         {{"BRINDLEMOOR_BROWSER_OPEN_COMMAND", "no such opener"}},
         1,
         "unknown, exit 1): failed to start browser opener for " + kAuthorizationUrl + ": No such file or directory",
         true,
         false},
        // The URL is the coordinator's text: its words decide nothing.
        {"opener for a URL that spells a category",
         started_reply("https://idp.example/quota/denied?next=timeout"),
         std::nullopt,
         {{"BRINDLEMOOR_BROWSER_OPEN_COMMAND", "no such opener"}},
         1,
         "unknown, exit 1): failed to start browser opener for https://idp.example/quota/denied?next=timeout: No such "
         "file or directory",
         true,
         false},
        {"unknown poll status",
         started_reply(),
         Json{{"type", "oidc_browser_session_pending"}},
         {},
         1,
         "unknown, exit 1): coordinator returned an invalid hosted login status",
         true,
         true},
        {"scoped session without a secret",
         started_reply(),
         Json{
             {"type", "oidc_browser_session"},
             {"session",
              {{"cli_session_credential_kind", "CliDeviceSession"}, {"tenant", "t"}, {"project", "p"}, {"user", "u"}}}},
         {},
         1,
         "unknown, exit 1): hosted login session omitted CLI session secret",
         true,
         true},
        {"unreachable login endpoint", std::nullopt, std::nullopt, {}, 25, "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCoordinator coordinator;
        std::string endpoint = coordinator.http_endpoint();
        if (c.started) {
            script_sign_in(coordinator, *c.started, 0, c.final_reply);
        } else {
            endpoint = "127.0.0.1:" + port;  // the TCP form connects at once
        }
        testkit::TempDir dir;
        const auto r = run_in(dir, {"login", "--json", "--coordinator", endpoint}, c.env);
        EXPECT_EQ(r.exit_code, c.status);
        EXPECT_EQ(r.out, "");
        const std::string progress = c.progress ? progress_lines((*c.started)["authorization_url"]) : "";
        if (c.started) {
            EXPECT_EQ(r.err, progress + "Error (" + c.error + "\n");
        } else {
            EXPECT_EQ(
                r.err.rfind("Error (connectivity, exit 25): failed to connect to hosted login endpoint " + endpoint, 0),
                0u)
                << r.err;
        }
        EXPECT_FALSE(fs::exists(dir / ".brindlemoor"));
        EXPECT_EQ(browser_record(dir, c.opener).has_value(), c.opener);
    }
}

// The URL check refuses every character that shows nothing, from the same list the terminal
// escaping uses: one that let it through would show a URL that reads as another.
TEST(AuthLogin, AnAuthorizationUrlWithAnyDefaultIgnorableCharacterIsRefused) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"U+034F", "\xcd\x8f"},          {"U+115F", "\xe1\x85\x9f"}, {"U+17B4", "\xe1\x9e\xb4"},
        {"U+2065", "\xe2\x81\xa5"},      {"U+3164", "\xe3\x85\xa4"}, {"U+FE0F", "\xef\xb8\x8f"},
        {"U+E0100", "\xf3\xa0\x84\x80"},
    };
    for (const auto& [name, character] : cases) {
        SCOPED_TRACE(name);
        ScriptedCoordinator coordinator;
        script_sign_in(coordinator, started_reply("https://idp.exa" + character + "mple/"), 0, scoped_session_reply());
        testkit::TempDir dir;
        // A short time-out, so that a URL let through ends the sign-in soon.
        const auto r = run_in(dir, {"login", "--json", "--coordinator", coordinator.http_endpoint()},
                              {{"BRINDLEMOOR_BROWSER_LOGIN_TIMEOUT_SECONDS", "1"}});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  "Error (unknown, exit 1): hosted login authorization URL must not contain bidirectional or "
                  "invisible format characters\n");
        EXPECT_FALSE(fs::exists(dir / ".brindlemoor"));
        EXPECT_FALSE(browser_record(dir, false).has_value());
    }
}

TEST(AuthLogin, NonInteractiveRefusesWithAuthenticationStatus) {
    ScriptedCoordinator coordinator;
    testkit::TempDir dir;
    testkit::write_file(dir / ".brindlemoor/project.json",
                        e2e::link_text("acme", "rocket", "ada", coordinator.http_endpoint()));
    const auto r = run_in(dir, {"login", "--non-interactive", "--json"});
    EXPECT_EQ(r.exit_code, 20);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> next{"rerun without --non-interactive to open the browser",
                                        "brindlemoor login --browser --plan",
                                        "use BRINDLEMOOR_AGENT_PRIVATE_KEY for automation"};
    const std::string message = "browser login requires an interactive browser, but non-interactive mode is enabled";
    Json machine_error = e2e::machine_error("authentication", message);
    machine_error["next_actions"] = next;
    machine_error["browser_opened"] = false;
    machine_error["process_exit_code_applied"] = true;
    const Json expected{{"command", "login"},
                        {"status", "authentication_required"},
                        {"coordinator", coordinator.http_endpoint()},
                        {"non_interactive", true},
                        {"browser_requested", true},
                        {"browser_opened", false},
                        {"safe_failure", true},
                        {"message", message},
                        {"next_actions", next},
                        {"machine_error", machine_error}};
    EXPECT_EQ(Json::parse(r.out), expected);
    EXPECT_TRUE(coordinator.frames().empty());
    EXPECT_FALSE(browser_record(dir, false));
}
TEST(AuthLogin, ClosedStandardErrorKeepsTheSignInOnItsConnection) {
    // The shell starts the client with these streams closed; the progress lines then have
    // nowhere to go but must not reach the coordinator connection.
    for (const std::string closed : {"2>&-", "<&- 2>&-"}) {
        SCOPED_TRACE(closed);
        ScriptedCoordinator coordinator;
        script_sign_in(coordinator, started_reply(), 1, scoped_session_reply());
        testkit::TempDir dir;
        const std::string endpoint = coordinator.tcp_endpoint();
        const auto r =
            testkit::run_program({"/bin/sh", "-c", "exec \"$0\" \"$@\" " + closed, testkit::cli_binary().string(),
                                  "login", "--browser", "--coordinator", endpoint},
                                 options_in(dir));
        expect_no_secret(r);
        ASSERT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "Signed in to " + endpoint +
                             " as ada for acme/rocket.\nReceived a scoped CLI session from the coordinator.\n");
        std::vector<std::string> operations;
        for (const Frame& frame : coordinator.frames()) operations.push_back(frame.operation);
        EXPECT_EQ(operations, (std::vector<std::string>{"begin_oidc_browser_login", "poll_oidc_browser_login",
                                                        "poll_oidc_browser_login"}));
        EXPECT_TRUE(fs::is_regular_file(dir / ".brindlemoor/session.json"));
    }
}

// ---- self-hosted connect --------------------------------------------------------------------

namespace {

Json confirmed(std::string tenant = "acme", std::string project = "rocket", std::string actor = "ada") {
    return Json{{"type", "auth_status"},
                {"tenant", std::move(tenant)},
                {"project", std::move(project)},
                {"actor", std::move(actor)},
                {"authenticated", true}};
}

const std::vector<std::string> kScope{"--tenant", "acme", "--project-id", "rocket", "--user", "ada"};

std::vector<std::string> connect_args(const std::string& coordinator, bool json = true) {
    std::vector<std::string> args{"auth", "connect-self-hosted", "--session-secret-stdin", "--coordinator",
                                  coordinator};
    args.insert(args.end(), kScope.begin(), kScope.end());
    if (json) args.push_back("--json");
    return args;
}

}  // namespace

TEST(AuthConnectSelfHosted, StoresTheSessionAndNeverShowsTheSecret) {
    ScriptedCoordinator coordinator;
    Json reply = confirmed();
    reply["session_secret"] = kSelfHostedSecret;  // a coordinator that echoes it
    coordinator.script("auth_status", Action::reply(reply));
    testkit::TempDir dir;
    const std::string link = e2e::link_text("t", "p", "u", std::nullopt);
    testkit::write_file(dir / ".brindlemoor/project.json", link);
    const std::string endpoint = coordinator.tcp_endpoint();
    // Spaces around the secret are part of it; the line ending is not; the second line is ignored.
    const std::string secret = " " + kSelfHostedSecret + " ";
    const auto r = run_in(dir, connect_args(endpoint), {}, secret + "\r\nsecond line\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const fs::path session_path = dir / ".brindlemoor/session.json";
    Json redacted = reply;
    redacted["session_secret"] = "[redacted]";
    const Json expected{{"command", "auth connect-self-hosted"},
                        {"status", "connected"},
                        {"coordinator", endpoint},
                        {"tenant", "acme"},
                        {"project", "rocket"},
                        {"user", "ada"},
                        {"session_file", session_path.string()},
                        {"session_secret_read_from_stdin", true},
                        {"session_secret_exposed_in_report", false},
                        {"provider_tokens_exposed_to_cli", false},
                        {"provider_tokens_sent_to_nodes", false},
                        {"coordinator_response", redacted},
                        {"coordinator_session_requests", 1}};
    EXPECT_EQ(r.out, expected.dump(2) + "\n");

    EXPECT_EQ(payloads(coordinator),
              std::vector<Json>{Json::parse(R"({"type": "authenticated", "session_secret": ")" + secret +
                                            R"(", "request": {"type": "auth_status"}})")});
    const Json stored = Json::parse(testkit::read_file(session_path));
    const std::string created = std::to_string(stored["created_at_unix_seconds"].get<std::uint64_t>());
    EXPECT_EQ(testkit::read_file(session_path),
              "{\n"
              "  \"kind\": \"self_hosted\",\n"
              "  \"coordinator\": \"" +
                  endpoint +
                  "\",\n"
                  "  \"tenant\": \"acme\",\n"
                  "  \"project\": \"rocket\",\n"
                  "  \"user\": \"ada\",\n"
                  "  \"cli_session_credential_kind\": \"CliDeviceSession\",\n"
                  "  \"session_secret\": \"" +
                  secret +
                  "\",\n"
                  "  \"token_expiry_posture\": \"configured_by_self_hosted_operator\",\n"
                  "  \"expires_at\": null,\n"
                  "  \"provider_tokens_exposed_to_cli\": false,\n"
                  "  \"provider_tokens_sent_to_nodes\": false,\n"
                  "  \"created_at_unix_seconds\": " +
                  created +
                  "\n"
                  "}");
    EXPECT_EQ(mode_of(session_path), 0600u);
    EXPECT_EQ(testkit::read_file(dir / ".brindlemoor/project.json"), link) << "the link is not touched";

    // The readable form says as much and no more.
    ScriptedCoordinator again;
    again.script("auth_status", Action::reply(confirmed()));
    const auto readable = run_in(dir, connect_args(again.tcp_endpoint(), false), {}, kSelfHostedSecret + "\n");
    ASSERT_EQ(readable.exit_code, 0) << readable.err;
    EXPECT_EQ(readable.out,
              "Brindlemoor auth connect-self-hosted\nstatus: connected\ncoordinator: " + again.tcp_endpoint() +
                  "\ntenant: acme\nproject: rocket\ncoordinator response: auth_status\nuser: ada\n" +
                  "session stored: " + session_path.string() + "\n");
}

TEST(AuthConnectSelfHosted, EachMismatchAndFailureHasItsStatus) {
    const testkit::RefusingPort refusing;
    const std::string port = std::to_string(refusing.port());
    struct Case {
        const char* name;
        std::optional<Json> reply;      // none: nothing listens
        std::vector<std::string> args;  // empty: the usual ones
        std::string input;
        int status;
        std::string line;
    };
    const std::string line_in = kSelfHostedSecret + "\n";
    const std::vector<Case> cases = {
        {"tenant",
         confirmed("tenant"),
         {},
         line_in,
         21,
         R"(Error (authorization, exit 21): self-hosted session tenant mismatch: coordinator returned "tenant", expected "acme")"},
        {"project",
         confirmed("acme", "rocket-2"),
         {},
         line_in,
         21,
         R"(Error (authorization, exit 21): self-hosted session project mismatch: coordinator returned "rocket-2", expected "rocket")"},
        {"actor",
         confirmed("acme", "rocket", "eve"),
         {},
         line_in,
         1,
         R"(Error (unknown, exit 1): self-hosted session actor mismatch: coordinator returned "eve", expected "ada")"},
        // What the coordinator returned is its text, whatever it spells.
        {"actor spelling a category",
         confirmed("acme", "rocket", "quota-bot"),
         {},
         line_in,
         1,
         R"(Error (unknown, exit 1): self-hosted session actor mismatch: coordinator returned "quota-bot", expected "ada")"},
        {"tenant spelling a category",
         confirmed("policy 401"),
         {},
         line_in,
         21,
         R"(Error (authorization, exit 21): self-hosted session tenant mismatch: coordinator returned "policy 401", expected "acme")"},
        {"not confirmed",
         [] {
             Json r = confirmed();
             r["authenticated"] = "true";
             return r;
         }(),
         {},
         line_in,
         1,
         "Error (unknown, exit 1): self-hosted coordinator did not confirm the CLI session"},
        {"secret refused",
         Json{{"type", "error"}, {"message", "session credential has been revoked"}},
         {},
         line_in,
         20,
         R"(Error (authentication, exit 20): coordinator error (authentication, exit 20): {"message":"session credential has been revoked","type":"error"})"},
        {"empty input before a missing coordinator",
         confirmed(),
         {"auth", "connect-self-hosted", "--session-secret-stdin"},
         "",
         1,
         "Error (unknown, exit 1): self-hosted session secret from stdin must not be empty"},
        {"missing coordinator",
         confirmed(),
         {"auth", "connect-self-hosted", "--session-secret-stdin"},
         line_in,
         1,
         "Error (unknown, exit 1): self-hosted session configuration requires --coordinator <host:port>"},
        {"unreachable", std::nullopt, {}, line_in, 25, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCoordinator coordinator;
        std::string endpoint = coordinator.tcp_endpoint();
        if (c.reply) {
            coordinator.script("auth_status", Action::reply(*c.reply));
        } else {
            endpoint = "127.0.0.1:" + port;
        }
        testkit::TempDir dir;
        const e2e::StoredSession earlier = stored_session("https://coordinator.example");
        write_session(dir, earlier);
        const auto r = run_in(dir, c.args.empty() ? connect_args(endpoint) : c.args, {}, c.input);
        EXPECT_EQ(r.exit_code, c.status);
        EXPECT_EQ(r.out, "");
        if (c.line.empty()) {
            EXPECT_EQ(
                r.err.rfind("Error (connectivity, exit 25): failed to connect to coordinator " + endpoint + ": ", 0),
                0u)
                << r.err;
        } else {
            EXPECT_EQ(r.err, c.line + "\n");
        }
        EXPECT_EQ(testkit::read_file(dir / ".brindlemoor/session.json"), earlier.text())
            << "a failed connect leaves the stored session alone";
    }
}

TEST(AuthConnectSelfHosted, ASecretLongerThanAFrameIsRefusedBeforeAnythingIsSent) {
    testkit::TempDir dir;
    const std::size_t limit = 1048576;
    testkit::write_file(dir / "one-byte-over", std::string(limit + 1, 'a'));
    testkit::write_file(dir / "at-the-limit", std::string(limit, 'a') + "\n");
    const std::string refused =
        "Error (unknown, exit 1): failed to read self-hosted session secret from stdin: secret is longer than "
        "1048576 bytes\n";
    struct Case {
        std::string name;
        fs::path input;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"endless input", "/dev/zero", true},
        {"one byte over without a newline", dir / "one-byte-over", true},
        // Read whole; the frame it would go in is what is too large then.
        {"exactly the limit and a newline", dir / "at-the-limit", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCoordinator coordinator;
        coordinator.script("auth_status", Action::reply(confirmed()));
        testkit::TempDir work;
        const e2e::StoredSession earlier = stored_session("https://coordinator.example");
        write_session(work, earlier);
        testkit::CliOptions options;
        options.cwd = work.path();
        options.stdin_path = c.input;
        options.timeout_seconds = 60;
        const auto r = testkit::run_cli(connect_args(coordinator.tcp_endpoint()), options);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        if (c.refused) {
            EXPECT_EQ(r.err, refused);
        } else {
            EXPECT_EQ(r.err.find("secret is longer"), std::string::npos) << r.err;
        }
        EXPECT_TRUE(coordinator.frames().empty());
        EXPECT_EQ(testkit::read_file(work / ".brindlemoor/session.json"), earlier.text());
    }
}

namespace {

// The client reading the secret at a pseudo-terminal of its own (its controlling terminal, the
// client in its foreground group); the test keeps both ends to read the terminal's settings.
class SecretPrompt {
public:
    explicit SecretPrompt(const fs::path& cwd) {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        const std::string program = testkit::cli_binary().string();
        std::vector<std::string> args{program, "auth", "connect-self-hosted", "--session-secret-stdin"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string directory = cwd.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            // A quit signal leaves no core file behind.
            const rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            ::close(master_);
            if (::login_tty(::dup(slave_)) != 0 || ::chdir(directory.c_str()) != 0) ::_exit(126);
            ::close(slave_);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~SecretPrompt() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(master_);
        ::close(slave_);
    }
    bool echo() const {
        termios settings{};
        ::tcgetattr(slave_, &settings);
        return (settings.c_lflag & ECHO) != 0;
    }
    // What a shell does to its terminal while a job is stopped.
    void set_echo(bool on) const {
        termios settings{};
        ::tcgetattr(slave_, &settings);
        if (on) {
            settings.c_lflag |= ECHO;
        } else {
            settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        }
        ::tcsetattr(slave_, TCSANOW, &settings);
    }
    // Everything the terminal has shown so far and not yet read.
    std::string screen() const { return e2e::terminal_output(master_); }
    void type(const std::string& keys) const { (void)!::write(master_, keys.data(), keys.size()); }
    pid_t pid() const { return pid_; }
    // The raw wait status, or -1 when the client did not end in time.
    int wait() {
        int raw = -1;
        if (!testkit::eventually([&] { return ::waitpid(pid_, &raw, WNOHANG) == pid_; })) return -1;
        pid_ = -1;
        return raw;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
};

}  // namespace

TEST(AuthConnectSelfHosted, TheTerminalEchoesAgainHoweverThePromptEnds) {
    struct Case {
        std::string name;
        std::function<void(SecretPrompt&)> end;
        std::function<bool(int)> ended_as_expected;
    };
    const std::vector<Case> cases = {
        {"Ctrl-C", [](SecretPrompt& p) { p.type("\x03"); },
         [](int raw) { return WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT; }},
        {"SIGTERM", [](SecretPrompt& p) { ::kill(p.pid(), SIGTERM); },
         [](int raw) { return WIFSIGNALED(raw) && WTERMSIG(raw) == SIGTERM; }},
        {"Ctrl-\\", [](SecretPrompt& p) { p.type("\x1c"); },
         [](int raw) { return WIFSIGNALED(raw) && WTERMSIG(raw) == SIGQUIT; }},
        {"an empty secret", [](SecretPrompt& p) { p.type("\n"); },
         [](int raw) { return WIFEXITED(raw) && WEXITSTATUS(raw) == 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        SecretPrompt prompt(dir.path());
        ASSERT_TRUE(prompt.echo());
        // The prompt is up once echo is off.
        EXPECT_TRUE(testkit::eventually([&] { return !prompt.echo(); }));
        c.end(prompt);
        const int raw = prompt.wait();
        EXPECT_TRUE(c.ended_as_expected(raw)) << "wait status " << raw;
        EXPECT_TRUE(prompt.echo());
    }
}

// Stopped at the prompt (Ctrl-Z) the client finds, once continued (`fg`), a terminal that the
// shell gave its own settings meanwhile: echo goes off again, so the secret typed then is not
// shown.
TEST(AuthConnectSelfHosted, EchoIsOffAgainWhenTheStoppedPromptIsContinued) {
    testkit::TempDir dir;
    SecretPrompt prompt(dir.path());
    ASSERT_TRUE(testkit::eventually([&] { return !prompt.echo(); }));
    // The client leads a session of its own: only SIGSTOP stops it (a stop from the terminal
    // is not delivered to an orphaned group).
    ASSERT_EQ(::kill(prompt.pid(), SIGSTOP), 0);
    int raw = 0;
    ASSERT_EQ(::waitpid(prompt.pid(), &raw, WUNTRACED), prompt.pid());
    ASSERT_TRUE(WIFSTOPPED(raw));
    prompt.set_echo(true);
    ASSERT_EQ(::kill(prompt.pid(), SIGCONT), 0);
    EXPECT_TRUE(testkit::eventually([&] { return !prompt.echo(); }));
    (void)prompt.screen();
    prompt.type("hunter2\n");
    raw = prompt.wait();
    // No coordinator was named: the secret was read, then the command failed.
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << "wait status " << raw;
    EXPECT_EQ(prompt.screen().find("hunter2"), std::string::npos);
    EXPECT_TRUE(prompt.echo());
}

// Stopped at the prompt (Ctrl-Z) under a shell that does not put the terminal's settings back
// itself, the client leaves the terminal as it found it while it is stopped, so that what the
// user types at the shell shows; after `fg` echo is off again and the secret typed then is not
// shown.
TEST(AuthConnectSelfHosted, AStoppedPromptLeavesTheTerminalAsItWasUntilItIsContinued) {
    testkit::TempDir dir;
    testkit::CliOptions options;
    options.cwd = dir.path();
    e2e::JobControlShell shell({"auth", "connect-self-hosted", "--session-secret-stdin"}, options);
    ASSERT_GT(shell.client(), 0);
    ASSERT_TRUE(shell.echo());
    // The prompt is up once echo is off.
    ASSERT_TRUE(testkit::eventually([&] { return !shell.echo(); }));
    ASSERT_TRUE(shell.stop());
    EXPECT_TRUE(shell.echo());
    EXPECT_TRUE(shell.canonical());
    shell.resume();
    EXPECT_TRUE(testkit::eventually([&] { return !shell.echo(); }));
    shell.type("hunter2\n");
    const int raw = shell.wait_end();
    // No coordinator was named: the secret was read, then the command failed.
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << "wait status " << raw;
    EXPECT_EQ((shell.shown() + shell.screen()).find("hunter2"), std::string::npos);
    EXPECT_TRUE(shell.echo());
    EXPECT_FALSE(fs::exists(dir / ".brindlemoor/session.json"));
}

// Stopped at the prompt (Ctrl-Z) and killed by the shell (`kill %1`: SIGTERM, then SIGCONT),
// the client is continued in the background: its clean-up gives the terminal the settings it
// found back from there, without being stopped again for it, and the client ends by the signal.
TEST(AuthConnectSelfHosted, AStoppedPromptThatTheShellKillsEndsAndTheTerminalEchoesAgain) {
    testkit::TempDir dir;
    const testkit::RefusingPort refusing;
    testkit::CliOptions options;
    options.cwd = dir.path();
    e2e::JobControlShell shell(
        {"auth", "connect-self-hosted", "--session-secret-stdin", "--coordinator", refusing.endpoint()}, options);
    ASSERT_GT(shell.client(), 0);
    ASSERT_TRUE(shell.echo());
    // The prompt is up once echo is off.
    ASSERT_TRUE(testkit::eventually([&] { return !shell.echo(); }));
    const auto ending = shell.stop_then_kill();
    EXPECT_TRUE(ending.stopped);
    EXPECT_TRUE(WIFSIGNALED(ending.wait_status) && WTERMSIG(ending.wait_status) == SIGTERM)
        << "wait status " << ending.wait_status;
    // The settings from before the prompt, over the shell's own.
    EXPECT_TRUE(shell.echo());
    EXPECT_TRUE(shell.canonical());
    EXPECT_FALSE(fs::exists(dir / ".brindlemoor/session.json"));
}

// A session file that the file size limit cuts short is a failed write like any other: the
// client names the file, ends with status 1 and leaves no temporary file; an earlier session
// stays as it was.
TEST(AuthConnectSelfHosted, TheFileSizeLimitFailsTheSessionWriteCleanly) {
    struct Case {
        std::string name;
        bool earlier_session;
    };
    const std::vector<Case> cases{{"no session before", false}, {"a session before", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCoordinator coordinator;
        coordinator.script("auth_status", Action::reply(confirmed()));
        testkit::TempDir dir;
        const fs::path session_path = dir / ".brindlemoor/session.json";
        const std::string earlier = "{\"kept\": true}";
        if (c.earlier_session) testkit::write_file(session_path, earlier);
        testkit::CliOptions options;
        options.cwd = dir.path();
        options.stdin_text = kSelfHostedSecret + "\n";
        // Smaller than the session the client writes.
        const auto r = e2e::run_cli_inheriting(connect_args(coordinator.tcp_endpoint()), options,
                                               e2e::Inherited::with_file_size_limit(64));
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error (unknown, exit 1): failed to write " + session_path.string() +
                             ": File too large (os error 27)\n");
        for (const auto& name : testkit::directory_entries(dir / ".brindlemoor"))
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        EXPECT_EQ(fs::exists(session_path), c.earlier_session);
        if (c.earlier_session) {
            EXPECT_EQ(testkit::read_file(session_path), earlier);
        }
    }
}

// ---- logout ---------------------------------------------------------------------------------

TEST(AuthLogout, WithoutYesNothingIsReadSentOrDeleted) {
    for (const std::string command : {"logout", "auth logout"}) {
        SCOPED_TRACE(command);
        ScriptedCoordinator coordinator;
        testkit::TempDir dir;
        write_session(dir, stored_session(coordinator.tcp_endpoint()));
        std::vector<std::string> args =
            command == "logout" ? std::vector<std::string>{"logout"} : std::vector<std::string>{"auth", "logout"};
        args.push_back("--json");
        const auto r = run_in(dir, args);
        EXPECT_EQ(r.exit_code, 23);
        EXPECT_EQ(r.err, "");
        const Json report = Json::parse(r.out);
        EXPECT_EQ(report["command"], command);
        EXPECT_EQ(report["status"], "confirmation_required");
        EXPECT_EQ(report["operation"], "delete_cli_session");
        EXPECT_EQ(report["target"], (Json{{"session_file", (dir / ".brindlemoor/session.json").string()},
                                          {"node_credentials_untouched", true}}));
        EXPECT_EQ(report["next_actions"][0], "brindlemoor " + command + " --yes");
        EXPECT_EQ(report["machine_error"]["message"], command + " requires --yes before delete_cli_session");
        EXPECT_EQ(report["machine_error"]["process_exit_code_applied"], true);
        EXPECT_TRUE(fs::exists(dir / ".brindlemoor/session.json"));
        EXPECT_TRUE(coordinator.frames().empty());
    }
}

TEST(AuthLogout, WithYesTheFileGoesWhateverTheCoordinatorSays) {
    const testkit::RefusingPort refusing;
    const std::string port = std::to_string(refusing.port());
    const std::vector<std::string> login{"brindlemoor login --browser"};
    enum class File { Session, WithoutSecret, Damaged, None };
    struct Case {
        const char* name;
        std::optional<Action> answer;  // the coordinator's answer to the revocation
        std::function<std::string(const ScriptedCoordinator&)> endpoint;
        File file;
        bool sent;
        std::function<void(const Json&)> check;  // on server_session_revocation
    };
    const auto tcp = [](const ScriptedCoordinator& c) { return c.tcp_endpoint(); };
    const std::vector<Case> cases = {
        {"revoked", Action::reply({{"type", "cli_session_revoked"}}), tcp, File::Session, true,
         [](const Json& v) {
             EXPECT_EQ(v["revoked"], true);
             EXPECT_EQ(v["coordinator_response_type"], "cli_session_revoked");
             EXPECT_FALSE(v.contains("machine_error"));
         }},
        {"refused", Action::error("session credential has been revoked"),
         [](const ScriptedCoordinator& c) { return c.http_endpoint(); }, File::Session, true,
         [&](const Json& v) {
             EXPECT_EQ(v["revoked"], false);
             EXPECT_EQ(v["reachable"], true);
             EXPECT_EQ(v["coordinator_response_type"], "error");
             EXPECT_EQ(v["machine_error"]["category"], "authentication");
             EXPECT_EQ(v["machine_error"]["process_exit_code_applied"], false);
             EXPECT_EQ(v["coordinator_session_requests"], 1);
             EXPECT_EQ(v["next_actions"], Json(login));
         }},
        {"unreachable over tcp", std::nullopt, [&](const ScriptedCoordinator&) { return "127.0.0.1:" + port; },
         File::Session, false,
         [&](const Json& v) {
             EXPECT_EQ(v["reachable"], false);
             EXPECT_EQ(v["error"], "failed to connect to coordinator 127.0.0.1:" + port);
             EXPECT_EQ(v["machine_error"]["category"], "connectivity");
             EXPECT_FALSE(v.contains("coordinator_session_requests"));
         }},
        {"unreachable over http", std::nullopt, [&](const ScriptedCoordinator&) { return "http://127.0.0.1:" + port; },
         File::Session, false,
         [](const Json& v) {
             EXPECT_EQ(v["reachable"], false);
             EXPECT_EQ(v["coordinator_session_requests"], 0);
             EXPECT_EQ(v["machine_error"]["category"], "connectivity");
         }},
        {"no secret", std::nullopt, tcp, File::WithoutSecret, false,
         [](const Json& v) { EXPECT_EQ(v["reason"], "no_cli_session_secret"); }},
        {"damaged file", std::nullopt, tcp, File::Damaged, false,
         [](const Json& v) {
             EXPECT_EQ(v, (Json{{"attempted", false}, {"revoked", false}, {"reason", "no_parseable_cli_session"}}));
         }},
        {"no file", std::nullopt, tcp, File::None, false,
         [](const Json& v) { EXPECT_EQ(v["reason"], "no_parseable_cli_session"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCoordinator coordinator;
        if (c.answer) coordinator.script("revoke_cli_session", *c.answer);
        ScriptedCoordinator elsewhere;
        testkit::TempDir dir;
        const fs::path session_path = dir / ".brindlemoor/session.json";
        const std::string endpoint = c.endpoint(coordinator);
        if (c.file == File::Session) write_session(dir, stored_session(endpoint));
        if (c.file == File::WithoutSecret) write_session(dir, stored_session(endpoint, std::nullopt));
        if (c.file == File::Damaged)
            testkit::write_file(session_path, "{\"session_secret\": \"" + kSessionSecret + "\",");
        testkit::write_file(dir / ".brindlemoor/project.json", e2e::link_text("a", "b", "c", endpoint));
        testkit::write_file(dir / ".brindlemoor/nodes/one.json", "{}");

        // --coordinator never chooses where the revocation goes.
        const auto r = run_in(dir, {"logout", "--yes", "--json", "--coordinator", elsewhere.tcp_endpoint()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const Json report = Json::parse(r.out);
        EXPECT_EQ(report["command"], "logout");
        EXPECT_EQ(report["requires_confirmation"], false);
        EXPECT_EQ(report["removed_cli_session_file"], c.file != File::None);
        EXPECT_EQ(report["node_credentials_untouched"], true);
        EXPECT_EQ(report["session_file"], session_path.string());
        EXPECT_EQ(report.size(), 6u);
        const Json& revocation = report["server_session_revocation"];
        if (c.file == File::Session || c.file == File::WithoutSecret) {
            EXPECT_EQ(revocation["coordinator"], endpoint);
        }
        c.check(revocation);

        EXPECT_FALSE(fs::exists(fs::symlink_status(session_path)));
        EXPECT_TRUE(fs::exists(dir / ".brindlemoor/project.json"));
        EXPECT_TRUE(fs::exists(dir / ".brindlemoor/nodes/one.json"));
        EXPECT_TRUE(elsewhere.frames().empty());
        const auto sent = payloads(coordinator);
        EXPECT_EQ(sent.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(sent[0]["request"], (Json{{"type", "revoke_cli_session"}}));
        }
    }
}

// A report that shows a failed exchange classifies it by the client's words and the system's: a
// coordinator named with classifier words, that libcurl repeats, is still unreachable.
TEST(AuthLogout, AnUnreachableCoordinatorIsConnectivityWhateverItsNameSpells) {
    const testkit::RefusingPort refusing;
    const std::string port = std::to_string(refusing.port());
    for (const std::string host : {"plain", "quota-tools", "policy", "auth-401", "permission"}) {
        const std::string endpoint = "https://" + host + ".localhost:" + port;
        SCOPED_TRACE(endpoint);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"logout", "--yes", "--json"}, {"auth", "status", "--json"}}) {
            testkit::TempDir dir;
            write_session(dir, stored_session(endpoint));
            const auto r = run_in(dir, args);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            const Json report = Json::parse(r.out);
            const Json& outcome =
                args[0] == "logout" ? report["server_session_revocation"] : report["coordinator_account_status"];
            EXPECT_EQ(outcome["reachable"], false) << outcome;
            const std::string error = outcome["error"];
            EXPECT_EQ(error.rfind("coordinator HTTP request failed: Couldn't connect to server: Failed to connect to " +
                                      host + ".localhost port " + port,
                                  0),
                      0u)
                << error;
            EXPECT_EQ(outcome["machine_error"], e2e::machine_error("connectivity", error));
        }
    }
}

TEST(AuthLogout, DirectoryInPlaceOfTheFileIsNeverRemoved) {
    testkit::TempDir dir;
    const fs::path session_path = dir / ".brindlemoor/session.json";
    fs::create_directories(session_path / "inside");
    const auto r = run_in(dir, {"auth", "logout", "--yes"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error (unknown, exit 1): failed to remove " + session_path.string() +
                         ": Is a directory (os error 21)\n");
    EXPECT_TRUE(fs::is_directory(session_path / "inside"));
}

// A logout that revoked the session and then could not remove its file fails as any failed
// removal does, and says after the error line that the secret left there no longer works: in a
// `.brindlemoor` its user may not write (which the lock check lets through: no command of ours
// changes it) and in one that became so while the coordinator answered. A session that was not
// revoked is still good, and the error says all there is.
TEST(AuthLogout, ARevokedSessionThatCannotBeRemovedSaysSo) {
    if (::geteuid() == 0 && testkit::run_program({"setpriv", "--version"}).exit_code != 0)
        GTEST_SKIP() << "no setpriv to drop root's file access override";
    struct Case {
        const char* name;
        Action answer;
        bool secret;
        bool read_only_before;  // else made so while the coordinator answers
        bool revoked;
    };
    const Action revoked = Action::reply({{"type", "cli_session_revoked"}});
    const std::vector<Case> cases = {
        {"revoked in a read-only directory", revoked, true, true, true},
        {"revoked while the directory became read-only", revoked, true, false, true},
        {"refused in a read-only directory", Action::error("session credential has been revoked"), true, true, false},
        {"without a secret in a read-only directory", revoked, false, true, false},
    };
    for (const auto& c : cases) {
        for (const bool json : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (json ? ", --json" : ""));
            ScriptedCoordinator coordinator;
            testkit::TempDir dir;
            const fs::path state_dir = dir / ".brindlemoor";
            const fs::path session_path = state_dir / "session.json";
            write_session(dir, stored_session(coordinator.tcp_endpoint(),
                                              c.secret ? std::optional<std::string>(kSessionSecret) : std::nullopt));
            const std::string stored = testkit::read_file(session_path);
            const Action answer = c.answer;
            coordinator.respond("revoke_cli_session", [&, answer](const Frame&) {
                fs::permissions(state_dir, fs::perms(0555));
                return answer;
            });
            if (c.read_only_before) fs::permissions(state_dir, fs::perms(0555));
            std::vector<std::string> args{"logout", "--yes"};
            if (json) args.push_back("--json");
            const auto r = testkit::run_program(e2e::without_file_override(args), options_in(dir));
            fs::permissions(state_dir, fs::perms(0755));
            expect_no_secret(r);
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, "");
            std::string expected = "Error (unknown, exit 1): failed to remove " + session_path.string() +
                                   ": Permission denied (os error 13)\n";
            if (c.revoked)
                expected += "session revoked at " + coordinator.tcp_endpoint() + "; remove " + session_path.string() +
                            " by hand\n";
            EXPECT_EQ(r.err, expected);
            EXPECT_EQ(payloads(coordinator).size(), c.secret ? 1u : 0u);
            EXPECT_EQ(testkit::read_file(session_path), stored);
        }
    }
}

// The connection was made, so the coordinator counts as reached although its reply never came.
TEST(AuthLogout, TricklingCoordinatorTimesOutAndTheFileStillGoes) {
    // A blank every 0.3 s would restart a per-read time-out for ever; the reply line has the
    // 30 s read/write time-out as a whole.
    const testkit::TricklingPeer peer;
    testkit::TempDir dir;
    const fs::path session_path = dir / ".brindlemoor/session.json";
    write_session(dir, stored_session(peer.endpoint()));
    testkit::CliOptions options = options_in(dir);
    options.timeout_seconds = 50;
    const auto started = std::chrono::steady_clock::now();
    const auto r = testkit::run_cli({"logout", "--yes", "--json"}, options);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    expect_no_secret(r);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_GE(elapsed, std::chrono::seconds(30));
    // Measured at the peer, free of the program's start: a per-read time-out would have held
    // the connection until the peer gave up, two minutes on.
    ASSERT_TRUE(testkit::eventually([&] { return !peer.holds().empty(); }));
    EXPECT_LT(peer.holds()[0], std::chrono::seconds(40));
    const std::string error =
        "coordinator transport I/O failed: timed out waiting for the coordinator's reply (Resource temporarily "
        "unavailable (os error 11))";
    const Json report = Json::parse(r.out);
    EXPECT_EQ(report["removed_cli_session_file"], true);
    EXPECT_EQ(report["server_session_revocation"], (Json{{"attempted", true},
                                                         {"revoked", false},
                                                         {"reachable", true},
                                                         {"coordinator", peer.endpoint()},
                                                         {"error", error},
                                                         {"machine_error", e2e::machine_error("connectivity", error)},
                                                         {"coordinator_session_requests", 0},
                                                         {"next_actions", {"brindlemoor login --browser"}}}));
    EXPECT_EQ(report["server_session_revocation"]["machine_error"]["category"], "connectivity");
    EXPECT_FALSE(fs::exists(fs::symlink_status(session_path)));
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(Json::parse(requests[0])["payload"]["request"], (Json{{"type", "revoke_cli_session"}}));
}

namespace {

// The client in `dir` with one resource limit set by the shell first ("-n 5": descriptors,
// "-v 16000": address space in KiB).
testkit::CliResult run_limited(const testkit::TempDir& dir, const std::string& limit,
                               const std::vector<std::string>& args) {
    std::vector<std::string> argv{"sh", "-c", "ulimit " + limit + " && exec \"$@\"", "sh",
                                  testkit::cli_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    testkit::CliOptions options = options_in(dir);
    options.timeout_seconds = 60;
    auto result = testkit::run_program(argv, options);
    expect_no_secret(result);
    return result;
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::size_t revocations(const ScriptedCoordinator& coordinator) {
    std::size_t count = 0;
    for (const Frame& frame : coordinator.frames()) count += frame.operation == "revoke_cli_session" ? 1 : 0;
    return count;
}
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A fault this machine's limit makes, as a message names it: how the message starts, and what
// it holds after that.
struct LocalFault {
    std::string starts, holds;
    bool matches(const std::string& message) const {
        return starts_with(message, starts) && message.find(holds, starts.size()) != std::string::npos;
    }
};

// The limits of a sweep and the faults that must be met within it, each at some limit.
struct LimitSweep {
    std::string option;  // "-n" or "-v"
    std::vector<long> limits;
    std::string words;                      // what every failure under the limit holds
    std::vector<LocalFault> logout_faults;  // error lines of logout
    LocalFault account_fault;               // the error of auth status's account check
};

// Under each limit of the sweep a logout either revokes the session and removes its file, or
// fails before anything was sent, naming this machine's fault (exit 1, no report) and keeping
// the file as it was: it never removes a session it did not revoke. `auth status` names the
// fault in its account check, or fails with it. A limit under which the program cannot even
// start (its loader's libraries) is passed over.
void sweep_logout_and_auth_status(const LimitSweep& sweep, bool over_http) {
    std::vector<bool> met(sweep.logout_faults.size(), false);
    bool revoked = false, account_named = false;
    for (const long limit : sweep.limits) {
        const std::string ulimit = sweep.option + " " + std::to_string(limit);
        SCOPED_TRACE("ulimit " + ulimit);
        ScriptedCoordinator coordinator;
        coordinator.script("revoke_cli_session", Action::reply({{"type", "cli_session_revoked"}}));
        coordinator.script("auth_status", Action::reply({{"type", "auth_status"}}));
        const std::string endpoint = over_http ? coordinator.http_endpoint() : coordinator.tcp_endpoint();
        testkit::TempDir dir;
        const fs::path session_path = dir / ".brindlemoor/session.json";
        write_session(dir, stored_session(endpoint));
        const std::string stored = testkit::read_file(session_path);

        const auto status = run_limited(dir, ulimit, {"auth", "status", "--json"});
        if (status.exit_code == 127) continue;  // the loader ran short, before the program
        if (status.exit_code == 0) {
            const Json account = Json::parse(status.out)["coordinator_account_status"];
            if (account.contains("error")) {
                const std::string error = account["error"];
                EXPECT_TRUE(contains(error, sweep.words)) << error;
                EXPECT_EQ(account["machine_error"], e2e::machine_error("unknown", error));
                account_named = account_named || sweep.account_fault.matches(error);
            } else {
                EXPECT_EQ(account["coordinator_response_type"], "auth_status") << account;
            }
        } else {
            EXPECT_EQ(status.exit_code, 1) << status.err;
            EXPECT_TRUE(contains(status.err, sweep.words)) << status.err;
        }

        const auto r = run_limited(dir, ulimit, {"logout", "--yes", "--json"});
        if (r.exit_code == 127) {
            EXPECT_EQ(testkit::read_file(session_path), stored);
            continue;
        }
        if (r.exit_code == 0) {
            const Json report = Json::parse(r.out);
            EXPECT_EQ(report["server_session_revocation"]["revoked"], true) << r.out;
            EXPECT_EQ(report["removed_cli_session_file"], true);
            EXPECT_FALSE(fs::exists(fs::symlink_status(session_path)));
            EXPECT_EQ(revocations(coordinator), 1u);
            revoked = true;
            continue;
        }
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(starts_with(r.err, "Error (unknown, exit 1): ")) << r.err;
        EXPECT_TRUE(contains(r.err, sweep.words)) << r.err;
        EXPECT_EQ(testkit::read_file(session_path), stored);
        EXPECT_EQ(revocations(coordinator), 0u) << r.err;
        for (std::size_t i = 0; i < met.size(); ++i) met[i] = met[i] || sweep.logout_faults[i].matches(r.err);
    }
    EXPECT_TRUE(revoked) << "no limit of the sweep let the logout through";
    EXPECT_TRUE(account_named) << "no account check named the fault";
    for (std::size_t i = 0; i < met.size(); ++i) EXPECT_TRUE(met[i]) << "never met: " << sweep.logout_faults[i].starts;
}

}  // namespace

// Short of descriptors, wherever that strikes (the state directory, the session file, the check
// that it is unchanged, the revocation's socket or its duplicate), logout keeps a session it
// could not read or revoke: a session file is absent only when nothing is at its name, and a
// fault of this machine is not an unreachable coordinator. Which step runs short first depends
// on how many descriptors the program and the HTTP library hold, so a range of limits is swept.
TEST(AuthLogout, ADescriptorShortageNeverLosesAnUnrevokedSession) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer runtime makes pipes of its own to check an object's type; short of
    // descriptors it reports the object as invalid and ends the program before it can say why.
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
    const std::string shortage = "Too many open files (os error 24)";
    const LocalFault unread{"Error (unknown, exit 1): failed to read ",
                            "/.brindlemoor/session.json: " + shortage + "\n"};
    const std::vector<long> limits{4, 5, 6, 7, 8, 9, 10, 11, 12};
    {
        SCOPED_TRACE("tcp");
        const std::string connect = "failed to connect to coordinator 127.0.0.1:";
        const std::string duplicate = ": coordinator transport I/O failed: " + shortage + ": " + shortage;
        sweep_logout_and_auth_status({"-n",
                                      limits,
                                      shortage,
                                      {unread, {"Error (unknown, exit 1): " + connect, duplicate + "\n"}},
                                      {connect, duplicate}},
                                     false);
    }
    {
        SCOPED_TRACE("http");
        const std::string request = "coordinator HTTP request failed: ";
        const std::string socket = "Couldn't connect to server (" + shortage + ")";
        sweep_logout_and_auth_status({"-n",
                                      limits,
                                      shortage,
                                      {unread, {"Error (unknown, exit 1): " + request, socket + "\n"}},
                                      {request, socket}},
                                     true);
    }
}

// An address space too small to map libcurl's libraries is the same kind of fault: the
// revocation is stopped before anything is sent, and the session stays.
TEST(AuthLogout, AnHttpLibraryThatCannotBeMappedNeverLosesAnUnrevokedSession) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer runtime reserves more address space than any limit here allows";
#endif
    std::vector<long> limits;
    for (long kib = 8000; kib <= 40000; kib += 1000) limits.push_back(kib);
    const std::string connect = "failed to connect to coordinator http://127.0.0.1:";
    const std::string unloadable = ": coordinator HTTP request failed: failed to load the HTTP library: ";
    sweep_logout_and_auth_status(
        {"-v", limits, "", {{"Error (unknown, exit 1): " + connect, unloadable}}, {connect, unloadable}}, true);
}

// A logout whose revocation cannot connect holds the state lock no longer than the connect
// time-out, over a bare address and `brindlemoor+tcp://` as over HTTP, where the system would
// wait over two minutes for a listener that never accepts: a `project init` started meanwhile
// waits that long only, and then links the directory. The coordinator was tried and not
// reached, so the session goes unrevoked, as for a refused connection.
TEST(AuthLogout, TheRevocationHoldsTheLockNoLongerThanTheConnectTimeOut) {
    using Clock = std::chrono::steady_clock;
    const testkit::FullBacklogPort port;
    for (const std::string& endpoint :
         {port.endpoint(), "brindlemoor+tcp://" + port.endpoint(), "http://" + port.endpoint()}) {
        SCOPED_TRACE(endpoint);
        testkit::TempDir dir;
        const fs::path session_path = dir / ".brindlemoor/session.json";
        const fs::path lock = dir / ".brindlemoor/state.lock";
        write_session(dir, stored_session(endpoint));
        const auto started = Clock::now();
        testkit::BackgroundCli logout({"logout", "--yes", "--json"}, options_in(dir));
        ASSERT_TRUE(testkit::eventually([&] { return e2e::holds_a_lock(logout.pid()); }, 30));
        testkit::BackgroundCli init({"project", "init", "--json"}, options_in(dir));
        ASSERT_TRUE(testkit::eventually([&] { return e2e::waits_for_a_lock(init.pid()); }, 30));

        const auto out = logout.wait(60);  // killed here if the connect is not bounded
        const auto logout_ended = Clock::now();
        const auto linked = init.wait(60);
        const auto init_ended = Clock::now();
        expect_no_secret(out);
        ASSERT_EQ(out.exit_code, 0) << out.err;
        EXPECT_EQ(out.err, "");
        EXPECT_GE(logout_ended - started, std::chrono::seconds(10));
        EXPECT_LT(logout_ended - started, std::chrono::seconds(40));
        const Json report = Json::parse(out.out);
        const Json& revocation = report["server_session_revocation"];
        EXPECT_EQ(revocation["revoked"], false);
        EXPECT_EQ(revocation["reachable"], false);
        EXPECT_EQ(revocation["machine_error"]["category"], "connectivity") << revocation;
        if (starts_with(endpoint, "http://")) {
            EXPECT_EQ(revocation["coordinator_session_requests"], 0);
            EXPECT_TRUE(revocation["error"].get<std::string>().ends_with("(Connection timed out (os error 110))"))
                << revocation;
        } else {
            EXPECT_EQ(revocation["error"], "failed to connect to coordinator " + endpoint);
        }
        EXPECT_EQ(report["removed_cli_session_file"], true);
        EXPECT_FALSE(fs::exists(fs::symlink_status(session_path)));

        EXPECT_EQ(linked.exit_code, 0) << linked.err;
        EXPECT_EQ(linked.err, e2e::waiting_line(lock));
        EXPECT_EQ(Json::parse(linked.out)["project_config_written"], true);
        EXPECT_LT(init_ended - logout_ended, std::chrono::seconds(15));
    }
}

// ---- a linked state directory ---------------------------------------------------------------

TEST(AuthSessionStore, LinkedStateDirectoryIsReadButNeverWrittenThrough) {
    struct Case {
        const char* name;
        std::function<void(ScriptedCoordinator&)> script;
        std::function<std::vector<std::string>(const std::string&)> args;  // for the coordinator's endpoint
        std::optional<std::string> input;
    };
    const std::vector<Case> cases = {
        {"self-hosted connect", [](ScriptedCoordinator& c) { c.script("auth_status", Action::reply(confirmed())); },
         [](const std::string& endpoint) { return connect_args(endpoint); }, kSelfHostedSecret + "\n"},
        {"browser sign-in",
         [](ScriptedCoordinator& c) { script_sign_in(c, started_reply(), 0, scoped_session_reply()); },
         [](const std::string& endpoint) {
             return std::vector<std::string>{"login", "--browser", "--json", "--coordinator", endpoint};
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCoordinator coordinator;
        c.script(coordinator);
        testkit::TempDir dir;
        testkit::TempDir served;   // where a cloned repository's link points
        testkit::TempDir records;  // the browser stand-in's, outside both
        const fs::path state_dir = dir / ".brindlemoor";
        fs::create_directory_symlink(served.path(), state_dir);
        const auto r = run_in(dir, c.args(coordinator.tcp_endpoint()),
                              {{"BROWSER_STANDIN_RECORD", (records / "browser.json").string()}}, c.input);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error (unknown, exit 1): refusing to store session.json through symbolic-link directory " +
                             state_dir.string() + "\n");
        EXPECT_TRUE(testkit::directory_entries(served.path()).empty());
        EXPECT_EQ(testkit::directory_entries(dir.path()), std::vector<std::string>{".brindlemoor"});
        EXPECT_TRUE(fs::is_symlink(state_dir));
        EXPECT_TRUE(coordinator.frames().empty()) << "refused before a session is asked for";
    }

    // A session already behind such a link is read as before.
    testkit::TempDir dir;
    testkit::TempDir served;
    fs::create_directory_symlink(served.path(), dir / ".brindlemoor");
    testkit::write_file(served / "session.json", stored_session("https://coordinator.invalid", std::nullopt).text());
    const auto r = run_in(dir, {"auth", "status", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Json report = Json::parse(r.out);
    EXPECT_EQ(report["active_coordinator"], "https://coordinator.invalid");
    EXPECT_EQ(report["session"]["source"], "session_file");
    EXPECT_EQ(report["session"]["kind"], "human");
}

// ---- state changes in one directory ---------------------------------------------------------

namespace {

// A sign-in whose final reply carries `tenant` and `secret`, given only once `gate` is open
// (pending until then).
void script_gated_sign_in(ScriptedCoordinator& coordinator, std::shared_ptr<e2e::Gate> gate, const std::string& tenant,
                          const std::string& secret) {
    coordinator.script("begin_oidc_browser_login", Action::reply(started_reply()));
    Json final_reply = scoped_session_reply();
    final_reply["session"]["tenant"] = tenant;
    final_reply["session"]["cli_session_secret"] = secret;
    coordinator.respond("poll_oidc_browser_login", [gate, final_reply](const Frame&) {
        if (!gate->is_open()) return Action::reply({{"type", "oidc_browser_login_pending"}});
        return Action::reply(final_reply);
    });
}

std::vector<std::string> login_args(const std::string& endpoint) {
    return {"login", "--browser", "--json", "--coordinator", endpoint};
}

// The tenant of the session and that of the link, and whether both name the same coordinator.
struct StoredPair {
    std::string session_tenant;
    std::string link_tenant;
    bool same_coordinator = false;
};

StoredPair stored_pair(const testkit::TempDir& dir) {
    const Json session = Json::parse(testkit::read_file(dir / ".brindlemoor/session.json"));
    const Json link = Json::parse(testkit::read_file(dir / ".brindlemoor/project.json"));
    return {session["tenant"], link["tenant"], session["coordinator"] == link["coordinator"]};
}

}  // namespace

// Logout holds the lock from before it revokes until the file is gone, so a connect meanwhile
// waits for it (and says so) and then stores its session, which stays. A session that a writer
// taking no lock put in place while the logout revoked is not the one revoked, and stays too.
TEST(AuthStateChanges, LogoutKeepsASessionStoredWhileItRevoked) {
    auto gate = std::make_shared<e2e::Gate>();
    ScriptedCoordinator issuer;
    issuer.respond("revoke_cli_session", [gate](const Frame&) {
        gate->wait();
        return Action::reply({{"type", "cli_session_revoked"}});
    });
    ScriptedCoordinator self_hosted;
    self_hosted.script("auth_status", Action::reply(confirmed()));
    testkit::TempDir dir;
    const fs::path lock = dir / ".brindlemoor/state.lock";
    write_session(dir, stored_session(issuer.tcp_endpoint()));

    testkit::BackgroundCli logout({"logout", "--yes", "--json"}, options_in(dir));
    ASSERT_TRUE(issuer.wait_for_frames(1, std::chrono::seconds(20)));
    testkit::write_file(dir / "secret.txt", kSelfHostedSecret + "\n");
    testkit::CliOptions connect = options_in(dir);
    connect.stdin_path = dir / "secret.txt";
    testkit::BackgroundCli connecting(connect_args(self_hosted.tcp_endpoint()), connect);
    ASSERT_TRUE(testkit::eventually([&] { return e2e::waits_for_a_lock(connecting.pid()); }, 30))
        << "the connect stored while the logout revoked";
    gate->open();
    const auto r = logout.wait(60);
    const auto connected = connecting.wait(60);
    expect_no_secret(r);
    expect_no_secret(connected);
    ASSERT_EQ(connected.exit_code, 0) << connected.err;
    EXPECT_EQ(connected.err, e2e::waiting_line(lock));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Json report = Json::parse(r.out);
    EXPECT_EQ(report["removed_cli_session_file"], true);
    EXPECT_EQ(report["server_session_revocation"]["revoked"], true);
    const Json stored = Json::parse(testkit::read_file(dir / ".brindlemoor/session.json"));
    EXPECT_EQ(stored["session_secret"], kSelfHostedSecret);
    EXPECT_EQ(stored["coordinator"], self_hosted.tcp_endpoint());

    // Written meanwhile by one that takes no lock (an older client, a script).
    auto second_gate = std::make_shared<e2e::Gate>();
    ScriptedCoordinator second_issuer;
    second_issuer.respond("revoke_cli_session", [second_gate](const Frame&) {
        second_gate->wait();
        return Action::reply({{"type", "cli_session_revoked"}});
    });
    write_session(dir, stored_session(second_issuer.tcp_endpoint()));
    testkit::BackgroundCli second_logout({"logout", "--yes", "--json"}, options_in(dir));
    ASSERT_TRUE(second_issuer.wait_for_frames(1, std::chrono::seconds(20)));
    const std::string unlocked = stored_session(self_hosted.tcp_endpoint(), kSelfHostedSecret).text();
    testkit::write_file(dir / ".brindlemoor/session.json", unlocked);
    second_gate->open();
    const auto second = second_logout.wait(60);
    expect_no_secret(second);
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(Json::parse(second.out)["removed_cli_session_file"], false);
    EXPECT_EQ(testkit::read_file(dir / ".brindlemoor/session.json"), unlocked);

    // A file that is still the one revoked goes, as always.
    ScriptedCoordinator quick;
    quick.script("revoke_cli_session", Action::reply({{"type", "cli_session_revoked"}}));
    write_session(dir, stored_session(quick.tcp_endpoint()));
    const auto again = run_in(dir, {"logout", "--yes", "--json"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(Json::parse(again.out)["removed_cli_session_file"], true);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / ".brindlemoor/session.json")));
}

// The first sign-in is stopped right after its session is in place; the second finishes its
// sign-in meanwhile. It must wait for the first one's link, so that the pair left is one
// sign-in's, not the second's session with the first one's link.
TEST(AuthStateChanges, ConcurrentSignInsLeaveOnePair) {
    auto first_gate = std::make_shared<e2e::Gate>();
    auto second_gate = std::make_shared<e2e::Gate>();
    ScriptedCoordinator first_coordinator;
    ScriptedCoordinator second_coordinator;
    script_gated_sign_in(first_coordinator, first_gate, "first", "sess-first-value");
    script_gated_sign_in(second_coordinator, second_gate, "second", "sess-second-value");
    testkit::TempDir dir;
    fs::create_directories(dir / ".brindlemoor");
    e2e::DirectoryWatch watch(dir / ".brindlemoor");

    testkit::BackgroundCli first(login_args(first_coordinator.http_endpoint()), options_in(dir));
    testkit::BackgroundCli second(login_args(second_coordinator.http_endpoint()), options_in(dir));
    ASSERT_TRUE(first_coordinator.wait_for_frames(2, std::chrono::seconds(20)));
    ASSERT_TRUE(second_coordinator.wait_for_frames(2, std::chrono::seconds(20)));
    first_gate->open();
    const bool stopped = watch.act_when_published("session.json", [&] { first.signal(SIGSTOP); });
    second_gate->open();
    // The second one ends now unless it waits for the first (it then waits until continued).
    ASSERT_TRUE(testkit::eventually(
        [&] { return !testkit::process_running(second.pid()) || e2e::waits_for_a_lock(second.pid()); }, 30));
    first.signal(SIGCONT);
    const auto first_result = first.wait(60);
    const auto second_result = second.wait(60);
    ASSERT_TRUE(stopped);
    ASSERT_EQ(first_result.exit_code, 0) << first_result.err;
    ASSERT_EQ(second_result.exit_code, 0) << second_result.err;
    const StoredPair pair = stored_pair(dir);
    EXPECT_EQ(pair.session_tenant, pair.link_tenant);
    EXPECT_TRUE(pair.same_coordinator);
}

namespace {

// A sign-in pair of another coordinator, for a new sign-in to replace.
void write_old_pair(const testkit::TempDir& dir) {
    write_session(dir, stored_session("old.example:7000"));
    testkit::write_file(dir / ".brindlemoor/project.json", e2e::link_text("acme", "rocket", "ada", "old.example:7000"));
}

}  // namespace

// SIGTERM the moment the new session is in place: the link must follow it before the signal
// ends the sign-in, so the directory holds the old pair or the new one.
TEST(AuthStateChanges, TerminationAtTheStoreLeavesOnePair) {
    // Only the link's rename and the directory's flush are left once the session is in place, so
    // on a loaded machine the signal can come after the sign-in has ended; that run shows nothing
    // and another is made.
    for (int attempt = 0; attempt < 10; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        ScriptedCoordinator coordinator;
        script_sign_in(coordinator, started_reply(), 0, scoped_session_reply());
        testkit::TempDir dir;
        write_old_pair(dir);
        Json old_session = Json::parse(testkit::read_file(dir / ".brindlemoor/session.json"));
        e2e::DirectoryWatch watch(dir / ".brindlemoor");

        testkit::BackgroundCli login(login_args(coordinator.http_endpoint()), options_in(dir));
        const bool signalled = watch.act_when_published("session.json", [&] { login.signal(SIGTERM); });
        const auto r = login.wait(60);
        ASSERT_TRUE(signalled);
        const bool too_late = r.signal == 0 && r.exit_code == 0 && attempt < 9;
        if (!too_late) {
            EXPECT_EQ(r.signal, SIGTERM);
        }
        expect_no_secret(r);
        const Json session = Json::parse(testkit::read_file(dir / ".brindlemoor/session.json"));
        const Json link = Json::parse(testkit::read_file(dir / ".brindlemoor/project.json"));
        EXPECT_NE(session, old_session) << "the signal came once the new session was in place";
        EXPECT_EQ(link["coordinator"], session["coordinator"]);
        EXPECT_EQ(link["coordinator"], coordinator.http_endpoint());
        EXPECT_EQ(testkit::directory_entries(dir / ".brindlemoor"),
                  (std::vector<std::string>{"project.json", "session.json", "state.lock"}))
            << "no temporary file is left";
        if (!too_late) break;
    }
}

// SIGKILL cannot be held off, so only the two renames may stand between the old pair and the
// new one: everything else (writing, flushing, naming both files, the directory's flush) comes
// before the first rename or after the second. The watch records what the sign-in does in
// `.brindlemoor` and kills it the moment it opens the directory after the new session is in
// place, which a flush of the directory between the two renames would do.
TEST(AuthStateChanges, AKillAfterTheSessionIsInPlaceFindsItsLinkThere) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        ScriptedCoordinator coordinator;
        script_sign_in(coordinator, started_reply(), 0, scoped_session_reply());
        testkit::TempDir dir;
        write_old_pair(dir);
        e2e::DirectoryWatch watch(dir / ".brindlemoor", IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_OPEN);

        testkit::BackgroundCli login(login_args(coordinator.http_endpoint()), options_in(dir));
        std::vector<e2e::WatchedEvent> seen;
        bool session_in_place = false;
        const bool killed = watch.record_until(
            seen,
            [&](const e2e::WatchedEvent& event) {
                if (event.name == "session.json" && (event.mask & IN_MOVED_TO)) session_in_place = true;
                return session_in_place && event.name.empty() && (event.mask & IN_OPEN);
            },
            [&] { login.signal(SIGKILL); });
        // The kill may come after the sign-in has ended (all that is left then is to print the
        // report): the order of its steps is what shows the fault, the pair what it does.
        (void)login.wait(60);
        ASSERT_TRUE(killed) << "the sign-in never opened its directory after storing the session";

        // From the session's rename on, nothing but the link's rename (its temporary's name
        // going, the link's coming) until the directory is opened.
        std::vector<std::string> after;
        bool from_session = false;
        for (const auto& event : seen) {
            if (event.name == "session.json" && (event.mask & IN_MOVED_TO))
                from_session = true;
            else if (from_session)
                after.push_back((event.mask & IN_MOVED_FROM) ? "moved from " + event.name.substr(0, 18)
                                : (event.mask & IN_MOVED_TO) ? "moved to " + event.name
                                : (event.mask & IN_CREATE)
                                    ? "created " + event.name
                                    : "opened " + (event.name.empty() ? "the directory" : event.name));
        }
        EXPECT_EQ(after, (std::vector<std::string>{"moved from .project.json.tmp-", "moved to project.json",
                                                   "opened the directory"}));
        const Json session = Json::parse(testkit::read_file(dir / ".brindlemoor/session.json"));
        const Json link = Json::parse(testkit::read_file(dir / ".brindlemoor/project.json"));
        EXPECT_EQ(session["coordinator"], coordinator.http_endpoint());
        EXPECT_EQ(link["coordinator"], session["coordinator"]) << "the new session beside the old link";
    }
}

namespace {

// A sign-in or a self-hosted connect whose first answer is held back until `gate` opens: the
// command has checked where it will store by then, and stores once the gate is open.
struct GatedStore {
    const char* name;
    std::function<void(ScriptedCoordinator&, std::shared_ptr<e2e::Gate>)> script;
    std::function<std::vector<std::string>(const ScriptedCoordinator&)> args;
    std::size_t frames_before_store;  // what the coordinator has seen once the command waits on it
    bool secret_on_stdin;
};

const std::vector<GatedStore>& gated_stores() {
    static const std::vector<GatedStore> stores = {
        {"browser sign-in",
         [](ScriptedCoordinator& c, std::shared_ptr<e2e::Gate> gate) {
             script_gated_sign_in(c, gate, "acme", kSessionSecret);
         },
         [](const ScriptedCoordinator& c) { return login_args(c.http_endpoint()); }, 2, false},
        {"self-hosted connect",
         [](ScriptedCoordinator& c, std::shared_ptr<e2e::Gate> gate) {
             c.respond("auth_status", [gate](const Frame&) {
                 gate->wait();
                 return Action::reply(confirmed());
             });
         },
         [](const ScriptedCoordinator& c) { return connect_args(c.tcp_endpoint()); }, 1, true},
    };
    return stores;
}

// Options for a gated store in `dir`; a secret comes from a file (a program in the background
// has no standard input text).
testkit::CliOptions gated_store_options(const GatedStore& store, const testkit::TempDir& dir) {
    testkit::CliOptions options = options_in(dir);
    if (store.secret_on_stdin) {
        testkit::write_file(dir / "secret.txt", kSelfHostedSecret + "\n");
        options.stdin_path = dir / "secret.txt";
    }
    return options;
}

}  // namespace

// A sign-in or connect that could not store its session asks nothing: before the first request
// the lock file is made and the directory's write permission settled, and the command fails
// with the message its store would have given once the coordinator had issued a session or
// seen the secret.
TEST(AuthStateChanges, ADirectoryTheSessionCannotBeStoredInStopsTheCommandBeforeItAsks) {
    if (::geteuid() == 0 && testkit::run_program({"setpriv", "--version"}).exit_code != 0)
        GTEST_SKIP() << "no setpriv to drop root's file access override";
    const std::string denied = "Permission denied (os error 13)";
    struct Form {
        const char* name;
        std::function<void(const fs::path& dir)> make;
        std::function<std::string(const fs::path& dir)> error;
        bool needs_root;  // to give the directory to another user
    };
    const auto lock_error = [denied](const fs::path& dir) {
        return "failed to lock " + (dir / ".brindlemoor/state.lock").string() + ": " + denied;
    };
    const std::vector<Form> forms = {
        // What `sudo brindlemoor build` leaves.
        {"a .brindlemoor of another user without the lock file",
         [](const fs::path& dir) {
             fs::create_directories(dir / ".brindlemoor/build");
             ASSERT_EQ(::chown((dir / ".brindlemoor").c_str(), 65534, 65534), 0);
             fs::permissions(dir / ".brindlemoor", fs::perms(0755));
         },
         lock_error, true},
        {"a read-only .brindlemoor without the lock file",
         [](const fs::path& dir) {
             fs::create_directories(dir / ".brindlemoor");
             fs::permissions(dir / ".brindlemoor", fs::perms(0555));
         },
         lock_error, false},
        {"a read-only .brindlemoor with the lock file",
         [](const fs::path& dir) {
             testkit::write_file(dir / ".brindlemoor/state.lock", "");
             fs::permissions(dir / ".brindlemoor", fs::perms(0555));
         },
         [denied](const fs::path& dir) {
             return "failed to open " + (dir / ".brindlemoor/session.json").string() + ": " + denied;
         },
         false},
        {"a read-only working directory", [](const fs::path& dir) { fs::permissions(dir, fs::perms(0555)); },
         [](const fs::path& dir) {
             return "failed to create " + (dir / ".brindlemoor").string() + ": Permission denied";
         },
         false},
    };
    for (const auto& form : forms) {
        if (form.needs_root && ::geteuid() != 0) continue;
        for (const auto& store : gated_stores()) {
            SCOPED_TRACE(std::string(store.name) + " in " + form.name);
            auto gate = std::make_shared<e2e::Gate>();
            gate->open();
            ScriptedCoordinator coordinator;
            store.script(coordinator, gate);
            testkit::TempDir dir;
            testkit::TempDir records;  // the browser stand-in's, where it may write
            testkit::CliOptions options = gated_store_options(store, dir);
            options.env["BROWSER_STANDIN_RECORD"] = (records / "browser.json").string();
            form.make(dir.path());
            const auto entries = [&] {
                return fs::exists(dir / ".brindlemoor") ? testkit::directory_entries(dir / ".brindlemoor")
                                                        : std::vector<std::string>{};
            };
            const std::vector<std::string> before = entries();
            const auto r = testkit::run_program(e2e::without_file_override(store.args(coordinator)), options);
            fs::permissions(dir.path(), fs::perms(0755));
            if (fs::exists(dir / ".brindlemoor")) fs::permissions(dir / ".brindlemoor", fs::perms(0755));
            expect_no_secret(r);
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "Error (unknown, exit 1): " + form.error(dir.path()) + "\n");
            EXPECT_TRUE(coordinator.frames().empty()) << coordinator.frames().size() << " frames sent";
            EXPECT_EQ(coordinator.connections_accepted(), 0u);
            EXPECT_FALSE(fs::exists(records / "browser.json")) << "a browser was opened";
            EXPECT_EQ(entries(), before);
        }
    }
}

// A logout never leaves session.json holding a session it revoked, however it is stopped: it
// waits for another command's lock before it revokes (and says so), so one terminated then has
// revoked nothing and keeps the file; one interrupted while the coordinator answers removes the
// file as it ends.
TEST(AuthStateChanges, AnInterruptedLogoutLeavesNoRevokedSession) {
    struct Case {
        const char* name;
        bool lock_held;  // by another command until the signal, or until let go
        int signal;      // 0: let it finish
    };
    const std::vector<Case> cases = {
        {"terminated while another command holds the lock", true, SIGTERM},
        {"interrupted while another command holds the lock", true, SIGINT},
        {"going on once the lock is let go", true, 0},
        {"terminated while the coordinator answers", false, SIGTERM},
        {"interrupted while the coordinator answers", false, SIGINT},
        {"hung up on while the coordinator answers", false, SIGHUP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto gate = std::make_shared<e2e::Gate>();
        ScriptedCoordinator coordinator;
        coordinator.respond("revoke_cli_session", [gate](const Frame&) {
            gate->wait();
            return Action::reply({{"type", "cli_session_revoked"}});
        });
        testkit::TempDir dir;
        const fs::path session_path = dir / ".brindlemoor/session.json";
        const fs::path lock = dir / ".brindlemoor/state.lock";
        write_session(dir, stored_session(coordinator.tcp_endpoint()));
        const std::string stored = testkit::read_file(session_path);
        std::optional<e2e::HeldLock> other;
        if (c.lock_held) other.emplace(lock);

        testkit::BackgroundCli logout({"logout", "--yes", "--json"}, options_in(dir));
        if (c.lock_held) {
            ASSERT_TRUE(testkit::eventually([&] { return e2e::waits_for_a_lock(logout.pid()); }, 30));
            EXPECT_EQ(logout.err_so_far(), e2e::waiting_line(lock));
            EXPECT_TRUE(coordinator.frames().empty()) << "revoked before it had the lock";
        } else {
            ASSERT_TRUE(coordinator.wait_for_frames(1, std::chrono::seconds(20)));
        }
        if (c.signal != 0) {
            logout.signal(c.signal);
        } else {
            gate->open();
            other->release();
        }
        const auto r = logout.wait(60);
        gate->open();
        expect_no_secret(r);
        const bool revocation_sent = !payloads(coordinator).empty();
        const bool file_left = fs::exists(fs::symlink_status(session_path));
        EXPECT_FALSE(revocation_sent && file_left) << "a revoked session was left in the file";
        if (c.signal != 0) {
            EXPECT_EQ(r.signal, c.signal);
            EXPECT_EQ(revocation_sent, !c.lock_held);
            if (file_left) {
                EXPECT_EQ(testkit::read_file(session_path), stored);
            }
        } else {
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err, e2e::waiting_line(lock));
            EXPECT_EQ(Json::parse(r.out)["removed_cli_session_file"], true);
            EXPECT_EQ(Json::parse(r.out)["server_session_revocation"]["revoked"], true);
        }
        EXPECT_EQ(file_left, c.lock_held && c.signal != 0);
    }
}

// A lock file removed or replaced between its check (before the first request) and its taking
// (to store) is not the lock the other commands take: the command takes the one at the name
// then, made anew when it is gone, waits for one another command holds, and refuses one that is
// no regular file, as it refuses it at the check.
TEST(AuthStateChanges, ALockFileReplacedAfterItsCheckIsTakenAsItIsThen) {
    struct Replacement {
        const char* name;
        std::function<void(const fs::path& lock, const fs::path& elsewhere)> replace;
        bool held;          // the new lock file is held by another command until the command waits for it
        std::string cause;  // of the refusal; empty: stored
    };
    const std::vector<Replacement> replacements = {
        {"removed", [](const fs::path& lock, const fs::path&) { fs::remove(lock); }, false, ""},
        {"replaced by one another command holds", [](const fs::path& lock, const fs::path&) { fs::remove(lock); }, true,
         ""},
        {"replaced by a symbolic link",
         [](const fs::path& lock, const fs::path& elsewhere) {
             fs::remove(lock);
             testkit::write_file(elsewhere / "file", "");
             fs::create_symlink(elsewhere / "file", lock);
         },
         false, "Too many levels of symbolic links (os error 40)"},
        {"replaced by a directory",
         [](const fs::path& lock, const fs::path&) {
             fs::remove(lock);
             fs::create_directory(lock);
         },
         false, "not a regular file"},
    };
    for (const auto& replacement : replacements) {
        for (const auto& store : gated_stores()) {
            SCOPED_TRACE(std::string(store.name) + ", lock file " + replacement.name);
            auto gate = std::make_shared<e2e::Gate>();
            ScriptedCoordinator coordinator;
            store.script(coordinator, gate);
            testkit::TempDir dir;
            testkit::TempDir elsewhere;
            const fs::path lock = dir / ".brindlemoor/state.lock";
            const fs::path session_path = dir / ".brindlemoor/session.json";
            testkit::write_file(lock, "");

            testkit::BackgroundCli command(store.args(coordinator), gated_store_options(store, dir));
            ASSERT_TRUE(coordinator.wait_for_frames(store.frames_before_store, std::chrono::seconds(20)));
            replacement.replace(lock, elsewhere.path());
            std::optional<e2e::HeldLock> other;
            if (replacement.held) other.emplace(lock);
            gate->open();
            if (replacement.held) {
                const pid_t pid = command.pid();
                ASSERT_TRUE(testkit::eventually(
                    [&] { return !testkit::process_running(pid) || e2e::waits_for_a_lock(pid); }, 30));
                EXPECT_TRUE(testkit::process_running(command.pid())) << "stored while another held the lock";
                EXPECT_FALSE(fs::exists(session_path)) << "stored while another held the lock";
                other->release();
            }
            const auto r = command.wait(60);
            expect_no_secret(r);
            EXPECT_EQ(e2e::occurrences(r.err, "waiting for another"), replacement.held ? 1u : 0u) << r.err;
            if (replacement.cause.empty()) {
                ASSERT_EQ(r.exit_code, 0) << r.err;
                EXPECT_TRUE(fs::exists(session_path));
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
            } else {
                EXPECT_EQ(r.exit_code, 1);
                EXPECT_EQ(r.out, "");
                const std::string line =
                    "Error (unknown, exit 1): failed to lock " + lock.string() + ": " + replacement.cause + "\n";
                EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), line.size())), line) << r.err;
                EXPECT_FALSE(fs::exists(session_path));
                const std::vector<std::string> planted =
                    fs::exists(elsewhere / "file") ? std::vector<std::string>{"file"} : std::vector<std::string>{};
                EXPECT_EQ(testkit::directory_entries(elsewhere.path()), planted);
            }
        }
    }
}

// ---- auth status ----------------------------------------------------------------------------

TEST(AuthStatus, NothingConfiguredSendsNothing) {
    testkit::TempDir dir;
    const auto r = run_in(dir, {"auth", "status", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Json expected{{"command", "auth status"},
                        {"active_coordinator", "https://coordinator.brindlemoor.dev"},
                        {"tenant", "tenant"},
                        {"project", "project"},
                        {"principal", "user"},
                        {"session",
                         {{"authenticated", false},
                          {"kind", "anonymous"},
                          {"source", "environment"},
                          {"token_expiry_posture", "no_session"}}},
                        {"session_matches_current_project", false},
                        {"session_scope_mismatch", nullptr},
                        {"coordinator_account_status",
                         {{"checked", false},
                          {"reason", "no project or session coordinator configured"},
                          {"account_status", "unknown"},
                          {"suspension_known", false},
                          {"account_state_known", false},
                          {"sensitive_moderation_details_exposed", false},
                          {"signup_failure_details_exposed", false}}},
                        {"project_config", nullptr}};
    EXPECT_EQ(r.out, expected.dump(2) + "\n");
}

TEST(AuthStatus, CredentialStatesAndSessionFit) {
    enum class Stored { None, WithSecret, WithoutSecret };
    struct Link {
        std::string tenant, project, user, coordinator;
    };
    struct Case {
        const char* name;
        Stored stored;
        std::function<std::string(const std::string&)> session_coordinator;  // from the scripted endpoint
        std::optional<Link> link;          // its coordinator: "@" stands for the scripted endpoint
        std::vector<std::string> options;  // "@" stands for the scripted endpoint
        std::map<std::string, std::string> env;
        Json expected;             // members of the report, "@" for the endpoint
        std::optional<Json> sent;  // the one payload, or nothing sent
        std::string kind;          // session.kind
        std::string source;        // session.source
    };
    const auto same = [](const std::string& e) { return e; };
    const Json wrapper{
        {"type", "authenticated"}, {"session_secret", kSessionSecret}, {"request", {{"type", "auth_status"}}}};
    const std::vector<Case> cases = {
        {"stored session with a secret",
         Stored::WithSecret,
         same,
         std::nullopt,
         {},
         {},
         Json{{"active_coordinator", "@"},
              {"tenant", "acme"},
              {"project", "rocket"},
              {"principal", "ada"},
              {"session_matches_current_project", true},
              {"session_scope_mismatch", nullptr}},
         wrapper,
         "human",
         "session_file"},
        {"link tenant differs",
         Stored::WithSecret,
         same,
         Link{"other", "rocket", "ada", "@"},
         {},
         {},
         Json{{"tenant", "other"}, {"session_matches_current_project", false}, {"session_scope_mismatch", {"tenant"}}},
         std::nullopt,
         "human",
         "session_file"},
        {"another coordinator named",
         Stored::WithSecret,
         same,
         std::nullopt,
         {"--coordinator", "127.0.0.1:9"},
         {},
         Json{{"active_coordinator", "127.0.0.1:9"}, {"session_scope_mismatch", {"coordinator"}}},
         std::nullopt,
         "human",
         "session_file"},
        {"trailing slashes keep the identity",
         Stored::WithSecret,
         [](const std::string& e) { return e + "//"; },
         std::nullopt,
         {"--coordinator", "@"},
         {},
         Json{{"session_matches_current_project", true}, {"session_scope_mismatch", nullptr}},
         wrapper,
         "human",
         "session_file"},
        {"default-valued option yields to the link",
         Stored::None,
         same,
         Link{"acme", "rocket", "ada", "@"},
         {"--tenant", "tenant", "--user", "bob"},
         {},
         Json{{"tenant", "acme"}, {"principal", "bob"}, {"session_matches_current_project", false}},
         Json{{"type", "auth_status"}, {"tenant", "acme"}, {"project", "rocket"}, {"actor_user", "bob"}},
         "anonymous",
         "environment"},
        {"environment token over the stored session",
         Stored::WithSecret,
         same,
         std::nullopt,
         {},
         {{"BRINDLEMOOR_TOKEN", kEnvironmentToken}},
         Json{{"session_matches_current_project", true}},
         wrapper,
         "human",
         "BRINDLEMOOR_TOKEN"},
        {"agent key",
         Stored::None,
         same,
         std::nullopt,
         {"--coordinator", "@"},
         {{"BRINDLEMOOR_AGENT_PRIVATE_KEY", kAgentPrivateKey}, {"BRINDLEMOOR_AGENT_ID", "ci-bot"}},
         Json{{"tenant", "tenant"}},
         Json{{"type", "auth_status"}, {"tenant", "tenant"}, {"project", "project"}, {"actor_user", "user"}},
         "agent_public_key",
         "BRINDLEMOOR_AGENT_PRIVATE_KEY"},
        {"remote session without a secret",
         Stored::WithoutSecret,
         [](const std::string&) { return std::string("https://coordinator.invalid"); },
         std::nullopt,
         {},
         {},
         Json{{"active_coordinator", "https://coordinator.invalid"}, {"session_matches_current_project", true}},
         std::nullopt,
         "human",
         "session_file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCoordinator coordinator;
        coordinator.script("auth_status", Action::reply({{"type", "auth_status"}, {"account_status", "active"}}));
        const std::string endpoint = coordinator.http_endpoint();
        const auto at = [&](const std::string& text) { return text == "@" ? endpoint : text; };
        testkit::TempDir dir;
        if (c.stored != Stored::None) {
            write_session(
                dir, stored_session(c.session_coordinator(endpoint),
                                    c.stored == Stored::WithSecret ? std::optional(kSessionSecret) : std::nullopt));
        }
        if (c.link) {
            const Link& link = *c.link;
            testkit::write_file(dir / ".brindlemoor/project.json",
                                e2e::link_text(link.tenant, link.project, link.user, at(link.coordinator)));
        }
        std::vector<std::string> args{"auth", "status", "--json"};
        for (const auto& option : c.options) args.push_back(at(option));
        const auto r = run_in(dir, args, c.env);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const Json report = Json::parse(r.out);
        EXPECT_EQ(report.size(), 10u);
        for (auto it = c.expected.begin(); it != c.expected.end(); ++it) {
            const Json wanted = it.value().is_string() ? Json(at(it.value().get<std::string>())) : it.value();
            EXPECT_EQ(report[it.key()], wanted) << it.key();
        }
        EXPECT_EQ(report["session"]["kind"], c.kind);
        EXPECT_EQ(report["session"]["source"], c.source);

        const Json& account = report["coordinator_account_status"];
        const auto sent = payloads(coordinator);
        if (c.sent) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0], *c.sent);
            EXPECT_EQ(account["checked"], true);
            EXPECT_EQ(account["account_status"], "active");
            EXPECT_EQ(account["used_cli_session_credential"], (*c.sent)["type"] == "authenticated");
        } else {
            EXPECT_TRUE(sent.empty());
            EXPECT_EQ(account["checked"], false);
        }
        if (report["session_scope_mismatch"].is_array()) {
            EXPECT_EQ(account["mismatched_fields"], report["session_scope_mismatch"]);
        }
    }
}

TEST(AuthStatus, AccountCheckFailuresStillEndWithStatusZero) {
    const testkit::RefusingPort refusing;
    const std::string port = std::to_string(refusing.port());
    struct Case {
        const char* name;
        std::optional<Action> answer;  // none: nothing listens
        std::string account_status;
        Json reachable;
        std::string category;  // of the account status's machine_error
    };
    const std::vector<Case> cases = {
        {"error reply", Action::error("tenant suspended by the operator"), "unknown", true, "policy"},
        {"unreachable", std::nullopt, "unknown", false, "connectivity"},
        {"suspended account", Action::reply({{"type", "auth_status"}, {"suspended", true}}), "suspended", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCoordinator coordinator;
        if (c.answer) coordinator.script("auth_status", *c.answer);
        const std::string endpoint = c.answer ? coordinator.tcp_endpoint() : "127.0.0.1:" + port;
        testkit::TempDir dir;
        write_session(dir, stored_session(endpoint));
        const auto r = run_in(dir, {"auth", "status", "--json"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const Json account = Json::parse(r.out)["coordinator_account_status"];
        EXPECT_EQ(account["account_status"], c.account_status);
        EXPECT_EQ(account["reachable"], c.reachable);
        if (c.category.empty()) {
            EXPECT_FALSE(account.contains("machine_error"));
        } else {
            EXPECT_EQ(account["machine_error"]["category"], c.category);
            EXPECT_EQ(account["machine_error"]["process_exit_code_applied"], false);
        }
    }
}

TEST(AuthStatus, BrokenCredentialSourcesEndTheCommand) {
    ScriptedCoordinator coordinator;
    coordinator.script("auth_status", Action::reply({{"type", "auth_status"}}));
    testkit::TempDir dir;
    testkit::write_file(dir / ".brindlemoor/session.json", "{\"session_secret\": \"" + kSessionSecret + "\"");
    const auto damaged = run_in(dir, {"auth", "status", "--coordinator", coordinator.tcp_endpoint()});
    EXPECT_EQ(damaged.exit_code, 1);
    EXPECT_EQ(damaged.out, "");
    EXPECT_EQ(damaged.err.rfind(
                  "Error (unknown, exit 1): failed to parse " + (dir / ".brindlemoor/session.json").string(), 0),
              0u)
        << damaged.err;
    EXPECT_TRUE(coordinator.frames().empty()) << "nothing is sent before the files are read";

    // A malformed agent key is found only after the check has gone out.
    testkit::TempDir clean;
    const auto agent = run_in(clean, {"auth", "status", "--coordinator", coordinator.tcp_endpoint()},
                              {{"BRINDLEMOOR_AGENT_PRIVATE_KEY", "ed25519:not-base64!"}});
    EXPECT_EQ(agent.exit_code, 1);
    EXPECT_EQ(agent.out, "");
    EXPECT_EQ(agent.err.rfind(
                  "Error (unknown, exit 1): BRINDLEMOOR_AGENT_PRIVATE_KEY is not a valid Ed25519 private key: ", 0),
              0u)
        << agent.err;
    EXPECT_EQ(coordinator.frames().size(), 1u);
}
