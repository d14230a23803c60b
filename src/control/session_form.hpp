#pragma once
// What a ControlSession holds: one of the two forms of a session, the HTTP form (http_session)
// or the TCP form (tcp_session). The session itself checks the frame, asks the lost-reply
// switch and counts the replies; a form only moves the frame and reads the reply.

#include <optional>
#include <string>

#include "control/control.hpp"
#include "core/json.hpp"

namespace brindlemoor::control {

class SessionForm {
public:
    virtual ~SessionForm() = default;

    // Sends one serialised request (within the frame limit) and returns the parsed reply. With
    // `drop_reply` the request is sent and ControlTransportError (Closed) thrown instead of
    // reading the reply. With `deadline` the exchange ends by then at the latest, as if its
    // time-out had run out. Throws ControlTransportError.
    virtual core::Json exchange(const std::string& frame, bool drop_reply, std::optional<Deadline> deadline) = 0;

    virtual bool is_tcp() const = 0;
    // The URL every request is posted to; empty for the TCP form.
    virtual const std::string& url() const = 0;
};

}  // namespace brindlemoor::control
