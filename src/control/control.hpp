#pragma once
// The client's only way to reach a coordinator: JSON over HTTPS, JSON over plain HTTP to a
// loopback host, or JSON lines over a loopback TCP connection. Knows nothing of commands,
// scopes or credentials.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

#include "core/error.hpp"
#include "core/json.hpp"

namespace brindlemoor::control {

inline constexpr std::size_t kMaxFrameBytes = 1048576;
inline constexpr std::string_view kControlPath = "/api/v1/control";
inline constexpr std::string_view kLoginPath = "/api/v1/login";
inline constexpr std::string_view kTcpPrefix = "brindlemoor+tcp://";
inline constexpr std::size_t kTcpReadBufferBytes = 8192;
inline constexpr std::chrono::milliseconds kDefaultConnectTimeout{10'000};
inline constexpr std::chrono::milliseconds kDefaultReadWriteTimeout{30'000};
inline constexpr const char* kDropResponseVariable = "BRINDLEMOOR_TEST_DROP_RESPONSE_AFTER_OPERATION";

using Duration = std::chrono::nanoseconds;

// Why a transport step failed. what() is the fixed message followed by the carried text.
class ControlTransportError : public core::Error {
public:
    enum class Kind { InvalidEndpoint, InsecureRemote, Io, Json, Http, FrameTooLarge, Closed, UnavailableInWasm };

    static ControlTransportError invalid_endpoint(std::string text);
    static ControlTransportError insecure_remote(std::string endpoint);
    // The cause is an Error holding the I/O failure's own text.
    static ControlTransportError io(std::string io_text);
    // The cause is the JSON reader's error.
    static ControlTransportError json(const core::JsonError& error);
    static ControlTransportError http(std::string description);
    static ControlTransportError frame_too_large();
    static ControlTransportError closed();
    static ControlTransportError unavailable_in_wasm();

    Kind kind() const { return kind_; }
    // The carried text (endpoint, I/O text, JSON text, HTTP description); empty for the rest.
    const std::string& detail() const { return detail_; }

private:
    ControlTransportError(Kind kind, std::string message, std::string detail, std::exception_ptr cause);
    Kind kind_;
    std::string detail_;
};

// A session with one coordinator. The HTTP form keeps a libcurl handle and the control URL
// (nothing is contacted before the first request); the TCP form holds the connected socket
// and a buffered reader over a duplicate of it.
class ControlSession {
public:
    static ControlSession connect(std::string_view endpoint);
    static ControlSession connect_with_timeouts(std::string_view endpoint, Duration connect_timeout,
                                                Duration read_write_timeout);
    static ControlSession connect_to_api_path(std::string_view endpoint, std::string_view api_path);
    static ControlSession connect_to_api_path_with_timeouts(std::string_view endpoint, std::string_view api_path,
                                                            Duration connect_timeout, Duration read_write_timeout);

    ControlSession(ControlSession&&) noexcept;
    ControlSession& operator=(ControlSession&&) noexcept;
    ~ControlSession();

    // Sends one JSON value and returns the parsed reply. Throws ControlTransportError.
    core::Json request(const core::Json& request);

    // Requests answered with a parsed reply since the session was opened.
    std::uint64_t completed_requests() const;
    bool is_tcp() const;
    // The URL every request is posted to (HTTP form); empty for the TCP form.
    const std::string& url() const;

    struct Impl;

private:
    explicit ControlSession(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The endpoint normalised to end in the API path. Throws ControlTransportError (InvalidEndpoint).
std::string endpoint_api_url(std::string_view endpoint, std::string_view api_path);

// The key two endpoints are compared by. Throws ControlTransportError (InvalidEndpoint,
// InsecureRemote).
std::string endpoint_identity(std::string_view endpoint);

// Whether the endpoint's host is loopback. May block on a name lookup. Never fails.
bool endpoint_is_loopback(std::string_view endpoint);

// The description of a libcurl failure: curl's own text, the system error behind it, and
// the words a reader (and the error classifier) needs for lookups, refusals and time-outs.
std::string describe_http_client_failure(int curl_code, long os_errno, std::string_view error_buffer);

// Name resolution, replaceable so that tests never send a lookup off the machine.
struct ResolvedAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
};
struct ResolveResult {
    std::vector<ResolvedAddress> addresses;
    std::string error;  // empty on success
};
using Resolver = std::function<ResolveResult(const std::string& host, const std::string& port)>;

// The system resolver (getaddrinfo, numeric port).
ResolveResult system_resolve(const std::string& host, const std::string& port);

// Installs a resolver for the lifetime of the value (tests only); the previous one comes back after.
class ScopedResolver {
public:
    explicit ScopedResolver(Resolver resolver);
    ~ScopedResolver();
    ScopedResolver(const ScopedResolver&) = delete;
    ScopedResolver& operator=(const ScopedResolver&) = delete;

private:
    Resolver previous_;
};

// Re-arms the lost-reply switch of this process (tests only).
void reset_response_loss_switch_for_testing();

}  // namespace brindlemoor::control
