#include "control/tcp_session.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "control/address.hpp"
#include "control/endpoint.hpp"
#include "control/loopback.hpp"
#include "control/transport_error.hpp"
#include "core/signals.hpp"

namespace brindlemoor::control {

namespace {

using Clock = std::chrono::steady_clock;

timeval to_timeval(Duration d) {
    timeval tv{};
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    if (us == 0 && d.count() > 0) us = 1;
    tv.tv_sec = static_cast<time_t>(us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return tv;
}

// One deadline per step: a peer that trickles a byte at a time must not restart the wait.
Clock::time_point deadline_after(Duration timeout) {
    const Clock::time_point now = Clock::now();
    if (timeout >= Clock::time_point::max() - now) return Clock::time_point::max();
    return now + std::chrono::duration_cast<Clock::duration>(timeout);
}

// The step's own deadline, brought forward to the request's when that comes first.
Clock::time_point step_deadline(Duration timeout, std::optional<Deadline> request_deadline) {
    const Clock::time_point own = deadline_after(timeout);
    return request_deadline && *request_deadline < own ? *request_deadline : own;
}

// Waits until the descriptor is ready for `events`; false once the deadline has passed.
bool wait_until(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        // Rounded up, so that the wait never ends just before the deadline and spins.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd entry{fd, events, 0};
        // A signal the caller holds back stops the wait, so that it can act on it.
        const int ready =
            core::poll_unless_terminating(&entry, 1, static_cast<int>(std::min<decltype(ms)>(ms, 1'000'000)));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) throw ControlTransportError::io(core::os_error_text(errno));
    }
}

// A step of this machine's own before anything is sent (a socket made, set up or duplicated):
// its failure is no sign of the coordinator.
ControlTransportError local_failure(std::string io_text) {
    return ControlTransportError::io(std::move(io_text)).at(ControlTransportError::Reach::Local);
}

// Connects `fd` to `target` by `deadline`: the connect is started without blocking and waited
// for, then the socket goes back to its usual mode. False with `error` set when the peer
// refuses; a connect still pending at the deadline fails as a step that ran out of time.
bool connect_by(int fd, const ResolvedAddress& target, Clock::time_point deadline, std::string& error) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) throw local_failure(core::os_error_text(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target.address), target.length) != 0) {
        const int started = errno;
        // An interrupted connect goes on by itself, as one in progress does.
        if (started != EINPROGRESS && started != EINTR) {
            error = core::os_error_text(started);
            return false;
        }
        if (!wait_until(fd, POLLOUT, deadline)) {
            throw ControlTransportError::io_timed_out("timed out connecting to the coordinator (" +
                                                      core::os_error_text(ETIMEDOUT) + ")");
        }
        int outcome = 0;
        socklen_t length = sizeof outcome;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &outcome, &length) != 0) outcome = errno;
        if (outcome != 0) {
            error = core::os_error_text(outcome);
            return false;
        }
    }
    if (::fcntl(fd, F_SETFL, flags) != 0) throw local_failure(core::os_error_text(errno));
    return true;
}

}  // namespace

TcpSession::TcpSession(std::string_view trimmed, Duration read_write_timeout,
                       std::optional<Deadline> connect_deadline) {
    std::string_view address = tcp_address(trimmed);
    LoopbackCheck check = check_loopback(address);
    if (!check.loopback) throw ControlTransportError::insecure_remote(std::string(trimmed));
    std::vector<ResolvedAddress> targets = std::move(check.pinned);
    if (targets.empty()) {
        ResolveResult resolved = resolve_socket_address(address);
        if (!resolved.error.empty()) throw ControlTransportError::io(resolved.error);
        targets = std::move(resolved.addresses);
    }
    if (targets.empty()) throw ControlTransportError::io("could not resolve to any addresses");
    std::string last_error;
    bool tried = false;  // a socket was made and a connection tried
    for (const auto& target : targets) {
        core::OwnedDescriptor fd(::socket(target.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) {
            last_error = core::os_error_text(errno);
            continue;
        }
        tried = true;
        if (connect_deadline) {
            if (connect_by(fd.get(), target, *connect_deadline, last_error)) {
                write_fd_ = std::move(fd);
                break;
            }
            continue;
        }
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&target.address), target.length) == 0) {
            write_fd_ = std::move(fd);
            break;
        }
        last_error = core::os_error_text(errno);
    }
    if (write_fd_.get() < 0) throw tried ? ControlTransportError::io(last_error) : local_failure(last_error);
    // Connected, nothing sent yet: what fails from here on is this machine's.
    if (read_write_timeout.count() <= 0) throw local_failure("cannot set a 0 duration timeout");
    read_write_timeout_ = read_write_timeout;
    timeval tv = to_timeval(read_write_timeout);
    if (setsockopt(write_fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        setsockopt(write_fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        throw local_failure(core::os_error_text(errno));
    }
    read_fd_ = core::OwnedDescriptor(::fcntl(write_fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (read_fd_.get() < 0) throw local_failure(core::os_error_text(errno));
}

const std::string& TcpSession::url() const {
    static const std::string none;
    return none;
}

void TcpSession::read_line(std::size_t limit, Clock::time_point deadline) {
    line_.clear();
    while (line_.size() < limit) {
        if (buffer_pos_ == buffer_len_) {
            ssize_t n = ::recv(read_fd_.get(), buffer_.data(), buffer_.size(), MSG_DONTWAIT);
            if (n < 0) {
                int error = errno;
                if (error == EINTR) continue;
                if (error == EAGAIN || error == EWOULDBLOCK) {
                    if (wait_until(read_fd_.get(), POLLIN, deadline)) continue;
                    throw ControlTransportError::io_timed_out("timed out waiting for the coordinator's reply (" +
                                                              core::os_error_text(error) + ")");
                }
                throw ControlTransportError::io(core::os_error_text(error));
            }
            if (n == 0) break;
            buffer_pos_ = 0;
            buffer_len_ = static_cast<std::size_t>(n);
        }
        std::size_t take = std::min(buffer_len_ - buffer_pos_, limit - line_.size());
        const char* start = buffer_.data() + buffer_pos_;
        const void* newline = std::memchr(start, '\n', take);
        if (newline != nullptr) {
            std::size_t length = static_cast<const char*>(newline) - start + 1;
            line_.append(start, length);
            buffer_pos_ += length;
            break;
        }
        line_.append(start, take);
        buffer_pos_ += take;
    }
}

core::Json TcpSession::exchange(const std::string& frame, bool drop_reply, std::optional<Deadline> deadline) {
    try {
        return exchange_connected(frame, drop_reply, deadline);
    } catch (ControlTransportError& error) {
        // On an open connection, whatever failed: the request may have reached the coordinator.
        error.at(ControlTransportError::Reach::Connected);
        throw;
    }
}

core::Json TcpSession::exchange_connected(const std::string& frame, bool drop_reply, std::optional<Deadline> deadline) {
    std::string wire = frame;
    wire.push_back('\n');
    std::size_t sent = 0;
    const Clock::time_point write_deadline = step_deadline(read_write_timeout_, deadline);
    while (sent < wire.size()) {
        ssize_t n = ::send(write_fd_.get(), wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            int error = errno;
            if (error == EINTR) continue;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                if (wait_until(write_fd_.get(), POLLOUT, write_deadline)) continue;
                throw ControlTransportError::io_timed_out("timed out writing the request (" +
                                                          core::os_error_text(error) + ")");
            }
            throw ControlTransportError::io(core::os_error_text(error));
        }
        sent += static_cast<std::size_t>(n);
    }
    if (drop_reply) throw ControlTransportError::closed();
    read_line(kMaxFrameBytes + 1, step_deadline(read_write_timeout_, deadline));
    if (line_.empty()) throw ControlTransportError::closed();
    if (line_.size() > kMaxFrameBytes) throw ControlTransportError::frame_too_large();
    try {
        return core::parse_json(line_);
    } catch (const core::JsonError& e) {
        throw ControlTransportError::json(e);
    }
}

}  // namespace brindlemoor::control
