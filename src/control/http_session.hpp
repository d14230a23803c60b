#pragma once
// The HTTP form of a session: each request POSTed as JSON through libcurl to one URL. Opening
// it loads the HTTP library and sets the handle up; nothing is contacted before the first
// request. Plain HTTP is only for loopback hosts, and then only loopback sockets are opened.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "control/address.hpp"
#include "control/control.hpp"
#include "control/http_library.hpp"
#include "control/session_form.hpp"
#include "control/transport_error.hpp"

namespace brindlemoor::control {

class HttpSession final : public SessionForm {
public:
    // `trimmed` is a trimmed endpoint of the HTTP form; requests go to its control URL.
    // Throws ControlTransportError.
    HttpSession(std::string_view trimmed, Duration connect_timeout, Duration read_write_timeout);
    // libcurl holds the address of the session for its callbacks.
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    core::Json exchange(const std::string& frame, bool drop_reply, std::optional<Deadline> deadline) override;
    bool is_tcp() const override { return false; }
    const std::string& url() const override { return url_; }
    // Requests go to this URL from now on.
    void set_url(std::string url);

private:
    static std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user);
    static std::size_t read_header(char* data, std::size_t size, std::size_t count, void* user);
    static curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address);
    static int close_socket(void* user, curl_socket_t fd);
    static int mark_connected(void* user, char*, char*, int, int);
    // Adds to received_ what each open socket has received since last looked at.
    void count_received();
    core::Json post(const std::string& frame, bool drop_reply, std::optional<Deadline> deadline);
    // How far the request that failed came: connected once libcurl said so or a status came.
    ControlTransportError::Reach reach() const;
    // Runs the transfer on the multi handle, waking it in time to end it once no byte has
    // moved for the stall limit since the connection was made (stalled_, CURLE_OPERATION_TIMEDOUT).
    CURLcode perform();

    std::string url_;
    // What every request to url_ ends in before anything is looked up, when the library refuses it.
    std::optional<ControlTransportError> url_refusal_;
    long connect_ms_ = 1;  // the session's own time-outs, before a request's deadline caps them
    long total_ms_ = 1;
    // The longest wait for bytes once connected, as the TCP form's read and write time-out;
    // the total above stays as a backstop.
    std::chrono::steady_clock::duration stall_limit_{};
    bool knows_connect_ = false;           // libcurl reports the connection (older ones do not)
    bool loopback_only_ = false;           // plain HTTP: only loopback sockets may be opened
    std::vector<ResolvedAddress> pinned_;  // ... and only these when a name was resolved
    // The sockets libcurl had opened and has not closed, each with the bytes the system had
    // counted as received on it when last looked at: that count moves with every byte that
    // comes, headers included, while libcurl counts a header only once its line is whole.
    // Before the handles, whose connections close through close_socket.
    struct OpenSocket {
        curl_socket_t fd;
        std::uint64_t received;
    };
    std::vector<OpenSocket> sockets_;
    std::uint64_t received_ = 0;  // received on every socket of the session, as counted so far
    // Members go in reverse order: the handle before the lists it uses.
    CurlList pins_;
    CurlList headers_;
    CurlMulti multi_;  // drives the handle, and keeps its connections between requests
    CurlHandle curl_;

    // Per-request state, kept by the callbacks.
    std::string body_;
    bool body_too_large_ = false;
    bool discard_reply_ = false;
    std::string reason_phrase_;
    bool refused_socket_ = false;
    int socket_error_ = 0;               // why the last socket of the request could not be made, until one is
    bool client_failed_ = false;         // libcurl itself failed (memory, its own set-up)
    std::uint64_t received_before_ = 0;  // received_ when the request began
    bool connected_ = false;
    curl_off_t moved_ = 0;  // bytes sent and received, as last seen
    std::chrono::steady_clock::time_point moved_at_;
    bool stalled_ = false;
};

}  // namespace brindlemoor::control
