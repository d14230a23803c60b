/*
 * Wraps the control-session transport in JSON line requests to a coordinator and builds the scoped
 * requests the CLI sends. A `JsonLineSession` opens with connect-failure context that names the
 * endpoint and numbers each request from its completed count. It either returns error replies or
 * turns them into a failure stating category and exit code. A request goes out in the
 * authenticated form when a stored session matches the endpoint, in the trusted form on a loopback
 * endpoint, and is refused otherwise. `request_in_scope` ties these together for one request on a
 * new connection, which the task-event and node listings call only when a coordinator is given.
 */
#include "cli/coordinator/client.hpp"

#include <cstdint>

#include "cli/coordinator/task_events.hpp"
#include "cli/coordinator/error_replies.hpp"
#include "cli/errors/classification.hpp"
#include "core/error.hpp"
#include "core/wire.hpp"

namespace brindlemoor::cli::coordinator {

namespace {

core::MessageText connect_context(std::string_view endpoint) {
    // `quoted_part` quotes the endpoint in the message, for example `failed to connect to
    // coordinator` followed by the quoted endpoint.
    return "failed to connect to coordinator " + core::quoted_part(endpoint);
}

// The session `open` makes, its failure in the context of every failed connection.
template <typename Open>
control::ControlSession opened_to_coordinator(std::string_view endpoint, Open&& open) {
    // Any failure thrown by `open` is wrapped in the connect context, so every connect variant
    // fails with the same wording.
    return core::with_context(connect_context(endpoint), open);
}

}  // namespace

JsonLineSession JsonLineSession::connect(std::string_view endpoint) {
    return JsonLineSession(opened_to_coordinator(endpoint, [&] { return control::ControlSession::connect(endpoint); }));
}

JsonLineSession JsonLineSession::connect_with_timeouts(std::string_view endpoint, control::Duration connect_timeout,
                                                       control::Duration read_write_timeout) {
    return JsonLineSession(opened_to_coordinator(endpoint, [&] {
        return control::ControlSession::connect_with_timeouts(endpoint, connect_timeout, read_write_timeout);
    }));
}

JsonLineSession JsonLineSession::connect_bounded(std::string_view endpoint, control::Deadline deadline) {
    return JsonLineSession(
        opened_to_coordinator(endpoint, [&] { return control::ControlSession::connect_bounded(endpoint, deadline); }));
}

JsonLineSession JsonLineSession::connect_browser_login(std::string_view endpoint,
                                                       std::optional<control::Deadline> deadline) {
    // The login connection carries its own context. With a deadline it uses the bounded path
    // connect, without one the unbounded one.
    return core::with_context("failed to connect to hosted login endpoint " + core::quoted_part(endpoint), [&] {
        return JsonLineSession(
            deadline ? control::ControlSession::connect_to_api_path_by(endpoint, control::kLoginPath, *deadline)
                     : control::ControlSession::connect_to_api_path(endpoint, control::kLoginPath));
    });
}

void JsonLineSession::refuse_before_connecting(std::string_view endpoint) {
    // Checks that need no connection run under the connect context, so they fail as a real connect
    // would.
    core::with_context(connect_context(endpoint), [&] {
        control::refuse_endpoint_on_its_face(endpoint);
        // What the text left to a lookup: a host name refused as connect refuses it.
        control::endpoint_identity(endpoint);
    });
    // A request's failure carries no context of its own.
    if (std::optional<control::ControlTransportError> refusal = control::request_refusal_on_its_face(endpoint))
        throw *refusal;
}

core::Json JsonLineSession::request_allow_error(core::Json payload) {
    // Ids follow the completed count: the first request on a session is `cli-1`, and the next one,
    // after it completes, is `cli-2`.
    const std::string request_id = "cli-" + std::to_string(session_.completed_requests() + 1);
    return session_.request(core::coordinator_wire_request(request_id, std::move(payload)));
}

core::Json JsonLineSession::request(core::Json payload) {
    core::Json reply = request_allow_error(std::move(payload));
    // Only an error reply goes on to become a failure here; `request_allow_error` returns it as
    // is.
    if (!is_error_reply(reply)) return reply;

    // The error line shows the category printed here, whatever else the reply holds.
    const errors::CliErrorCategory category = error_reply_category(reply);
    const int code = errors::stable_exit_code_for_category(category);
    // The message reads, for example, `coordinator error (<category>, exit <code>): ` followed by
    // the quoted reply, and the reply itself goes along with it.
    fail_quoting_reply(
        "coordinator error (" + category + ", exit " + std::to_string(code) + "): " + quoted_reply(reply), reply);
}

core::Json authenticated_or_local_trusted_request(std::string_view endpoint,
                                                  const std::optional<state::StoredCliSession>& session,
                                                  PublicRequest public_request, TrustedRequest trusted_request) {
    // A matching stored session takes precedence even on loopback. Only the public form is then
    // sent, without tenant, project or actor members.
    if (const state::StoredCliSession* stored = state::stored_session_for_coordinator(endpoint, session)) {
        return core::Json{{"type", "authenticated"},
                          {"session_secret", *stored->session_secret},
                          {"request", std::move(public_request.value)}};
    }
    // Without a matching session, only a loopback endpoint accepts the trusted form naming scope
    // and actor.
    if (control::endpoint_is_loopback(endpoint)) return std::move(trusted_request.value);
    // Any other endpoint without a matching session fails here before anything is sent. In
    // `request_in_scope`, however, the connection is already open by then.
    throw core::Error("no authenticated CLI session matches coordinator " + core::quoted_part(endpoint) +
                      "; run `brindlemoor login --browser` from the current project");
}

TrustedScope trusted_scope(const state::CliScopeArgs& scope, ActorMember actor) {
    return TrustedScope{scope.tenant, scope.project, scope.user, actor};
}

core::Json trusted_form(core::Json public_form, const TrustedScope& scope) {
    public_form["tenant"] = std::string(scope.tenant);
    // The tenant is always set, while the project is added only when the scope has one.
    if (scope.project) public_form["project"] = std::string(*scope.project);
    // The actor member decides whether the user goes into `actor_user`, into `user`, or is left
    // out.
    switch (scope.actor) {
        case ActorMember::ActorUser: public_form["actor_user"] = std::string(scope.user); break;
        case ActorMember::User: public_form["user"] = std::string(scope.user); break;
        case ActorMember::None: break;
    }
    return public_form;
}

core::Json scoped_request(std::string_view endpoint, const std::optional<state::StoredCliSession>& session,
                          core::Json public_form, const TrustedScope& scope) {
    // The trusted form is built from a copy, before the public form is moved into the request.
    core::Json trusted = trusted_form(public_form, scope);
    return authenticated_or_local_trusted_request(endpoint, session, PublicRequest{std::move(public_form)},
                                                  TrustedRequest{std::move(trusted)});
}

Exchange request_in_scope(const std::string& coordinator, const std::optional<state::StoredCliSession>& session,
                          core::Json public_form, const TrustedScope& scope, ErrorReply error_reply) {
    JsonLineSession connection = JsonLineSession::connect(coordinator);
    core::Json request = scoped_request(coordinator, session, std::move(public_form), scope);
    // `Keep` returns an error reply as data; any other choice makes `request` fail on it.
    core::Json reply = error_reply == ErrorReply::Keep ? connection.request_allow_error(std::move(request))
                                                       : connection.request(std::move(request));
    // The count is the connection's completed requests after this single request.
    return {std::move(reply), connection.completed_requests()};
}

std::optional<core::Json> list_task_events_if_available_with_session(
    const std::optional<std::string>& coordinator, const state::CliScopeArgs& scope,
    const std::optional<std::string>& process, const std::optional<state::StoredCliSession>& session) {
    // No coordinator means nothing is asked and no connection is made.
    if (!coordinator) return std::nullopt;
    core::Json public_form{{"type", "list_task_events"}, {"process", core::text_or_null(process)}};
    auto [reply, requests] = request_in_scope(*coordinator, session, std::move(public_form), trusted_scope(scope));
    return core::Json{
        {"coordinator", *coordinator}, {"coordinator_session_requests", requests}, {"response", std::move(reply)}};
}

ReportTaskEvents task_events_for_report(const std::optional<std::string>& coordinator, const state::CliScopeArgs& scope,
                                        const std::optional<std::string>& process,
                                        const std::optional<state::StoredCliSession>& session) {
    std::optional<core::Json> fetched =
        list_task_events_if_available_with_session(coordinator, scope, process, session);
    std::optional<core::Json> shown = redact_task_events(fetched);
    // `shown` becomes null when nothing was fetched or redaction yields nothing, while `fetched`
    // keeps the full reply.
    return {std::move(fetched), shown ? std::move(*shown) : core::Json(nullptr)};
}

core::Json list_attached_nodes_if_available_with_session(const std::optional<std::string>& coordinator,
                                                         const state::CliScopeArgs& scope,
                                                         const std::optional<state::StoredCliSession>& session) {
    // Without a coordinator the result reports `checked` false with zero counts and no response.
    if (!coordinator) {
        return core::Json{
            {"checked", false}, {"count", 0}, {"online", 0}, {"response", nullptr}, {"source", "no_coordinator"}};
    }
    auto [reply, requests] =
        request_in_scope(*coordinator, session, core::Json{{"type", "list_node_descriptors"}}, trusted_scope(scope));
    std::uint64_t count = 0, online = 0;
    // A reply without a `descriptors` list leaves both counts at zero.
    if (const core::Json* descriptors = core::list_member(reply, "descriptors")) {
        for (const core::Json& descriptor : *descriptors) {
            ++count;
            // A descriptor lacking a usable `online` flag counts as offline; for descriptors with
            // online true, online false and no flag, count is 3 and online is 1.
            if (core::flag_member(descriptor, "online").value_or(false)) ++online;
        }
    }
    return core::Json{{"checked", true},
                      {"coordinator", *coordinator},
                      {"coordinator_session_requests", requests},
                      {"count", count},
                      {"online", online},
                      {"response", std::move(reply)},
                      {"source", "coordinator"}};
}

}  // namespace brindlemoor::cli::coordinator
