#pragma once
// What a session refuses of an endpoint's text alone, before any name lookup or socket: what
// opening it refuses, and what the HTTP library refuses of the URL its requests go to. Opening
// a session starts with these checks, so a caller that runs them first (to refuse before it
// writes anything) fails with the session's own errors.

#include <optional>
#include <string>
#include <string_view>

#include "control/transport_error.hpp"

namespace brindlemoor::control {

// Throws what opening a session (ControlSession::connect) throws for the endpoint's text alone:
// an HTTP endpoint without a usable URL (InvalidEndpoint); plain HTTP or raw TCP to a host
// that plainly is not this machine (InsecureRemote); a TCP address on this machine that is no
// socket address, such as one without a port or with a port above 65535 (Io). A host name
// that only a lookup can judge passes. Looks nothing up, opens nothing and never loads the
// HTTP library.
void refuse_endpoint_on_its_face(std::string_view endpoint);

// The failure every request posted to `url` ends in before any lookup or connection, when the
// HTTP library refuses the URL itself (a port above 65535, a bad host or path, a host name
// that has no ASCII form): Http with the library's own description. Loads the HTTP library;
// nothing when it cannot be loaded, since no session can be opened then.
std::optional<ControlTransportError> http_url_refusal(const std::string& url);

// http_url_refusal of the control URL of an endpoint that refuse_endpoint_on_its_face passed;
// nothing for a TCP endpoint, which never loads the HTTP library.
std::optional<ControlTransportError> request_refusal_on_its_face(std::string_view endpoint);

}  // namespace brindlemoor::control
