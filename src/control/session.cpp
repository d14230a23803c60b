/*
 * Opens a control session in one of two forms and sends its requests. Each connect variant calls
 * open_form with its own choice of API path, time-outs and deadline. The deadline variants also
 * keep a request deadline, which request() passes to every exchange. request() refuses when
 * termination is pending, serialises the request, checks the frame size and asks the lost-reply
 * switch. It then hands the frame to the form and counts only the exchanges that return.
 */
#include "control/control.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "control/http_session.hpp"
#include "control/session_form.hpp"
#include "control/tcp_session.hpp"
#include "core/signals.hpp"
#include "core/text.hpp"

namespace brindlemoor::control {

namespace {

// The form the endpoint names, opened. What its text alone shows is refused first, with no
// lookup or socket, by the check callers may run before they open a session. An HTTP form
// then posts to `api_path` when one is given; its URL is replaced only once the form is open,
// so the form's own refusals come first. The TCP form has no path; it connects at once, by
// `deadline` when one is given.
std::unique_ptr<SessionForm> open_form(std::string_view endpoint, std::optional<std::string_view> api_path,
                                       Duration connect_timeout, Duration read_write_timeout,
                                       std::optional<Deadline> deadline = std::nullopt) {
    // The check runs on the untrimmed text before anything else, so a refused endpoint never
    // reaches either form's constructor.
    refuse_endpoint_on_its_face(endpoint);
    std::string_view trimmed = core::trim_unicode_space(endpoint);
    // Any endpoint that is not of the HTTP form becomes a TCP session. That form takes no
    // connect_timeout, only the deadline. The HTTP form is opened without the deadline.
    if (!is_http_form(trimmed)) return std::make_unique<TcpSession>(trimmed, read_write_timeout, deadline);
    auto http = std::make_unique<HttpSession>(trimmed, connect_timeout, read_write_timeout);
    // The URL is built from the untrimmed endpoint and replaces the form's own only after the
    // HttpSession constructor has succeeded.
    if (api_path) http->set_url(endpoint_api_url(endpoint, *api_path));
    return http;
}

}  // namespace

ControlSession::ControlSession(std::unique_ptr<SessionForm> form) : form_(std::move(form)) {}
ControlSession::ControlSession(ControlSession&&) noexcept = default;
ControlSession& ControlSession::operator=(ControlSession&&) noexcept = default;
ControlSession::~ControlSession() = default;

ControlSession ControlSession::connect(std::string_view endpoint) {
    return connect_with_timeouts(endpoint, kDefaultConnectTimeout, kDefaultReadWriteTimeout);
}

ControlSession ControlSession::connect_with_timeouts(std::string_view endpoint, Duration connect_timeout,
                                                     Duration read_write_timeout) {
    return ControlSession(open_form(endpoint, std::nullopt, connect_timeout, read_write_timeout));
}

ControlSession ControlSession::connect_to_api_path(std::string_view endpoint, std::string_view api_path) {
    return connect_to_api_path_with_timeouts(endpoint, api_path, kDefaultConnectTimeout, kDefaultReadWriteTimeout);
}

ControlSession ControlSession::connect_to_api_path_with_timeouts(std::string_view endpoint, std::string_view api_path,
                                                                 Duration connect_timeout,
                                                                 Duration read_write_timeout) {
    return ControlSession(open_form(endpoint, api_path, connect_timeout, read_write_timeout));
}

ControlSession ControlSession::connect_to_api_path_by(std::string_view endpoint, std::string_view api_path,
                                                      Deadline deadline) {
    // The deadline is used twice. It bounds the connect (for the TCP form) and is then kept as the
    // request deadline.
    ControlSession session(open_form(endpoint, api_path, kDefaultConnectTimeout, kDefaultReadWriteTimeout, deadline));
    session.set_request_deadline(deadline);
    return session;
}

ControlSession ControlSession::connect_bounded(std::string_view endpoint, Deadline deadline) {
    // The connect must finish by whichever comes first, the caller's deadline or the default
    // connect time-out from now. Suppose the deadline is 30 s away and the time-out were 5 s. The
    // connect then gets 5 s, while requests may still run until the 30 s mark.
    const Deadline connect_deadline =
        std::min(deadline, std::chrono::steady_clock::now() +
                               std::chrono::duration_cast<std::chrono::steady_clock::duration>(kDefaultConnectTimeout));
    ControlSession session(
        open_form(endpoint, std::nullopt, kDefaultConnectTimeout, kDefaultReadWriteTimeout, connect_deadline));
    session.set_request_deadline(deadline);
    return session;
}

core::Json ControlSession::request(const core::Json& request) {
    // A pending termination signal stops the request before anything is serialised or sent.
    if (core::termination_pending() != 0) throw core::TerminationPending();
    std::string frame = core::to_compact_json(request);
    // The size check comes before the switch is asked, so an oversized request never uses up the
    // one-shot switch.
    if (frame.size() > kMaxFrameBytes) throw ControlTransportError::frame_too_large();
    bool drop = should_inject_response_loss(request);
    core::Json reply = form_->exchange(frame, drop, deadline_);
    // The count rises only when exchange returns. A failed exchange, including a deliberately
    // dropped reply (which throws), leaves it unchanged.
    ++completed_;
    return reply;
}

std::uint64_t ControlSession::completed_requests() const { return completed_; }
bool ControlSession::is_tcp() const { return form_->is_tcp(); }
const std::string& ControlSession::url() const { return form_->url(); }

}  // namespace brindlemoor::control
