#pragma once
// Endpoint texts: which of the two forms an endpoint names (HTTP or TCP), the API URL of an
// HTTP endpoint and the identity by which two endpoints are compared. Every function takes
// the endpoint as the user or a file gave it and trims it itself, unless it says otherwise.

#include <string>
#include <string_view>

namespace brindlemoor::control {

inline constexpr std::string_view kControlPath = "/api/v1/control";
inline constexpr std::string_view kLoginPath = "/api/v1/login";
inline constexpr std::string_view kTcpPrefix = "brindlemoor+tcp://";

// The endpoint normalised to end in the API path. Throws ControlTransportError (InvalidEndpoint).
std::string endpoint_api_url(std::string_view endpoint, std::string_view api_path);

// The key two endpoints are compared by. Throws ControlTransportError (InvalidEndpoint,
// InsecureRemote).
std::string endpoint_identity(std::string_view endpoint);

// A trimmed endpoint of the HTTP form: it starts with "https://" or "http://" (case counts).
bool is_http_form(std::string_view trimmed);

// The address of a trimmed TCP endpoint: the text after the TCP prefix, or all of it.
std::string_view tcp_address(std::string_view trimmed);

}  // namespace brindlemoor::control
