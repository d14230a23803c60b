/*
 * Builds every transport error through named factories, each fixing the kind, a fixed message, the
 * carried detail and an optional cause. Reach starts as Unreached and timed_out as false; callers
 * settle reach later with at(). transport_error_in walks an exception's cause chain to find such
 * an error, and local_fault_before_sending judges by its reach. describe_http_client_failure
 * composes libcurl's text with the system error and adds a category prefix when the client's own
 * words lack one.
 */
#include "control/transport_error.hpp"

#include <utility>

#include "control/control.hpp"
#include "control/http_library.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace brindlemoor::control {

ControlTransportError::ControlTransportError(Kind kind, const core::MessageText& message, std::string detail,
                                             std::exception_ptr cause)
    : core::Error(message, std::move(cause)), kind_(kind), detail_(std::move(detail)) {}

// The detail keeps the raw text; only the message quotes it.
ControlTransportError ControlTransportError::invalid_endpoint(std::string text) {
    // The endpoint is the user's text: its words decide no category.
    return {Kind::InvalidEndpoint, "invalid coordinator endpoint: " + core::quoted_part(text), text, nullptr};
}
ControlTransportError ControlTransportError::insecure_remote(std::string endpoint) {
    return {Kind::InsecureRemote, "insecure remote coordinator endpoint is forbidden: " + core::quoted_part(endpoint),
            endpoint, nullptr};
}
// The cause is a plain core::Error with the same text, so a walker of the cause chain still finds
// the I/O text.
ControlTransportError ControlTransportError::io(std::string io_text) {
    return {Kind::Io, core::MessageText("coordinator transport I/O failed: " + io_text), io_text,
            std::make_exception_ptr(core::Error(io_text))};
}
// The timed-out variants reuse io() or http() and only set the flag; the kind stays Io or Http.
ControlTransportError ControlTransportError::io_timed_out(std::string io_text) {
    ControlTransportError error = io(std::move(io_text));
    error.timed_out_ = true;
    return error;
}
ControlTransportError ControlTransportError::json(const core::JsonError& error) {
    return {Kind::Json, core::MessageText(std::string("coordinator transport JSON failed: ") + error.what()),
            error.what(), std::make_exception_ptr(error)};
}
ControlTransportError ControlTransportError::http(const core::MessageText& description) {
    return {Kind::Http, "coordinator HTTP request failed: " + description, description.text(), nullptr};
}
ControlTransportError ControlTransportError::http_timed_out(const core::MessageText& description) {
    ControlTransportError error = http(description);
    error.timed_out_ = true;
    return error;
}
// This is the only factory that sets Reach::Local itself. local_fault() checks the kind alone, so
// an Io error marked Local through at() still reports false there. local_fault_before_sending goes
// by reach instead.
ControlTransportError ControlTransportError::http_library_unavailable(std::string reason) {
    // The loader's text names a path.
    ControlTransportError error = http("failed to load the HTTP library: " + core::quoted_part(reason));
    error.kind_ = Kind::HttpLibraryUnavailable;
    error.reach_ = Reach::Local;
    return error;
}
// FrameTooLarge, Closed and UnavailableInWasm carry an empty detail.
ControlTransportError ControlTransportError::frame_too_large() {
    return {Kind::FrameTooLarge,
            core::MessageText("coordinator control frame exceeds " + std::to_string(kMaxFrameBytes) + " bytes"), "",
            nullptr};
}
ControlTransportError ControlTransportError::closed() {
    return {Kind::Closed, core::MessageText("coordinator closed the local control session without a response"), "",
            nullptr};
}
ControlTransportError ControlTransportError::unavailable_in_wasm() {
    return {Kind::UnavailableInWasm,
            core::MessageText("coordinator network transport is unavailable inside a Wasm guest"), "", nullptr};
}

std::optional<ControlTransportError> transport_error_in(const std::exception_ptr& failure) {
    std::exception_ptr next = failure;
    while (next) {
        // Each link is rethrown to learn its type. ControlTransportError must be caught before
        // core::Error, which it derives from, or it would be taken as a mere link and skipped.
        try {
            std::rethrow_exception(next);
        } catch (const ControlTransportError& transport) {
            return transport;
        } catch (const core::Error& link) {
            // The search moves to this error's cause. A null cause ends the loop.
            next = link.cause();
        } catch (...) {
            // Any exception that is not a core::Error ends the search, even if something further
            // along could have held a transport error.
            next = nullptr;
        }
    }
    // This covers a null failure as well as a chain with no transport error in it.
    return std::nullopt;
}

bool local_fault_before_sending(const std::exception_ptr& failure) {
    const std::optional<ControlTransportError> transport = transport_error_in(failure);
    // A chain without a transport error counts as not local.
    return transport && transport->reach() == ControlTransportError::Reach::Local;
}

core::MessageText describe_http_client_failure(int curl_code, long os_errno, std::string_view error_buffer) {
    // Fetching curl's text goes through curl_library(), which is where this function can throw
    // HttpLibraryUnavailable.
    const std::string curl_text = curl_library().easy_strerror(static_cast<CURLcode>(curl_code));
    core::MessageText text = core::quoted_part(curl_text);
    // The error buffer is added only when it says something curl's generic text does not, so the
    // same words never appear twice.
    if (!error_buffer.empty() && error_buffer != curl_text) text += ": " + core::quoted_part(error_buffer);
    // An errno of 0 means no system error, and nothing is added for it.
    if (os_errno != 0) text += " (" + core::os_error_text(static_cast<int>(os_errno)) + ")";
    // The classifier reads only the client's words and the system's: they must name the failure.
    const std::string own = core::ascii_lowercase(text.unquoted_text());
    // Name lookup failures always gain the prefix, whatever the text already says.
    if (curl_code == CURLE_COULDNT_RESOLVE_HOST || curl_code == CURLE_COULDNT_RESOLVE_PROXY) {
        text = "dns name resolution failed: " + text;
    } else if (curl_code == CURLE_OPERATION_TIMEDOUT && own.find("timed out") == std::string::npos) {
        text = "timed out: " + text;
    } else if (curl_code == CURLE_COULDNT_CONNECT && own.find("connection refused") == std::string::npos &&
               own.find("timed out") == std::string::npos) {
        // Connect failures gain a prefix only when the text names neither a refusal nor a
        // time-out.
        text = "failed to connect: " + text;
    }
    return text;
}

}  // namespace brindlemoor::control
