#include "control/endpoint_check.hpp"

#include <algorithm>

#include <curl/curl.h>

#include "control/endpoint.hpp"
#include "control/http_library.hpp"
#include "control/loopback.hpp"
#include "core/text.hpp"

namespace brindlemoor::control {

namespace {

bool beyond_ascii(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Whether the library refuses the URL as its own transfer parses it, before any lookup.
bool library_refuses(const CurlLibrary& lib, const std::string& url) {
    CurlUrl parsed(lib.url());
    if (parsed == nullptr) return false;  // out of memory: the request meets whatever it meets
    // The flags a transfer parses its URL with.
    const CURLUcode set =
        lib.url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
    if (set == CURLUE_OUT_OF_MEMORY) return false;
    if (set != CURLUE_OK) return true;
    // A host name beyond ASCII must have an ASCII form, which the transfer looks up instead.
    char* host = nullptr;
    const bool needs_conversion =
        lib.url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr && beyond_ascii(host);
    lib.free(host);
    if (!needs_conversion) return false;
    char* ascii = nullptr;
    const CURLUcode converted = lib.url_get(parsed.get(), CURLUPART_HOST, &ascii, CURLU_PUNYCODE);
    lib.free(ascii);
    // A library built without the conversion passes the name on as it stands.
    return converted != CURLUE_OK && converted != CURLUE_LACKS_IDN;
}

}  // namespace

void refuse_endpoint_on_its_face(std::string_view endpoint) {
    // In the order the session's own steps refuse: the HTTP form's URL, then the loopback rule,
    // then (TCP) the address it connects to.
    std::string_view trimmed = core::trim_unicode_space(endpoint);
    if (is_http_form(trimmed)) {
        endpoint_api_url(trimmed, kControlPath);
        if (trimmed.starts_with("http://")) {
            const std::optional<LoopbackCheck> check = check_loopback_on_its_face(trimmed);
            if (check && !check->loopback) throw ControlTransportError::insecure_remote(std::string(trimmed));
        }
        return;
    }
    std::string_view address = tcp_address(trimmed);
    const std::optional<LoopbackCheck> check = check_loopback_on_its_face(address);
    if (!check) return;
    if (!check->loopback) throw ControlTransportError::insecure_remote(std::string(trimmed));
    // A host that is loopback by its text is connected to by the whole address.
    if (check->pinned.empty()) {
        SocketAddressText text = parse_socket_address(address);
        if (!text.error.empty()) throw ControlTransportError::io(std::move(text.error));
    }
}

std::optional<ControlTransportError> http_url_refusal(const std::string& url) {
    const CurlLibrary& lib = loaded_curl();
    if (!lib.failure.empty() || !library_refuses(lib, url)) return std::nullopt;
    // What the transfer itself reports for such a URL: the code alone, no further text.
    return ControlTransportError::http(describe_http_client_failure(CURLE_URL_MALFORMAT, 0, ""));
}

std::optional<ControlTransportError> request_refusal_on_its_face(std::string_view endpoint) {
    std::string_view trimmed = core::trim_unicode_space(endpoint);
    if (!is_http_form(trimmed)) return std::nullopt;
    return http_url_refusal(endpoint_api_url(trimmed, kControlPath));
}

}  // namespace brindlemoor::control
