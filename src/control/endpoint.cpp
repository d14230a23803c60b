/*
 * Turns an endpoint's text into the URL an HTTP session posts to, and into a key for comparing
 * endpoints. Both trim first, and an HTTP endpoint's identity is its control URL, so spellings
 * with trailing slashes or ending in the login or control path compare equal.
 */
#include "control/endpoint.hpp"

#include "control/loopback.hpp"
#include "control/transport_error.hpp"
#include "core/text.hpp"

namespace brindlemoor::control {

std::string endpoint_api_url(std::string_view endpoint, std::string_view api_path) {
    std::string_view text = core::trim_unicode_space(endpoint);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    if (text.empty()) throw ControlTransportError::invalid_endpoint("");
    if (!text.starts_with("http://") && !text.starts_with("https://")) {
        throw ControlTransportError::invalid_endpoint(std::string(text));
    }
    if (api_path.empty() || api_path.front() != '/')
        throw ControlTransportError::invalid_endpoint(std::string(api_path));
    // An endpoint that already ends in the requested path is returned unchanged, so calling this
    // on its own result changes nothing.
    if (text.ends_with(api_path)) return std::string(text);
    if (text.ends_with(kControlPath)) {
        text.remove_suffix(kControlPath.size());
    } else if (text.ends_with(kLoginPath)) {
        text.remove_suffix(kLoginPath.size());
    }
    return std::string(text) + std::string(api_path);
}

bool is_http_form(std::string_view trimmed) {
    return trimmed.starts_with("https://") || trimmed.starts_with("http://");
}

std::string_view tcp_address(std::string_view trimmed) {
    if (trimmed.starts_with(kTcpPrefix)) trimmed.remove_prefix(kTcpPrefix.size());
    return trimmed;
}

std::string endpoint_identity(std::string_view endpoint) {
    std::string_view trimmed = core::trim_unicode_space(endpoint);
    if (is_http_form(trimmed)) {
        // Only plain HTTP must reach a loopback host; HTTPS may name any host.
        if (trimmed.starts_with("http://") && !endpoint_is_loopback(trimmed)) {
            throw ControlTransportError::insecure_remote(std::string(trimmed));
        }
        return endpoint_api_url(trimmed, kControlPath);
    }
    std::string_view address = tcp_address(trimmed);
    if (!endpoint_is_loopback(address)) throw ControlTransportError::insecure_remote(std::string(trimmed));
    return std::string(kTcpPrefix) + std::string(address);
}

}  // namespace brindlemoor::control
