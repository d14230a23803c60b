#pragma once
// The client session every coordinator-talking command uses: request ids, the request
// envelope, connection contexts and, in its strict form, error replies turned into classified
// errors. Beside it, the choice between the authenticated wrapper and the local trusted form,
// the one builder of a trusted form's scope members, and the task event and attached node
// fetches that several reports embed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/state/config.hpp"
#include "cli/state/scope.hpp"
#include "control/control.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::coordinator {

// A request without scope members: what an authenticated coordinator gets inside the wrapper.
struct PublicRequest {
    core::Json value;
};
// The same request with the scope members a local trusted coordinator needs.
struct TrustedRequest {
    core::Json value;
};

class JsonLineSession {
public:
    // Fails with "failed to connect to coordinator ENDPOINT" (the endpoint as given), the
    // transport error as cause.
    static JsonLineSession connect(std::string_view endpoint);
    // The same with the transport's time-outs given (connect, and each send and reply).
    static JsonLineSession connect_with_timeouts(std::string_view endpoint, control::Duration connect_timeout,
                                                 control::Duration read_write_timeout);
    // The same with every step bounded (ControlSession::connect_bounded): the TCP connect by the
    // connect time-out, each request by `deadline`.
    static JsonLineSession connect_bounded(std::string_view endpoint, control::Deadline deadline);
    // The same for the hosted sign-in path, everything (the TCP connect too) ending by
    // `deadline` when one is given; context "failed to connect to hosted login endpoint ENDPOINT".
    static JsonLineSession connect_browser_login(std::string_view endpoint,
                                                 std::optional<control::Deadline> deadline = std::nullopt);

    // Fails as connect would, and then as every request of the session would, for what the
    // endpoint alone shows, before anything is connected or sent: its text (no lookup, no
    // socket), then the loopback rule, which may look a host name up as connect does.
    static void refuse_before_connecting(std::string_view endpoint);

    // Sends the payload inside the envelope with request id "cli-" (completed requests + 1).
    // Any reply is returned; a transport failure is the ControlTransportError itself.
    core::Json request_allow_error(core::Json payload);
    // As request_allow_error, but a reply whose type is "error" fails with
    // "coordinator error (CATEGORY, exit CODE): REPLY".
    core::Json request(core::Json payload);

    std::uint64_t completed_requests() const { return session_.completed_requests(); }
    control::ControlSession& control() { return session_; }

private:
    explicit JsonLineSession(control::ControlSession session) : session_(std::move(session)) {}
    control::ControlSession session_;
};

// The authenticated wrapper around the public form when a stored session belongs to the
// endpoint, else the trusted form for a loopback endpoint; otherwise fails with
// "no authenticated CLI session matches coordinator ENDPOINT; run `brindlemoor login --browser` from the current
// project".
core::Json authenticated_or_local_trusted_request(std::string_view endpoint,
                                                  const std::optional<state::StoredCliSession>& session,
                                                  PublicRequest public_request, TrustedRequest trusted_request);

// Where and as whom a command's requests go: the open session, the endpoint it was opened to,
// the resolved scope and the stored session that may authenticate them. Lent, never owned.
struct CoordinatorTarget {
    JsonLineSession& connection;
    std::string_view endpoint;
    const state::CliScopeArgs& scope;
    const std::optional<state::StoredCliSession>& session;
};

// What a request that fails on an error reply does with it: `Fail` turns it into the
// coordinator error (JsonLineSession::request); `Keep` returns it as data.
enum class ErrorReply { Fail, Keep };
// A reply and the count of parsed replies of the session that carried it.
struct Exchange {
    core::Json reply;
    std::uint64_t requests = 0;
};

// The member of a trusted form that names the acting user: `actor_user` in most requests,
// `user` in the agent key requests, none in the start of a process restart.
enum class ActorMember { ActorUser, User, None };

// Whom a trusted form speaks for. Without a project the form adds none, so that the public
// form's own `project` (the project a request creates or selects) stands. Lent, never owned.
struct TrustedScope {
    std::string_view tenant;
    std::optional<std::string_view> project;
    std::string_view user;
    ActorMember actor = ActorMember::ActorUser;
};
// The scope's tenant, project and user as they stand.
TrustedScope trusted_scope(const state::CliScopeArgs& scope, ActorMember actor = ActorMember::ActorUser);

// The public form with `tenant`, the project when there is one and the acting user under its
// member; members of those names in the public form are replaced.
core::Json trusted_form(core::Json public_form, const TrustedScope& scope);

// The public form, or its trusted form for `scope`, as authenticated_or_local_trusted_request
// chooses; fails as that function.
core::Json scoped_request(std::string_view endpoint, const std::optional<state::StoredCliSession>& session,
                          core::Json public_form, const TrustedScope& scope);

// scoped_request over a session of its own (connected first, so that a refused connection
// fails before the form is chosen), sent as `error_reply` says.
Exchange request_in_scope(const std::string& coordinator, const std::optional<state::StoredCliSession>& session,
                          core::Json public_form, const TrustedScope& scope, ErrorReply error_reply = ErrorReply::Fail);

// {coordinator, coordinator_session_requests, response} of a list_task_events request over a
// session of its own; none without a coordinator (nothing is contacted). The scope's tenant,
// project and user are used as they stand.
std::optional<core::Json> list_task_events_if_available_with_session(
    const std::optional<std::string>& coordinator, const state::CliScopeArgs& scope,
    const std::optional<std::string>& process, const std::optional<state::StoredCliSession>& session);

// The task events of a report, fetched as list_task_events_if_available_with_session fetches
// them: its fragments read `fetched`; the report embeds `shown`, the redacted envelope (null
// without a coordinator).
struct ReportTaskEvents {
    std::optional<core::Json> fetched;
    core::Json shown;
};
ReportTaskEvents task_events_for_report(const std::optional<std::string>& coordinator, const state::CliScopeArgs& scope,
                                        const std::optional<std::string>& process,
                                        const std::optional<state::StoredCliSession>& session);

// {checked, coordinator, coordinator_session_requests, count, online, response, source} of a
// list_node_descriptors request; the unchecked shape without a coordinator.
core::Json list_attached_nodes_if_available_with_session(const std::optional<std::string>& coordinator,
                                                         const state::CliScopeArgs& scope,
                                                         const std::optional<state::StoredCliSession>& session);

}  // namespace brindlemoor::cli::coordinator
