// The browser sign-in's pure parts: the provider token test, the time-out setting, which
// authorization URLs may be opened, what a scoped session reply is stored as, and the login
// options the project link completes.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/commands/auth/login.hpp"
#include "core/json.hpp"
#include "testkit.hpp"
#include "session_fixture/session_fixture.hpp"

using namespace brindlemoor;
using core::Json;
using testkit::failure_chain;

namespace {

// Sets plan and json so LoginScope can check that login_args_for_project changes only coordinator
// and project; the project defaults to the literal "project".
cli::commands::auth::LoginArgs login(std::string coordinator, std::string project = "project") {
    cli::commands::auth::LoginArgs a;
    a.coordinator = std::move(coordinator);
    a.project = std::move(project);
    a.plan = true;
    a.json = true;
    return a;
}

}  // namespace

// A provider-token key counts at any depth inside objects and arrays, whatever its value, even
// null. Only keys are matched, exactly and with letter case, so string values, longer keys and
// session or polling secrets do not count. Empty containers and scalars have no keys at all.
TEST(LoginSecrets, ProviderTokenTestLooksAtKeysAtEveryDepth) {
    struct Case {
        const char* name;
        Json value;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"null member inside an array of objects", Json::parse(R"({"session": [{"x": 1}, {"refresh_token": null}]})"),
         true},
        {"top-level access token", Json::parse(R"({"access_token": "a"})"), true},
        {"deep id token", Json::parse(R"({"a": {"b": [[{"id_token": 1}]]}})"), true},
        {"oauth and provider tokens", Json::parse(R"([{"oauth_token": {}}, {"provider_token": []}])"), true},
        {"letter case differs", Json::parse(R"({"Access_Token": "a"})"), false},
        {"key only begins with a field name", Json::parse(R"({"access_token_hint": "a"})"), false},
        {"text that spells a field name", Json::parse(R"({"note": "access_token", "list": ["id_token"]})"), false},
        {"session secrets are no provider tokens", Json::parse(R"({"session_secret": "s", "polling_secret": "p"})"),
         false},
        {"empty array", Json::array(), false},
        {"empty object", Json::object(), false},
        {"scalar", Json("refresh_token"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cli::commands::auth::contains_provider_token_field(c.value), c.expected);
    }
}

// Only text that parses completely as a positive unsigned decimal replaces the default of 300
// seconds. A leading plus and leading zeros are accepted ("+30" gives 30, "007" gives 7).
// Surrounding whitespace, a sign of minus, a fraction, zero, non-digits, invalid bytes, and a
// value one past the largest 64-bit unsigned number all keep 300.
TEST(LoginTimeout, OnlyAPositivePlainDecimalChangesTheDefault) {
    // The largest value std::uint64_t holds; it is accepted, while the case one above it falls
    // back to 300.
    const std::uint64_t max = 18446744073709551615ull;
    const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> cases = {
        {std::nullopt, 300},
        {"0", 300},
        {"", 300},
        {"-5", 300},
        {"30 ", 300},
        {" 30", 300},
        {"abc", 300},
        {"1.5", 300},
        {"18446744073709551616", 300},
        {std::string("3\xff"), 300},
        {"+30", 30},
        {"1", 1},
        {"007", 7},
        {"18446744073709551615", max},
    };
    for (const auto& [setting, expected] : cases) {
        SCOPED_TRACE(setting.value_or("<unset>"));
        EXPECT_EQ(cli::commands::auth::browser_login_timeout_seconds(setting), expected);
    }
}

TEST(LoginAuthorizationUrl, SchemesAndCharactersDecideWhatMayBeOpened) {
    const std::string https_refusal =
        "hosted login authorization URL must use HTTPS (plain HTTP is accepted only when both coordinator and identity "
        "provider are loopback test services)";
    const std::string character_refusal =
        "hosted login authorization URL must not contain spaces or control characters";
    const std::string format_refusal =
        "hosted login authorization URL must not contain bidirectional or invisible format characters";
    struct Case {
        const char* name;
        std::string coordinator;
        std::string url;
        std::string failure;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"https with a hosted coordinator", "https://c.example", "https://idp.example/authorize?state=x", ""},
        {"https with a loopback http coordinator", "http://127.0.0.1:7000", "https://idp.example/a", ""},
        {"https with a tcp coordinator", "127.0.0.1:7000", "https://idp.example/a", ""},
        {"http with loopback on both sides", "http://127.0.0.1:7000", "http://127.0.0.1:7001/authorize", ""},
        {"http with a localhost provider", "http://localhost:7000", "http://localhost:7001/cb", ""},
        {"http with an https coordinator", "https://c.example", "http://127.0.0.1:7001/a", https_refusal},
        {"http with a tcp coordinator", "127.0.0.1:7000", "http://127.0.0.1:7001/a", https_refusal},
        {"http with a tcp-scheme coordinator", "brindlemoor+tcp://127.0.0.1:7000", "http://127.0.0.1:7001/a",
         https_refusal},
        {"http to a remote provider", "http://127.0.0.1:7000", "http://192.0.2.7:80/a", https_refusal},
        {"upper-case url scheme", "https://c.example", "HTTPS://idp.example/a", https_refusal},
        {"upper-case coordinator scheme", "HTTP://127.0.0.1:7000", "http://127.0.0.1:7001/a", https_refusal},
        {"another scheme", "https://c.example", "javascript:alert(1)", https_refusal},
        {"space", "https://c.example", "https://idp.example/a b", character_refusal},
        {"line feed", "https://c.example", "https://idp.example/a\nb", character_refusal},
        {"escape", "https://c.example", "https://idp.example/\x1b[2J", character_refusal},
        {"delete", "https://c.example", "https://idp.example/\x7f", character_refusal},
        {"next line (C1)", "https://c.example", "https://idp.example/\xc2\x85", character_refusal},
        {"single shift (C1)", "https://c.example", "https://idp.example/\xc2\x8e", character_refusal},
        {"line separator", "https://c.example", "https://idp.example/\xe2\x80\xa8", character_refusal},
        {"no-break space", "https://c.example", "https://idp.example/\xc2\xa0", character_refusal},
        {"other non-ASCII text", "https://c.example", "https://idp.example/caf\xc3\xa9", ""},
        {"right-to-left override", "https://c.example", "https://idp.example/\xe2\x80\xaetxt.exe", format_refusal},
        {"left-to-right embedding", "https://c.example", "https://idp.example/\xe2\x80\xaa", format_refusal},
        {"pop directional formatting", "https://c.example", "https://idp.example/\xe2\x80\xac", format_refusal},
        {"left-to-right mark", "https://c.example", "https://idp.example/\xe2\x80\x8e", format_refusal},
        {"right-to-left mark", "https://c.example", "https://idp.example/\xe2\x80\x8f", format_refusal},
        {"arabic letter mark", "https://c.example", "https://idp.example/\xd8\x9c", format_refusal},
        {"left-to-right isolate", "https://c.example", "https://idp.example/\xe2\x81\xa6", format_refusal},
        {"pop directional isolate", "https://c.example", "https://idp.example/\xe2\x81\xa9", format_refusal},
        {"zero width space in the host", "https://c.example", "https://idp.exa\xe2\x80\x8bmple/", format_refusal},
        {"zero width non-joiner", "https://c.example", "https://idp.example/\xe2\x80\x8c", format_refusal},
        {"zero width joiner", "https://c.example", "https://idp.example/\xe2\x80\x8d", format_refusal},
        {"word joiner", "https://c.example", "https://idp.example/\xe2\x81\xa0", format_refusal},
        {"invisible separator", "https://c.example", "https://idp.example/\xe2\x81\xa3", format_refusal},
        {"byte order mark", "https://c.example", "https://idp.example/\xef\xbb\xbf", format_refusal},
        {"soft hyphen", "https://c.example",
         "https://idp.ex\xc2\xad"
         "ample/",
         format_refusal},
        {"tag character", "https://c.example", "https://idp.example/\xf3\xa0\x80\x81", format_refusal},
        {"format character with a plain http loopback pair", "http://127.0.0.1:7000",
         "http://127.0.0.1:7001/\xe2\x80\xae", format_refusal},
        {"characters next to the refused ones", "https://c.example",
         "https://idp.example/\xe2\x80\x90\xe2\x81\xb0\xef\xbb\xbc", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string chain =
            failure_chain([&] { cli::commands::auth::check_authorization_url(c.coordinator, c.url); });
        // failure_chain gives "<no error>" when nothing throws, so an empty failure stands for an
        // accepted URL.
        EXPECT_EQ(chain, c.failure.empty() ? "<no error>" : c.failure);
    }
}

// The coordinator text is stored untrimmed in both records. The token key inside the reply's
// session marks provider tokens as exposed to the CLI, and the explicit false is kept for nodes.
TEST(LoginScopedSession, StoredAsTheSessionFileAndTheProjectLink) {
    const Json reply = Json::parse(R"({"type": "oidc_browser_session", "session": {
        "cli_session_credential_kind": "CliDeviceSession", "tenant": "acme", "project": "rocket", "user": "ada",
        "cli_session_secret": "cli-value", "expires_at": "2030-01-01T00:00:00Z", "provider_tokens_sent_to_nodes": false,
        "tokens": {"access_token": "a"}}})");
    ASSERT_TRUE(cli::commands::auth::is_scoped_cli_session(reply));
    const auto records = cli::commands::auth::scoped_session_records(" http://127.0.0.1:7000 ", reply);
    cli::state::StoredCliSession expected = session_fixture::human_session(" http://127.0.0.1:7000 ", "cli-value");
    expected.provider_tokens_exposed_to_cli = true;
    expected.provider_tokens_sent_to_nodes = false;
    // created_at comes from the clock when the records are made, so it is copied from the result
    // instead of guessed.
    expected.created_at_unix_seconds = records.session.created_at_unix_seconds;
    EXPECT_EQ(records.session, expected);
    // Checks that the copied time is a plausible current Unix time and not zero.
    EXPECT_GT(records.session.created_at_unix_seconds, 1600000000u);
    // ProjectConfig takes tenant, project, user and coordinator in that order, as every
    // construction in this file uses it.
    EXPECT_EQ(records.link, (cli::state::ProjectConfig{"acme", "rocket", "ada", " http://127.0.0.1:7000 "}));
}

// expires_at is used when present. A null expires_at hides token_expires_at but not
// expires_at_epoch_seconds, which is kept as its decimal text; negative or fractional epochs are
// ignored. Posture is "expires_at" once any expiry is found, else "unknown_coordinator_session".
// cli_session_secret comes before session_secret, and nodes are taken to receive provider tokens
// unless the reply says exactly false.
TEST(LoginScopedSession, ExpirySecretAndNodeTokenRules) {
    const std::string base =
        R"("cli_session_credential_kind": "CliDeviceSession", "tenant": "t", "project": "p", "user": "u")";
    struct Case {
        const char* name;
        std::string members;
        std::optional<std::string> expires_at;
        std::string posture;
        std::string secret;
        bool sent_to_nodes;
    };
    const std::vector<Case> cases = {
        {"no expiry at all", R"("session_secret": "s")", std::nullopt, "unknown_coordinator_session", "s", true},
        {"token_expires_at", R"("session_secret": "s", "token_expires_at": "later")", "later", "expires_at", "s", true},
        {"null expires_at hides token_expires_at",
         R"("session_secret": "s", "expires_at": null, "token_expires_at": "x")", std::nullopt,
         "unknown_coordinator_session", "s", true},
        {"null expires_at falls to the epoch",
         R"("session_secret": "s", "expires_at": null, "expires_at_epoch_seconds": 12)", "12", "expires_at", "s", true},
        {"epoch seconds", R"("session_secret": "s", "expires_at_epoch_seconds": 1893456000)", "1893456000",
         "expires_at", "s", true},
        {"negative epoch", R"("session_secret": "s", "expires_at_epoch_seconds": -1)", std::nullopt,
         "unknown_coordinator_session", "s", true},
        {"fractional epoch", R"("session_secret": "s", "expires_at_epoch_seconds": 1.5)", std::nullopt,
         "unknown_coordinator_session", "s", true},
        {"cli secret first", R"("cli_session_secret": "c", "session_secret": "s")", std::nullopt,
         "unknown_coordinator_session", "c", true},
        {"node statement not a boolean", R"("session_secret": "s", "provider_tokens_sent_to_nodes": "no")",
         std::nullopt, "unknown_coordinator_session", "s", true},
        {"node statement false", R"("session_secret": "s", "provider_tokens_sent_to_nodes": false)", std::nullopt,
         "unknown_coordinator_session", "s", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case shares the same credential kind and scope, so only the listed members differ
        // between them.
        const Json reply = Json::parse("{\"session\": {" + base + ", " + c.members + "}}");
        const auto records = cli::commands::auth::scoped_session_records("http://127.0.0.1:7000", reply);
        EXPECT_EQ(records.session.expires_at, c.expires_at);
        EXPECT_EQ(records.session.token_expiry_posture, c.posture);
        EXPECT_EQ(records.session.session_secret, c.secret);
        EXPECT_EQ(records.session.provider_tokens_sent_to_nodes, c.sent_to_nodes);
        // No reply here carries a provider-token key, so the exposure flag stays false in every
        // case.
        EXPECT_FALSE(records.session.provider_tokens_exposed_to_cli);
    }
}

// Tenant, project, user and secret are checked in that order, so the empty object reports tenant.
// Non-text values count as omitted, and a null cli_session_secret does not fall back to
// session_secret but fails the whole session.
TEST(LoginScopedSession, MissingScopeOrSecretFailsInOrder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({})", "hosted login session omitted tenant"},
        {R"({"tenant": 1, "project": "p", "user": "u", "session_secret": "s"})", "hosted login session omitted tenant"},
        {R"({"tenant": "t", "user": "u", "session_secret": "s"})", "hosted login session omitted project"},
        {R"({"tenant": "t", "project": "p", "session_secret": "s"})", "hosted login session omitted user"},
        {R"({"tenant": "t", "project": "p", "user": "u"})", "hosted login session omitted CLI session secret"},
        {R"({"tenant": "t", "project": "p", "user": "u", "cli_session_secret": null, "session_secret": "s"})",
         "hosted login session omitted CLI session secret"},
        {R"({"tenant": "t", "project": "p", "user": "u", "session_secret": 7})",
         "hosted login session omitted CLI session secret"},
    };
    for (const auto& [session, message] : cases) {
        SCOPED_TRACE(session);
        Json reply = Json{{"session", Json::parse(session)}};
        // The credential kind is added to every case, so each failure comes from the listed
        // members alone.
        reply["session"]["cli_session_credential_kind"] = "CliDeviceSession";
        EXPECT_EQ(failure_chain([&] { cli::commands::auth::scoped_session_records("c", reply); }), message);
    }
}

// Each text is refused: a kind differing only in letter case, a kind that is not text, no kind at
// all, a session that is a string, and a kind placed at the top level instead of inside session.
TEST(LoginScopedSession, OnlyTheExactCredentialKindIsScoped) {
    for (const char* text :
         {R"({"session": {"cli_session_credential_kind": "cliDeviceSession"}})",
          R"({"session": {"cli_session_credential_kind": 1}})", R"({"session": {}})",
          R"({"session": "CliDeviceSession"})", R"({"cli_session_credential_kind": "CliDeviceSession"})"}) {
        EXPECT_FALSE(cli::commands::auth::is_scoped_cli_session(Json::parse(text))) << text;
    }
}

TEST(LoginSuccessText, NamesTheScopeWithWordsForMissingMembers) {
    cli::commands::auth::LoginCompletionReport report;
    report.plan.coordinator = "http://127.0.0.1:7000";
    report.coordinator_response = Json::parse(R"({"session": {"tenant": "acme", "project": "rocket", "user": 5}})");
    report.boundary.scoped_cli_session_received = true;
    EXPECT_EQ(cli::commands::auth::browser_login_success_text(report),
              "Signed in to http://127.0.0.1:7000 as user for acme/rocket.\n"
              "Received a scoped CLI session from the coordinator.\n");
    report.coordinator_response = Json::parse(R"({"type": "oidc_browser_session"})");
    report.boundary.scoped_cli_session_received = false;
    EXPECT_EQ(cli::commands::auth::browser_login_success_text(report),
              "Signed in to http://127.0.0.1:7000 as user for tenant/project.\n");
    // A name holding a line break cannot forge a second line.
    report.coordinator_response =
        Json::parse(R"({"session": {"tenant": "acme\nSigned in", "project": "rocket\u2028x", "user": "u\r"}})");
    EXPECT_EQ(cli::commands::auth::browser_login_success_text(report),
              "Signed in to http://127.0.0.1:7000 as u\\u000d for acme\\u000aSigned in/rocket\\u2028x.\n");
}

TEST(LoginScope, LoginArgsForProject) {
    const std::string hosted = std::string(cli::state::kHostedCoordinatorEndpoint);
    ASSERT_EQ(hosted.rfind("https://", 0), 0u);
    struct Case {
        std::string name;
        std::optional<cli::state::ProjectConfig> link;
        cli::commands::auth::LoginArgs options;
        std::string coordinator, project;
    };
    // A link's coordinator replaces only the unchanged default; any other value, even the default
    // with a leading space, stays. The link's project replaces the default project, while an
    // explicit coordinator and project both stay, and a link without a coordinator changes only
    // the project.
    const std::vector<Case> cases = {
        {"no link", std::nullopt, login(hosted), hosted, "project"},
        {"link coordinator replaces the default", cli::state::ProjectConfig{"t", "rocket", "u", "localhost:7000"},
         login(hosted), "localhost:7000", "rocket"},
        {"explicit coordinator stays", cli::state::ProjectConfig{"t", "rocket", "u", "localhost:7000"},
         login("https://other.example", "mine"), "https://other.example", "mine"},
        {"default with spaces is explicit", cli::state::ProjectConfig{"t", "rocket", "u", "localhost:7000"},
         login(" " + hosted), " " + hosted, "rocket"},
        {"link without coordinator", cli::state::ProjectConfig{"t", "rocket", "u", std::nullopt}, login(hosted), hosted,
         "rocket"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        // The link file is written only in cases that have one.
        if (c.link) cli::state::write_project_config(dir.path(), *c.link);
        cli::commands::auth::LoginArgs result = cli::commands::auth::login_args_for_project(c.options, dir.path());
        EXPECT_EQ(result.coordinator, c.coordinator);
        EXPECT_EQ(result.project, c.project);
        EXPECT_TRUE(result.plan && result.json && !result.non_interactive) << "other options are untouched";
    }
}

// A truncated project.json is an error naming the file's path, not something treated as though no
// link existed.
TEST(LoginScope, LoginFailsOnADamagedLink) {
    testkit::TempDir dir;
    testkit::write_file(dir / ".brindlemoor/project.json", "{\"tenant\": ");
    try {
        cli::commands::auth::login_args_for_project(login(std::string(cli::state::kHostedCoordinatorEndpoint)),
                                                    dir.path());
        FAIL() << "a damaged link was accepted";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "failed to parse " + (dir / ".brindlemoor/project.json").string());
    }
}
