#include "control/http_session.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "control/endpoint.hpp"
#include "control/endpoint_check.hpp"
#include "control/loopback.hpp"
#include "control/transport_error.hpp"
#include "core/signals.hpp"

namespace brindlemoor::control {

namespace {

long to_millis(Duration d) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    if (ms <= 0 && d.count() > 0) ms = 1;
    return static_cast<long>(ms);
}

using Clock = std::chrono::steady_clock;

// A signal the caller holds back stops the transfer (libcurl retries its own interrupted waits).
int stop_when_signalled(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return core::termination_pending() != 0 ? 1 : 0;
}

// The bytes the transfer has sent and received so far, headers included.
curl_off_t bytes_moved(const CurlLibrary& lib, CURL* handle) {
    curl_off_t sent = 0;
    curl_off_t received = 0;
    long headers = 0;
    lib.easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &sent);
    lib.easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &received);
    lib.easy_getinfo(handle, CURLINFO_HEADER_SIZE, &headers);
    return sent + received + headers;
}

// The longest libcurl is left waiting in one go while connecting, when no stall can end sooner.
constexpr std::chrono::milliseconds kLongestWake{1000};

// The HTTP client could not be set up (short of memory or descriptors): nothing was sent.
ControlTransportError set_up_failure() {
    ControlTransportError error =
        ControlTransportError::http(core::MessageText("failed to initialise the HTTP client"));
    error.at(ControlTransportError::Reach::Local);
    return error;
}

// Appends one line; as with curl_slist_append itself, a failed append leaves an empty list.
void append(const CurlLibrary& lib, CurlList& list, const char* line) {
    list.reset(lib.slist_append(list.release(), line));
}

}  // namespace

HttpSession::HttpSession(std::string_view trimmed, Duration connect_timeout, Duration read_write_timeout)
    : url_(endpoint_api_url(trimmed, kControlPath)) {
    if (trimmed.starts_with("http://")) {
        LoopbackCheck check = check_loopback(trimmed);
        if (!check.loopback) throw ControlTransportError::insecure_remote(std::string(trimmed));
        loopback_only_ = true;
        pinned_ = std::move(check.pinned);
    }
    const CurlLibrary& lib = curl_library();
    url_refusal_ = http_url_refusal(url_);
    curl_.reset(lib.easy_init());
    if (curl_ == nullptr) throw set_up_failure();
    const long connect_ms = to_millis(connect_timeout);
    // libcurl has no per-read time-out: bound the whole exchange by the connect time-out
    // plus one read/write time-out for sending and one for receiving.
    const long total_ms = connect_ms + 2 * to_millis(read_write_timeout);
    connect_ms_ = connect_ms > 0 ? connect_ms : 1L;
    total_ms_ = total_ms > 0 ? total_ms : 1L;
    stall_limit_ = std::chrono::milliseconds(std::max(to_millis(read_write_timeout), 1L));
    multi_.reset(lib.multi_init());
    if (multi_ == nullptr) throw set_up_failure();
    append(lib, headers_, "Content-Type: application/json");
    append(lib, headers_, "Accept: application/json");
    append(lib, headers_, "Expect:");
    CURL* c = curl_.get();
    lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    lib.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    lib.easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
    lib.easy_setopt(c, CURLOPT_WRITEDATA, this);
    lib.easy_setopt(c, CURLOPT_HEADERFUNCTION, read_header);
    lib.easy_setopt(c, CURLOPT_HEADERDATA, this);
    lib.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, stop_when_signalled);
    lib.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    // Without word of the connection, a stall counts from the start of the request.
    knows_connect_ = lib.easy_setopt(c, CURLOPT_PREREQFUNCTION, mark_connected) == CURLE_OK &&
                     lib.easy_setopt(c, CURLOPT_PREREQDATA, this) == CURLE_OK;
    Authority parts = split_authority(trimmed);
    if (!has_user_information(parts) && loopback_without_lookup(parts)) {
        // A proxy cannot reach this machine's loopback coordinator.
        lib.easy_setopt(c, CURLOPT_NOPROXY, "*");
    }
    // The session opens and closes the sockets itself, to see every byte that comes on them and
    // the reason a socket could not be made.
    lib.easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    lib.easy_setopt(c, CURLOPT_OPENSOCKETDATA, this);
    lib.easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, close_socket);
    lib.easy_setopt(c, CURLOPT_CLOSESOCKETDATA, this);
    if (loopback_only_) {
        // Plain HTTP carries the session secret in the clear: no proxy, and no socket to
        // any address but the ones the loopback check accepted (open_socket).
        lib.easy_setopt(c, CURLOPT_NOPROXY, "*");
        if (!pinned_.empty()) {
            std::string entry(parts.authority);
            for (std::size_t i = 0; i < pinned_.size(); ++i) {
                entry += (i == 0 ? ":" : ",") + address_text(pinned_[i].address);
            }
            append(lib, pins_, entry.c_str());
            lib.easy_setopt(c, CURLOPT_RESOLVE, pins_.get());
        }
    }
}

void HttpSession::set_url(std::string url) {
    url_ = std::move(url);
    url_refusal_ = http_url_refusal(url_);
}

std::size_t HttpSession::write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* session = static_cast<HttpSession*>(user);
    std::size_t bytes = size * count;
    if (session->discard_reply_) return 0;
    if (session->body_.size() + bytes > kMaxFrameBytes) {
        session->body_too_large_ = true;
        return 0;  // stops the transfer: nothing beyond the limit is kept
    }
    session->body_.append(data, bytes);
    return bytes;
}

std::size_t HttpSession::read_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* session = static_cast<HttpSession*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        auto first = line.find(' ');
        auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        session->reason_phrase_ = second == std::string_view::npos ? "" : std::string(line.substr(second + 1));
    }
    return size * count;
}

curl_socket_t HttpSession::open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* session = static_cast<HttpSession*>(user);
    if (session->loopback_only_) {
        sockaddr_storage target{};
        if (address->addrlen > sizeof target) return CURL_SOCKET_BAD;
        std::memcpy(&target, &address->addr, address->addrlen);
        bool allowed = is_loopback_address(target);
        if (allowed && !session->pinned_.empty()) {
            allowed = false;
            for (const auto& pinned : session->pinned_) allowed = allowed || same_address(pinned.address, target);
        }
        if (!allowed) {
            session->refused_socket_ = true;
            return CURL_SOCKET_BAD;
        }
    }
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) {
        // libcurl only says it could not connect.
        session->socket_error_ = errno;
        return CURL_SOCKET_BAD;
    }
    session->socket_error_ = 0;
    // Closed through close_socket.
    session->sockets_.push_back({fd, 0});
    return fd;
}

int HttpSession::close_socket(void* user, curl_socket_t fd) {
    auto* session = static_cast<HttpSession*>(user);
    session->count_received();
    std::erase_if(session->sockets_, [fd](const OpenSocket& open) { return open.fd == fd; });
    return ::close(fd);
}

void HttpSession::count_received() {
    for (OpenSocket& open : sockets_) {
        tcp_info info{};
        socklen_t length = sizeof info;
        // A system too old to count the bytes leaves libcurl's counts to tell.
        if (::getsockopt(open.fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
            length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
            continue;
        }
        if (info.tcpi_bytes_received > open.received) {
            received_ += info.tcpi_bytes_received - open.received;
            open.received = info.tcpi_bytes_received;
        }
    }
}

int HttpSession::mark_connected(void* user, char*, char*, int, int) {
    auto* session = static_cast<HttpSession*>(user);
    session->connected_ = true;
    session->moved_at_ = Clock::now();
    return CURL_PREREQFUNC_OK;
}

CURLcode HttpSession::perform() {
    const CurlLibrary& lib = curl_library();
    CURLM* multi = multi_.get();
    CURL* c = curl_.get();
    if (CURLMcode added = lib.multi_add_handle(multi, c); added != CURLM_OK) {
        client_failed_ = true;
        throw ControlTransportError::http(core::quoted_part(lib.multi_strerror(added)));
    }
    // Removed on every way out, so that the next request can add it again.
    struct Removal {
        const CurlLibrary& lib;
        CURLM* multi;
        CURL* handle;
        ~Removal() { lib.multi_remove_handle(multi, handle); }
    } removal{lib, multi, c};
    for (;;) {
        int running = 0;
        if (CURLMcode step = lib.multi_perform(multi, &running); step != CURLM_OK) {
            client_failed_ = true;
            throw ControlTransportError::http(core::quoted_part(lib.multi_strerror(step)));
        }
        if (running == 0) break;
        const Clock::time_point now = Clock::now();
        count_received();
        if (const curl_off_t moved = bytes_moved(lib, c) + static_cast<curl_off_t>(received_); moved != moved_) {
            moved_ = moved;
            moved_at_ = now;
        }
        if (connected_ && now - moved_at_ >= stall_limit_) {
            stalled_ = true;
            return CURLE_OPERATION_TIMEDOUT;
        }
        // libcurl itself wakes for its own time-outs and for the sockets; a stall must wake it too.
        Clock::duration wake = kLongestWake;
        if (connected_) wake = std::min(wake, moved_at_ + stall_limit_ - now);
        const auto wake_ms = std::max<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(wake).count(), 1);
        if (CURLMcode waited = lib.multi_poll(multi, nullptr, 0, static_cast<int>(wake_ms), nullptr);
            waited != CURLM_OK) {
            client_failed_ = true;
            throw ControlTransportError::http(core::quoted_part(lib.multi_strerror(waited)));
        }
    }
    int left = 0;
    while (CURLMsg* message = lib.multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == c) return message->data.result;
    }
    return CURLE_OK;
}

core::Json HttpSession::exchange(const std::string& frame, bool drop_reply, std::optional<Deadline> deadline) {
    // Refused as the transfer would refuse it, and checked the same way before a session is opened.
    if (url_refusal_) throw *url_refusal_;
    try {
        return post(frame, drop_reply, deadline);
    } catch (ControlTransportError& error) {
        error.at(reach());
        throw;
    }
}

ControlTransportError::Reach HttpSession::reach() const {
    long status = 0;
    loaded_curl().easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &status);
    if ((knows_connect_ && connected_) || status != 0) return ControlTransportError::Reach::Connected;
    // No socket to be had, or libcurl itself failing before it connected.
    if (socket_error_ != 0 || client_failed_) return ControlTransportError::Reach::Local;
    return ControlTransportError::Reach::Unreached;
}

core::Json HttpSession::post(const std::string& frame, bool drop_reply, std::optional<Deadline> deadline) {
    body_.clear();
    body_too_large_ = false;
    discard_reply_ = drop_reply;
    reason_phrase_.clear();
    refused_socket_ = false;
    socket_error_ = 0;
    client_failed_ = false;
    count_received();
    received_before_ = received_;
    connected_ = !knows_connect_;
    moved_ = 0;
    stalled_ = false;
    const Clock::time_point started = Clock::now();
    moved_at_ = started;
    char error_buffer[CURL_ERROR_SIZE] = {0};

    const CurlLibrary& lib = curl_library();
    CURL* c = curl_.get();
    lib.easy_setopt(c, CURLOPT_URL, url_.c_str());
    lib.easy_setopt(c, CURLOPT_HTTPHEADER, headers_.get());
    lib.easy_setopt(c, CURLOPT_POST, 1L);
    lib.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(frame.size()));
    lib.easy_setopt(c, CURLOPT_POSTFIELDS, frame.data());
    lib.easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    long connect_ms = connect_ms_;
    long total_ms = total_ms_;
    if (deadline) {
        // Rounded up, so that the exchange never ends just before the deadline; one that has
        // passed leaves the least libcurl can be given.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        total_ms = static_cast<long>(std::clamp<std::int64_t>(left.count(), 1, total_ms));
        connect_ms = std::min(connect_ms, total_ms);
    }
    lib.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
    lib.easy_setopt(c, CURLOPT_TIMEOUT_MS, total_ms);
    CURLcode code = perform();
    lib.easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    // A time-out once connected is told as libcurl tells its own, but with every byte that came:
    // libcurl counts the body only.
    const auto timed_out_text = [&] {
        curl_off_t body = 0;
        long headers = 0;
        lib.easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &body);
        lib.easy_getinfo(c, CURLINFO_HEADER_SIZE, &headers);
        count_received();
        const std::uint64_t received =
            std::max<std::uint64_t>(received_ - received_before_, static_cast<std::uint64_t>(body + headers));
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        return "Operation timed out after " + std::to_string(elapsed) + " milliseconds with " +
               std::to_string(received) + " bytes received";
    };
    if (stalled_) {
        throw ControlTransportError::http_timed_out(
            describe_http_client_failure(CURLE_OPERATION_TIMEDOUT, 0, timed_out_text()));
    }
    if (code == CURLE_ABORTED_BY_CALLBACK) throw core::TerminationPending();

    long status = 0;
    lib.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    bool stopped_by_us = code == CURLE_WRITE_ERROR && (body_too_large_ || discard_reply_);
    if (code != CURLE_OK && !stopped_by_us) {
        if (code == CURLE_HTTP_RETURNED_ERROR) {
            throw ControlTransportError::http(core::quoted_part(url_) + ": status code " + std::to_string(status));
        }
        if (code == CURLE_OPERATION_TIMEDOUT && knows_connect_ && connected_) {
            // The total bound, or the request's deadline, ran out after the connection was made.
            throw ControlTransportError::http_timed_out(
                describe_http_client_failure(CURLE_OPERATION_TIMEDOUT, 0, timed_out_text()));
        }
        client_failed_ = code == CURLE_OUT_OF_MEMORY || code == CURLE_FAILED_INIT;
        long os_errno = 0;
        lib.easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
        // A socket that could not be made ("Too many open files") leaves libcurl without a reason.
        if (os_errno == 0 && code == CURLE_COULDNT_CONNECT) os_errno = socket_error_;
        core::MessageText description = describe_http_client_failure(code, os_errno, error_buffer);
        if (refused_socket_) description += " (refused to connect to an address that is not loopback)";
        if (code == CURLE_OPERATION_TIMEDOUT) throw ControlTransportError::http_timed_out(description);
        throw ControlTransportError::http(description);
    }
    if (drop_reply) throw ControlTransportError::closed();
    if (status != 200) {
        // The reason phrase is the peer's free text.
        throw ControlTransportError::http("coordinator returned HTTP " + std::to_string(status) + " " +
                                          core::quoted_part(reason_phrase_));
    }
    if (body_too_large_) throw ControlTransportError::frame_too_large();
    try {
        return core::parse_json(body_);
    } catch (const core::JsonError& e) {
        throw ControlTransportError::json(e);
    }
}

}  // namespace brindlemoor::control
