// The client session against the scripted coordinator: request ids, exact envelopes of both
// request forms, error replies, connection contexts, and the two embedded fetches.

#include <gtest/gtest.h>

#include "testkit.hpp"
#include "stored_session.hpp"

#include <functional>
#include <string>
#include <vector>

#include "cli/coordinator/client.hpp"
#include "cli/errors/classification.hpp"
#include "core/error.hpp"
#include "scripted_coordinator.hpp"

using namespace brindlemoor;
using scripted::Action;
using scripted::ScriptedCoordinator;

namespace {

using testkit::stored_session_for;

// Defaults acme/rocket/ada are the scope members the payload expectations below spell out.
cli::state::CliScopeArgs scope(std::string tenant = "acme", std::string project = "rocket", std::string user = "ada") {
    cli::state::CliScopeArgs s;
    s.tenant = std::move(tenant);
    s.project = std::move(project);
    s.user = std::move(user);
    return s;
}

using testkit::failure_chain;

// Keeps only the top-level exception text, unlike failure_chain, so a refused connection compares
// equal to the bare "failed to connect" message. Returns "<no error>" when nothing throws, which
// makes the comparing expectation fail visibly.
std::string outermost(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace

TEST(SessionClient, RequestIdsFollowTheParsedReplies) {
    ScriptedCoordinator coordinator;
    // The script answers the three pings in order: pong, an unparsable line, pong.
    coordinator.script("ping",
                       {Action::reply({{"type", "pong"}}), Action::malformed(), Action::reply({{"type", "pong"}})});
    cli::coordinator::JsonLineSession session = cli::coordinator::JsonLineSession::connect(coordinator.tcp_endpoint());
    session.request({{"type", "ping"}});
    // The malformed reply surfaces as a transport JSON error on the second request.
    EXPECT_NE(outermost([&] {
                  session.request({{"type", "ping"}});
              }).find("coordinator transport JSON failed: "),
              std::string::npos);
    session.request({{"type", "ping"}});
    // Only parsed replies count, so the malformed one leaves the total at 2 of 3 sends.
    EXPECT_EQ(session.completed_requests(), 2u);
    std::vector<std::string> ids;
    for (const auto& frame : coordinator.frames()) ids.push_back(frame.json()["request_id"]);
    // The id advances only after a parsed reply. The retry after the malformed line is sent again
    // as cli-2.
    EXPECT_EQ(ids, (std::vector<std::string>{"cli-1", "cli-2", "cli-2"})) << "a failed request's id is used again";
}

TEST(SessionClient, ExactFramesOfBothRequestForms) {
    ScriptedCoordinator coordinator;
    coordinator.script("list_processes", Action::reply({{"type", "processes"}, {"processes", core::Json::array()}}));
    const std::string endpoint = coordinator.tcp_endpoint();
    // Each send opens a fresh session, so both frames carry request_id cli-1.
    auto send = [&](const std::optional<cli::state::StoredCliSession>& stored) {
        cli::coordinator::JsonLineSession session = cli::coordinator::JsonLineSession::connect(endpoint);
        cli::coordinator::PublicRequest pub{{{"type", "list_processes"}}};
        cli::coordinator::TrustedRequest trusted{
            {{"type", "list_processes"}, {"tenant", "acme"}, {"project", "rocket"}, {"actor_user", "ada"}}};
        session.request(cli::coordinator::authenticated_or_local_trusted_request(endpoint, stored, pub, trusted));
    };
    // No stored session on a loopback TCP endpoint picks the trusted form, sent with
    // authentication kind none.
    send(std::nullopt);
    send(stored_session_for("brindlemoor+tcp://" + endpoint));
    auto frames = coordinator.frames();
    ASSERT_EQ(frames.size(), 2u);
    // Keys appear in sorted order, so serialization order is part of what is checked. The
    // operation is the payload's type.
    EXPECT_EQ(frames[0].bytes,
              R"({"authentication":{"kind":"none"},"operation":"list_processes",)"
              R"("payload":{"actor_user":"ada","project":"rocket","tenant":"acme","type":"list_processes"},)"
              R"("protocol_version":1,"request_id":"cli-1","type":"coordinator_request"})");
    // The wrapper's operation is "authenticated". authentication.request_operation names the inner
    // request type, and the public form travels unscoped under payload.request.
    EXPECT_EQ(frames[1].bytes,
              R"({"authentication":{"kind":"cli_session","request_operation":"list_processes","session":true},)"
              R"("operation":"authenticated",)"
              R"("payload":{"request":{"type":"list_processes"},"session_secret":"s3cret","type":"authenticated"},)"
              R"("protocol_version":1,"request_id":"cli-1","type":"coordinator_request"})");
}

// request_allow_error hands back every reply as data. request throws only for an object whose type
// is exactly "error", and classifies it by its message.
TEST(SessionClient, ErrorRepliesBecomeClassifiedErrorsOnlyInTheStrictForm) {
    struct Case {
        core::Json reply;
        std::string error;  // empty: returned as data
    };
    // With a string message, "tenant quota exceeded" classifies as quota (exit 22) and "something
    // odd" as unknown (exit 1). With a non-string message, the whole reply is classified instead,
    // and "connection refused" in detail gives connectivity (exit 25). "Error" with a capital and
    // an array holding "error" are not error replies.
    const std::vector<Case> cases = {
        {{{"type", "error"}, {"message", "tenant quota exceeded"}},
         R"(coordinator error (quota, exit 22): {"message":"tenant quota exceeded","type":"error"})"},
        {{{"type", "error"}, {"message", "something odd"}},
         R"(coordinator error (unknown, exit 1): {"message":"something odd","type":"error"})"},
        // Without a text message the whole reply is classified.
        {{{"type", "error"}, {"message", 7}, {"detail", "connection refused"}},
         R"(coordinator error (connectivity, exit 25): {"detail":"connection refused","message":7,"type":"error"})"},
        {{{"type", "Error"}, {"message", "quota"}}, ""},
        {{{"type", "processes"}}, ""},
        {core::Json::array({"error"}), ""},
    };
    for (const auto& c : cases) {
        ScriptedCoordinator coordinator;
        coordinator.script("ping", Action::reply(c.reply));
        cli::coordinator::JsonLineSession session =
            cli::coordinator::JsonLineSession::connect(coordinator.http_endpoint());
        // Both forms go through the HTTP endpoint, and each call counts toward completed_requests.
        EXPECT_EQ(session.request_allow_error({{"type", "ping"}}), c.reply);
        if (c.error.empty()) {
            EXPECT_EQ(session.request({{"type", "ping"}}), c.reply);
        } else {
            EXPECT_EQ(failure_chain([&] { session.request({{"type", "ping"}}); }), c.error);
        }
        EXPECT_EQ(session.completed_requests(), 2u) << "an error reply is still a parsed reply";
    }
}

// The outer message repeats the endpoint as given, spaces included. The inner cause names the
// trimmed endpoint. A plain http address that is not loopback is refused before any connection.
TEST(SessionClient, ConnectionFailuresCarryTheEndpointAsGiven) {
    EXPECT_EQ(failure_chain([] { cli::coordinator::JsonLineSession::connect(" http://10.0.0.5:8080 "); }),
              "failed to connect to coordinator  http://10.0.0.5:8080 : "
              "insecure remote coordinator endpoint is forbidden: http://10.0.0.5:8080");
    EXPECT_EQ(failure_chain([] { cli::coordinator::JsonLineSession::connect_browser_login("http://"); }),
              "failed to connect to hosted login endpoint http://: invalid coordinator endpoint: http:");
    // Port 1 on loopback is expected to refuse. The top-level message then carries no cause, and
    // the classifier still maps it to connectivity.
    std::string refused = outermost([] { cli::coordinator::JsonLineSession::connect("127.0.0.1:1"); });
    EXPECT_EQ(refused, "failed to connect to coordinator 127.0.0.1:1");
    EXPECT_EQ(cli::errors::classify_cli_error_message(refused), "connectivity");
}

// Given a base that already ends in the control path, the login session still posts to
// /api/v1/login.
TEST(SessionClient, BrowserLoginSessionPostsToTheLoginPath) {
    ScriptedCoordinator coordinator;
    coordinator.script("start_browser_login", Action::reply({{"type", "browser_login_started"}}));
    cli::coordinator::JsonLineSession session =
        cli::coordinator::JsonLineSession::connect_browser_login(coordinator.http_endpoint() + "/api/v1/control/");
    session.request({{"type", "start_browser_login"}});
    ASSERT_EQ(coordinator.frames().size(), 1u);
    EXPECT_EQ(coordinator.frames()[0].path, "/api/v1/login");
}

// Wrapper requires a stored session that matches the endpoint and carries a secret. Trusted is
// chosen when no such session exists and the endpoint is loopback. Any other case is refused.
TEST(SessionClient, RequestFormChoice) {
    enum Form { Wrapper, Trusted, Refused };
    struct Case {
        std::string name;
        std::string endpoint;
        std::optional<cli::state::StoredCliSession> session;
        Form form;
    };
    const std::vector<Case> cases = {
        {"matching session on loopback", "localhost:7000", stored_session_for("localhost:7000"), Wrapper},
        {"prefix and bare address match", "brindlemoor+tcp://127.0.0.1:7000", stored_session_for(" 127.0.0.1:7000"),
         Wrapper},
        {"https base and control URL match", "https://coord.example/",
         stored_session_for("https://coord.example/api/v1/control"), Wrapper},
        {"localhost is not 127.0.0.1", "localhost:7000", stored_session_for("127.0.0.1:7000"), Trusted},
        {"session without secret, loopback", "localhost:7000", stored_session_for("localhost:7000", std::nullopt),
         Trusted},
        {"no session, loopback http", "http://127.0.0.1:8080", std::nullopt, Trusted},
        {"session without secret, remote", "https://coord.example",
         stored_session_for("https://coord.example", std::nullopt), Refused},
        {"other coordinator's session, remote", "https://coord.example", stored_session_for("https://other.example"),
         Refused},
        {"no session, remote", " https://coord.example ", std::nullopt, Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cli::coordinator::PublicRequest pub{{{"type", "list_processes"}}};
        cli::coordinator::TrustedRequest trusted{{{"type", "list_processes"}, {"tenant", "t"}}};
        if (c.form == Refused) {
            EXPECT_EQ(failure_chain([&] {
                          cli::coordinator::authenticated_or_local_trusted_request(c.endpoint, c.session, pub, trusted);
                      }),
                      "no authenticated CLI session matches coordinator " + c.endpoint +
                          "; run `brindlemoor login --browser` from the current project");
            continue;
        }
        core::Json chosen =
            cli::coordinator::authenticated_or_local_trusted_request(c.endpoint, c.session, pub, trusted);
        if (c.form == Wrapper) {
            // The wrapper holds the public form untouched beside the secret stored_session_for
            // records by default.
            EXPECT_EQ(chosen,
                      (core::Json{{"type", "authenticated"}, {"session_secret", "s3cret"}, {"request", pub.value}}));
        } else {
            EXPECT_EQ(chosen, trusted.value);
        }
    }
}

// trusted_form copies the public form, then sets tenant, project and the acting user under the
// member name ActorMember selects. The default member is actor_user, User writes "user" and None
// writes nothing.
TEST(SessionClient, TrustedFormScopeMembers) {
    using cli::coordinator::ActorMember;
    using cli::coordinator::TrustedScope;
    struct Case {
        std::string name;
        core::Json public_form;
        TrustedScope scope;
        core::Json trusted;
    };
    const core::Json cancel{{"type", "cancel_process"}, {"process", "vp-1"}};
    // A nullopt project leaves the request's own project, or none. Empty strings are still written
    // and overwrite the request's tenant and actor_user.
    const std::vector<Case> cases = {
        {"acting user as actor_user",
         cancel,
         {"acme", "rocket", "ada"},
         {{"type", "cancel_process"},
          {"process", "vp-1"},
          {"tenant", "acme"},
          {"project", "rocket"},
          {"actor_user", "ada"}}},
        {"acting user as user",
         {{"type", "list_agent_public_keys"}},
         {"acme", "rocket", "ada", ActorMember::User},
         {{"type", "list_agent_public_keys"}, {"tenant", "acme"}, {"project", "rocket"}, {"user", "ada"}}},
        {"no acting user",
         cancel,
         {"acme", "rocket", "ada", ActorMember::None},
         {{"type", "cancel_process"}, {"process", "vp-1"}, {"tenant", "acme"}, {"project", "rocket"}}},
        {"no project: the request's own stands",
         {{"type", "create_project"}, {"project", "new"}},
         {"acme", std::nullopt, "ada"},
         {{"type", "create_project"}, {"project", "new"}, {"tenant", "acme"}, {"actor_user", "ada"}}},
        {"no project and none in the request",
         {{"type", "list_projects"}},
         {"acme", std::nullopt, "ada"},
         {{"type", "list_projects"}, {"tenant", "acme"}, {"actor_user", "ada"}}},
        {"scope members replace the request's",
         {{"type", "t"}, {"tenant", "x"}, {"actor_user", "x"}},
         {"", "", ""},
         {{"type", "t"}, {"tenant", ""}, {"project", ""}, {"actor_user", ""}}},
    };
    for (const auto& c : cases) {
        // The same scope gives both forms. Only the trusted one gains scope members.
        EXPECT_EQ(cli::coordinator::trusted_form(c.public_form, c.scope), c.trusted) << c.name;
        // The authenticated wrapper always carries the public form untouched.
        EXPECT_EQ(cli::coordinator::scoped_request("https://coord.example", stored_session_for("https://coord.example"),
                                                   c.public_form, c.scope)["request"],
                  c.public_form)
            << c.name;
    }
    // trusted_scope carries the typed CLI scope over and takes the member choice separately.
    const cli::state::CliScopeArgs typed = scope();
    EXPECT_EQ(cli::coordinator::trusted_form(cancel, cli::coordinator::trusted_scope(typed, ActorMember::None)),
              (core::Json{{"type", "cancel_process"}, {"process", "vp-1"}, {"tenant", "acme"}, {"project", "rocket"}}));
}

// Not even the coordinator of a stored session that would answer: without --coordinator the
// fetches ask nobody.
TEST(SessionClient, FetchesWithoutCoordinatorContactNothing) {
    // Both replies are scripted so that any contact would succeed. The zero counts at the end
    // prove neither fetch connected at all.
    ScriptedCoordinator coordinator;
    coordinator.script("list_task_events", Action::reply({{"type", "task_events"}, {"events", core::Json::array()}}));
    coordinator.script("list_node_descriptors",
                       Action::reply({{"type", "node_descriptors"}, {"descriptors", core::Json::array()}}));
    // A stored session pointing at this live coordinator still does not make the fetches ask it.
    for (const auto& session : {std::optional<cli::state::StoredCliSession>(),
                                std::optional(stored_session_for(coordinator.tcp_endpoint()))}) {
        SCOPED_TRACE(session ? "with a stored session" : "without a session");
        // Task events return nullopt. Attached nodes return a fixed unchecked summary sourced
        // "no_coordinator" with zero counts.
        EXPECT_FALSE(
            cli::coordinator::list_task_events_if_available_with_session(std::nullopt, scope(), "vp-1", session));
        EXPECT_EQ(
            cli::coordinator::list_attached_nodes_if_available_with_session(std::nullopt, scope(), session),
            (core::Json{
                {"checked", false}, {"count", 0}, {"online", 0}, {"response", nullptr}, {"source", "no_coordinator"}}));
    }
    EXPECT_EQ(coordinator.connections_accepted(), 0u);
    EXPECT_TRUE(coordinator.frames().empty());
}

TEST(SessionClient, TaskEventFetchShapes) {
    ScriptedCoordinator coordinator;
    core::Json reply = {{"type", "task_events"}, {"events", core::Json::array({{{"task", "t1"}}})}};
    coordinator.script("list_task_events", Action::reply(reply));
    // The padded endpoint still connects, and the envelope's coordinator field echoes it
    // unchanged.
    const std::string endpoint = " " + coordinator.tcp_endpoint() + " ";

    auto envelope = cli::coordinator::list_task_events_if_available_with_session(endpoint, scope("t", "p", "u"),
                                                                                 std::nullopt, std::nullopt);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(*envelope,
              (core::Json{{"coordinator", endpoint}, {"coordinator_session_requests", 1}, {"response", reply}}));

    cli::coordinator::list_task_events_if_available_with_session(endpoint, scope(), "vp-1",
                                                                 stored_session_for(coordinator.tcp_endpoint()));
    auto frames = coordinator.frames();
    ASSERT_EQ(frames.size(), 2u);
    // With no process given, the trusted payload still carries process as null alongside the scope
    // members.
    EXPECT_EQ(frames[0].json()["payload"], (core::Json{{"type", "list_task_events"},
                                                       {"process", nullptr},
                                                       {"tenant", "t"},
                                                       {"project", "p"},
                                                       {"actor_user", "u"}}));
    // With a matching stored session, the request under payload holds only type and process.
    EXPECT_EQ(frames[1].json()["payload"]["request"], (core::Json{{"type", "list_task_events"}, {"process", "vp-1"}}))
        << "the authenticated form carries no scope members";
}

// task_events_for_report returns the envelope as fetched plus a redacted copy for display. Without
// a coordinator both are empty, with shown null.
TEST(SessionClient, ReportTaskEventsAreFetchedOnceAndShownRedacted) {
    const auto none = cli::coordinator::task_events_for_report(std::nullopt, scope(), "vp-1", std::nullopt);
    EXPECT_FALSE(none.fetched);
    EXPECT_EQ(none.shown, nullptr);

    ScriptedCoordinator coordinator;
    // Tails and a note field hold credential-like text, to show which members redaction touches.
    const core::Json event{
        {"task", "t1"}, {"stdout_tail", "password=p1"}, {"stderr_tail", "Bearer xyz"}, {"note", "token=n"}};
    coordinator.script("list_task_events",
                       Action::reply({{"type", "task_events"}, {"events", core::Json::array({event})}}));
    const auto events =
        cli::coordinator::task_events_for_report(coordinator.tcp_endpoint(), scope(), "vp-1", std::nullopt);
    ASSERT_TRUE(events.fetched);
    // The fetched copy keeps the original text, so later consumers see the events unchanged.
    EXPECT_EQ(events.fetched->at("response").at("events").at(0), event) << "fragments read the events as fetched";
    core::Json shown = *events.fetched;
    shown["response"]["events"][0]["stdout_tail"] = "password=[redacted]";
    shown["response"]["events"][0]["stderr_tail"] = "Bearer [redacted]";
    // Only stdout_tail and stderr_tail are redacted. The note keeps "token=n", and the single
    // frame shows the events were fetched once.
    EXPECT_EQ(events.shown, shown) << "only the tails are redacted";
    EXPECT_EQ(coordinator.frames().size(), 1u);
}

// count is the length of descriptors only when it is an array, and online counts only elements
// whose online is boolean true.
TEST(SessionClient, AttachedNodeFetchCountsOnlyBooleanOnline) {
    struct Case {
        core::Json reply;
        int count, online;
    };
    // First case: three descriptors, and "yes" is not true, so 3 and 2. Second: 7 and an object
    // without online still count toward 3 but never toward online. An object or a missing
    // descriptors gives 0 and 0.
    const std::vector<Case> cases = {
        {{{"type", "node_descriptors"},
          {"descriptors", core::Json::array({{{"online", true}}, {{"online", "yes"}}, {{"online", true}}})}},
         3,
         2},
        {{{"type", "node_descriptors"}, {"descriptors", core::Json::array({{{"online", false}}, 7, {{"node", "n"}}})}},
         3,
         0},
        {{{"type", "node_descriptors"}, {"descriptors", {{"online", true}}}}, 0, 0},
        {{{"type", "node_descriptors"}}, 0, 0},
    };
    for (const auto& c : cases) {
        ScriptedCoordinator coordinator;
        coordinator.script("list_node_descriptors", Action::reply(c.reply));
        core::Json summary = cli::coordinator::list_attached_nodes_if_available_with_session(
            coordinator.http_endpoint(), scope(), std::nullopt);
        // A checked summary adds the endpoint and request count, and keeps the raw reply under
        // response.
        EXPECT_EQ(summary, (core::Json{{"checked", true},
                                       {"coordinator", coordinator.http_endpoint()},
                                       {"coordinator_session_requests", 1},
                                       {"count", c.count},
                                       {"online", c.online},
                                       {"response", c.reply},
                                       {"source", "coordinator"}}));
        // With no stored session on HTTP loopback, the trusted form carries the default scope with
        // actor_user.
        EXPECT_EQ(
            coordinator.frames().at(0).json()["payload"],
            (core::Json{
                {"type", "list_node_descriptors"}, {"tenant", "acme"}, {"project", "rocket"}, {"actor_user", "ada"}}));
    }
}

// Fetches do not swallow failures. A coordinator error reply, a refused remote request form and a
// connection failure all propagate as exceptions.
TEST(SessionClient, FetchFailuresAreReturned) {
    ScriptedCoordinator coordinator;
    coordinator.script("list_task_events", Action::error("missing session"));
    EXPECT_EQ(outermost([&] {
                  cli::coordinator::list_task_events_if_available_with_session(coordinator.tcp_endpoint(), scope(),
                                                                               std::nullopt, std::nullopt);
              }),
              R"(coordinator error (authentication, exit 20): {"message":"missing session","type":"error"})");
    EXPECT_EQ(
        outermost([] {
            cli::coordinator::list_attached_nodes_if_available_with_session("https://coord.example", scope(),
                                                                            std::nullopt);
        }),
        "no authenticated CLI session matches coordinator https://coord.example; run `brindlemoor login --browser` "
        "from the current project");
    // Plain http to a non-loopback address fails at connect, and the outer message names the
    // endpoint.
    EXPECT_EQ(outermost([] {
                  cli::coordinator::list_attached_nodes_if_available_with_session("http://10.0.0.5:1", scope(),
                                                                                  std::nullopt);
              }),
              "failed to connect to coordinator http://10.0.0.5:1");
}
