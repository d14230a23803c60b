#pragma once
// Why a transport step failed, and the description of a failed HTTP exchange that such an
// error carries.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"

namespace brindlemoor::control {

// Why a transport step failed. what() is the fixed message followed by the carried text.
class ControlTransportError : public core::Error {
public:
    enum class Kind {
        InvalidEndpoint,
        InsecureRemote,
        Io,
        Json,
        Http,
        HttpLibraryUnavailable,
        FrameTooLarge,
        Closed,
        UnavailableInWasm
    };
    // How far the failed step came towards the coordinator, for a caller that must tell a fault
    // of this machine from a coordinator that was not reached.
    enum class Reach {
        // This machine failed before anything was sent: no socket or descriptor to be had, the
        // HTTP library not loaded or not set up. The coordinator knows nothing of the request.
        Local,
        // The endpoint was refused by the client's rules, or a connection was tried and not made
        // (refused, no route, failed name lookup, time-out).
        Unreached,
        // A connection was made: the request may have reached the coordinator.
        Connected,
    };

    static ControlTransportError invalid_endpoint(std::string text);
    static ControlTransportError insecure_remote(std::string endpoint);
    // The cause is an Error holding the I/O failure's own text.
    static ControlTransportError io(std::string io_text);
    // io() for a send or a reply wait that ran out of its time.
    static ControlTransportError io_timed_out(std::string io_text);
    // The cause is the JSON reader's error.
    static ControlTransportError json(const core::JsonError& error);
    // libcurl's text and the URL are quoted parts of the description (core::quoted_part).
    static ControlTransportError http(const core::MessageText& description);
    // http() for an exchange that ran out of its time.
    static ControlTransportError http_timed_out(const core::MessageText& description);
    // "coordinator HTTP request failed: failed to load the HTTP library: " and the loader's reason.
    static ControlTransportError http_library_unavailable(std::string reason);
    static ControlTransportError frame_too_large();
    static ControlTransportError closed();
    static ControlTransportError unavailable_in_wasm();

    Kind kind() const { return kind_; }
    // The carried text (endpoint, I/O text, JSON text, HTTP description); empty for the rest.
    const std::string& detail() const { return detail_; }
    // The step ran out of its time (a time-out of the session or the request's deadline)
    // rather than failing on its own.
    bool timed_out() const { return timed_out_; }
    // The fault is this machine's: no coordinator or network took part, so waiting or
    // retrying cannot mend it.
    bool local_fault() const { return kind_ == Kind::HttpLibraryUnavailable; }
    Reach reach() const { return reach_; }
    // The same error, settled as having come `reach` far.
    ControlTransportError& at(Reach reach) {
        reach_ = reach;
        return *this;
    }

private:
    ControlTransportError(Kind kind, const core::MessageText& message, std::string detail, std::exception_ptr cause);
    Kind kind_;
    std::string detail_;
    bool timed_out_ = false;
    Reach reach_ = Reach::Unreached;
};

// The transport error in the failure's chain (the failure itself or one of its causes), if any.
std::optional<ControlTransportError> transport_error_in(const std::exception_ptr& failure);
// The failure's chain holds a transport error of Reach::Local: this machine failed before
// anything was sent.
bool local_fault_before_sending(const std::exception_ptr& failure);

// The description of a libcurl failure: curl's own text, the system error behind it, and
// the words a reader (and the error classifier) needs for lookups, refusals and time-outs.
// Curl's text names the host and says what it likes, so it is a quoted part: only the
// client's words and the system's decide the category. Loads the HTTP library; throws
// ControlTransportError (HttpLibraryUnavailable) when it cannot be loaded.
core::MessageText describe_http_client_failure(int curl_code, long os_errno, std::string_view error_buffer);

}  // namespace brindlemoor::control
