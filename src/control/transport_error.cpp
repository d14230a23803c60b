#include "control/transport_error.hpp"

#include <utility>

#include "control/control.hpp"
#include "control/http_library.hpp"
#include "core/files.hpp"

namespace brindlemoor::control {

ControlTransportError::ControlTransportError(Kind kind, std::string message, std::string detail, std::exception_ptr cause)
    : core::Error(std::move(message), std::move(cause)), kind_(kind), detail_(std::move(detail)) {}

ControlTransportError ControlTransportError::invalid_endpoint(std::string text) {
    return {Kind::InvalidEndpoint, "invalid coordinator endpoint: " + text, text, nullptr};
}
ControlTransportError ControlTransportError::insecure_remote(std::string endpoint) {
    return {Kind::InsecureRemote, "insecure remote coordinator endpoint is forbidden: " + endpoint, endpoint, nullptr};
}
ControlTransportError ControlTransportError::io(std::string io_text) {
    return {Kind::Io, "coordinator transport I/O failed: " + io_text, io_text, std::make_exception_ptr(core::Error(io_text))};
}
ControlTransportError ControlTransportError::json(const core::JsonError& error) {
    return {Kind::Json, std::string("coordinator transport JSON failed: ") + error.what(), error.what(),
            std::make_exception_ptr(error)};
}
ControlTransportError ControlTransportError::http(std::string description) {
    return {Kind::Http, "coordinator HTTP request failed: " + description, description, nullptr};
}
ControlTransportError ControlTransportError::frame_too_large() {
    return {Kind::FrameTooLarge, "coordinator control frame exceeds " + std::to_string(kMaxFrameBytes) + " bytes", "",
            nullptr};
}
ControlTransportError ControlTransportError::closed() {
    return {Kind::Closed, "coordinator closed the local control session without a response", "", nullptr};
}
ControlTransportError ControlTransportError::unavailable_in_wasm() {
    return {Kind::UnavailableInWasm, "coordinator network transport is unavailable inside a Wasm guest", "", nullptr};
}

std::string describe_http_client_failure(int curl_code, long os_errno, std::string_view error_buffer) {
    std::string text = curl_library().easy_strerror(static_cast<CURLcode>(curl_code));
    if (!error_buffer.empty() && error_buffer != text) text += ": " + std::string(error_buffer);
    if (os_errno != 0) text += " (" + core::os_error_text(static_cast<int>(os_errno)) + ")";
    if (curl_code == CURLE_COULDNT_RESOLVE_HOST || curl_code == CURLE_COULDNT_RESOLVE_PROXY) {
        text = "dns name resolution failed: " + text;
    } else if (curl_code == CURLE_OPERATION_TIMEDOUT && text.find("timed out") == std::string::npos) {
        text = "timed out: " + text;
    }
    return text;
}

}  // namespace brindlemoor::control
