#pragma once
// The client's only way to reach a coordinator: JSON over HTTPS, JSON over plain HTTP to a
// loopback host, or JSON lines over a loopback TCP connection. Knows nothing of commands,
// scopes or credentials. Callers include this header alone: with the session it brings the
// error type, the endpoint and loopback rules, the checks of an endpoint's text, the resolver
// and the lost-reply switch.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "control/address.hpp"
#include "control/endpoint.hpp"
#include "control/endpoint_check.hpp"
#include "control/loopback.hpp"
#include "control/response_loss.hpp"
#include "control/transport_error.hpp"
#include "core/json.hpp"

namespace brindlemoor::control {

inline constexpr std::size_t kMaxFrameBytes = 1048576;
inline constexpr std::size_t kTcpReadBufferBytes = 8192;
inline constexpr std::chrono::milliseconds kDefaultConnectTimeout{10'000};
inline constexpr std::chrono::milliseconds kDefaultReadWriteTimeout{30'000};

using Duration = std::chrono::nanoseconds;
using Deadline = std::chrono::steady_clock::time_point;

class SessionForm;

// A session with one coordinator, in one of two forms. The HTTP form keeps a libcurl handle
// and the control URL (nothing is contacted before the first request); the TCP form holds the
// connected socket and a buffered reader over a duplicate of it.
class ControlSession {
public:
    static ControlSession connect(std::string_view endpoint);
    static ControlSession connect_with_timeouts(std::string_view endpoint, Duration connect_timeout,
                                                Duration read_write_timeout);
    static ControlSession connect_to_api_path(std::string_view endpoint, std::string_view api_path);
    static ControlSession connect_to_api_path_with_timeouts(std::string_view endpoint, std::string_view api_path,
                                                            Duration connect_timeout, Duration read_write_timeout);
    // As connect_to_api_path, with everything ending by `deadline`: the TCP form's connect,
    // which otherwise has no time-out, and each request (set_request_deadline). A connect cut
    // short fails as a step that ran out of time (ControlTransportError::timed_out).
    static ControlSession connect_to_api_path_by(std::string_view endpoint, std::string_view api_path,
                                                 Deadline deadline);
    // As connect, bounded on every form: the TCP form's connect, which otherwise has no time-out,
    // gets the connect time-out that the HTTP form has (10 s, and no later than `deadline`), and
    // every request must end by `deadline` (set_request_deadline). A connect cut short fails as a
    // step that ran out of time.
    static ControlSession connect_bounded(std::string_view endpoint, Deadline deadline);

    ControlSession(ControlSession&&) noexcept;
    ControlSession& operator=(ControlSession&&) noexcept;
    ~ControlSession();

    // Sends one JSON value and returns the parsed reply. Throws ControlTransportError.
    core::Json request(const core::Json& request);

    // Every request from now on must end by `deadline`, whatever the session's own time-outs
    // allow: it caps the connect and total time-outs of the HTTP form and the send and reply
    // waits of the TCP form. A request cut short fails as one that ran out of its own time-out
    // (ControlTransportError::timed_out). None: the session's time-outs alone.
    void set_request_deadline(std::optional<Deadline> deadline) { deadline_ = deadline; }

    // Requests answered with a parsed reply since the session was opened.
    std::uint64_t completed_requests() const;
    bool is_tcp() const;
    // The URL every request is posted to (HTTP form); empty for the TCP form.
    const std::string& url() const;

private:
    explicit ControlSession(std::unique_ptr<SessionForm> form);
    std::unique_ptr<SessionForm> form_;
    std::uint64_t completed_ = 0;
    std::optional<Deadline> deadline_;
};

}  // namespace brindlemoor::control
