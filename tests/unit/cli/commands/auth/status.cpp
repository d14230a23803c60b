// `auth status` against the scripted coordinator, in process: the account check's shapes.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/commands/auth/status.hpp"
#include "cli/state/config.hpp"
#include "cli/errors/classification.hpp"
#include "core/json.hpp"
#include "scripted_coordinator.hpp"
#include "session_fixture/session_fixture.hpp"
#include "testkit.hpp"
#include "auth_fixture.hpp"

using namespace brindlemoor;
using auth_fixture::session_for;
using auth_fixture::summary_of;
using core::Json;
using scripted::Action;
using scripted::ScriptedCoordinator;
using testkit::failure_chain;

namespace {

// The payload the coordinator received in the only frame.
Json only_payload(const ScriptedCoordinator& coordinator) {
    // EXPECT rather than ASSERT, so the calling test carries on. When no frame came, a null Json
    // is returned, so the caller's comparison fails instead of indexing an empty list.
    const auto frames = coordinator.frames();
    EXPECT_EQ(frames.size(), 1u);
    return frames.empty() ? Json() : frames.front().json()["payload"];
}

}  // namespace

// ---- account check ----------------------------------------------------------------------------

TEST(AccountStatus, AcceptedRepliesAreReadMemberByMember) {
    // Each case holds only the members that differ from the base built below, so the 17-member
    // shape is written once.
    struct Case {
        const char* name;
        Json reply;
        Json expected;  // the members that differ from an empty accepted reply
    };
    // Deleted outranks disabled, suspended and manual review, and disabled outranks the last two.
    // A given `account_status` stands over any flag, even when empty. Flags that are not booleans
    // are ignored. Any type is accepted and echoed, "Error" included; a reply without a type reads
    // as auth_status. Only string entries of `next_actions` survive.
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
        {"letter case of error", Json{{"type", "Error"}, {"message", "x"}},
         Json{{"coordinator_response_type", "Error"}}},
        {"reason and next actions",
         Json{{"sanitized_reason", "billing hold"}, {"next_actions", Json::array({1, "visit billing", nullptr})}},
         Json{{"sanitized_reason", "billing hold"}, {"next_actions", Json::array({"visit billing"})}}},
        {"reason that is not text", Json{{"sanitized_reason", 3}, {"next_actions", "x"}}, Json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCoordinator coordinator;
        coordinator.script("auth_status", Action::reply(c.reply));
        // The result for an accepted reply that says nothing: account active, every flag false,
        // nothing exposed, one counted request.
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
        // `update` overwrites base members with the case's members.
        expected.update(c.expected);
        // No stored session is passed, so `used_cli_session_credential` stays false in every case.
        EXPECT_EQ(cli::commands::auth::coordinator_auth_status_summary(coordinator.tcp_endpoint(), "acme", "rocket",
                                                                       "ada", std::nullopt),
                  expected);
        // A case that brought a member unknown to the base would push the count past 17.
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
    // The trusted form carries tenant, project and actor exactly as passed.
    EXPECT_EQ(only_payload(coordinator),
              (Json{{"type", "auth_status"}, {"tenant", "acme"}, {"project", "rocket"}, {"actor_user", "ada"}}));

    // A session of that coordinator (trailing slash aside) authenticates the public form.
    ScriptedCoordinator second;
    second.script("auth_status", Action::reply({{"type", "auth_status"}}));
    // The session's endpoint ends in "/", yet it still matches the coordinator.
    status = cli::commands::auth::coordinator_auth_status_summary(second.http_endpoint(), "acme", "rocket", "ada",
                                                                  session_for(second.http_endpoint() + "/"));
    EXPECT_EQ(status["used_cli_session_credential"], true);
    // The public form sends only the bare request inside the authenticated envelope; tenant,
    // project and actor are not sent.
    EXPECT_EQ(
        only_payload(second),
        (Json{{"type", "authenticated"}, {"session_secret", "sess-value"}, {"request", {{"type", "auth_status"}}}}));
}

TEST(AccountStatus, EveryFailureBecomesAShape) {
    const testkit::RefusingPort refusing;
    // The refusing port's endpoint, so the connect fails at once.
    const std::string dead = refusing.endpoint();
    // These are the members every failure shares: status unknown, nothing known, nothing exposed.
    // Only `reachable` differs among the shapes: false, the text "not_checked", or true.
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
    // Four members on the base's eight make the 12 counted below.
    a.update(Json{{"machine_error", summary_of("connectivity", refused)},
                  {"error", refused},
                  {"next_actions", doctor},
                  {"coordinator_session_requests", 0}});
    EXPECT_EQ(cli::commands::auth::coordinator_auth_status_summary(dead, "t", "p", "u", std::nullopt), a);
    EXPECT_EQ(a.size(), 12u);

    // B: a remote coordinator and no session that may speak for it; nothing is sent.
    const std::string remote = "https://coordinator.invalid";
    // The message names the coordinator and the command that would make a matching session.
    const std::string no_session = "no authenticated CLI session matches coordinator " + remote +
                                   "; run `brindlemoor login --browser` from the current project";
    Json b = base("not_checked");
    // Only this shape overrides `checked` to false and adds `authenticated_for_current_project`,
    // making 13 members. The session belongs to another host, so it cannot speak for this
    // coordinator.
    b.update(Json{{"checked", false},
                  {"authenticated_for_current_project", false},
                  {"machine_error", cli::errors::cli_error_summary(no_session)},
                  {"error", no_session},
                  {"next_actions", {"brindlemoor login --browser"}},
                  {"coordinator_session_requests", 0}});
    EXPECT_EQ(cli::commands::auth::coordinator_auth_status_summary(remote, "t", "p", "u",
                                                                   session_for("https://other.invalid")),
              b);
    EXPECT_EQ(b.size(), 13u);

    // C: the reply is not JSON.
    ScriptedCoordinator broken;
    broken.script("auth_status", Action::malformed());
    // Over TCP a reply that is not JSON is reported as unreachable, with no counted request and
    // the doctor actions.
    Json c = cli::commands::auth::coordinator_auth_status_summary(broken.tcp_endpoint(), "t", "p", "u", std::nullopt);
    EXPECT_EQ(c["reachable"], false);
    EXPECT_EQ(c["coordinator_session_requests"], 0);
    EXPECT_EQ(c["next_actions"], Json(doctor));
    ASSERT_TRUE(c["error"].is_string());
    // The error text is not fixed here, but its summary must be made from that same text.
    EXPECT_EQ(c["machine_error"], cli::errors::cli_error_summary(c["error"].get<std::string>()));
    EXPECT_EQ(c.size(), 12u);

    // D: an error reply; its message shows only in the summary.
    for (const auto& [reply, message] : std::vector<std::pair<Json, std::string>>{
             {Json{{"type", "error"}, {"message", "tenant suspended by operator"}}, "tenant suspended by operator"},
             {Json{{"type", "error"}}, "coordinator rejected auth status"}}) {
        ScriptedCoordinator replying;
        replying.script("auth_status", Action::reply(reply));
        // Reachable, with one counted request, no `error` member, and doctor suggested before a
        // new login.
        Json d = base(true);
        d.update(Json{{"machine_error", cli::errors::cli_error_summary(message)},
                      {"coordinator_response_type", "error"},
                      {"next_actions", {"brindlemoor doctor", "brindlemoor login --browser"}},
                      {"coordinator_session_requests", 1}});
        EXPECT_EQ(
            cli::commands::auth::coordinator_auth_status_summary(replying.tcp_endpoint(), "t", "p", "u", std::nullopt),
            d);
        EXPECT_EQ(d.size(), 12u);
    }
}
