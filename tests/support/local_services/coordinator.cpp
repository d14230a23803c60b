// brindlemoor-coordinator --listen HOST:PORT [--allow-local-trusted-loopback]
//                         [--cli-session TENANT/PROJECT/USER --session-secret-file FILE]
//                         [--admin-token-file FILE]
// brindlemoor-coordinator --version
//
// A stand-in for the coordinator: the local one that `run --local` starts, and a self-hosted one
// to try the commands against. It binds first, prints one ready line ({"listen": "HOST:PORT"})
// on standard output, then serves JSON lines over TCP to any number of connections at once (one
// poll loop, one request and one reply per line), keeping its state in memory (service.hpp). It
// runs no Wasm: its node reports the outcome.
//
// The operator's secrets never stand on the command line, where `ps` shows them: the session
// secret of the one CLI session (for TENANT/PROJECT/USER) and the admin token are each the first
// line of a file. Without an admin token administration is off; without a session every
// authenticated request is refused.
//
// Test switch: BRINDLEMOOR_TEST_COORDINATOR_HOLD_PLACEMENT (any value) keeps every launched
// main "launching", never waiting for a node.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/ids.hpp"
#include "core/json.hpp"
#include "record.hpp"
#include "service.hpp"

namespace {

namespace core = brindlemoor::core;
using local_services::Coordinator;
using local_services::Json;

// Limits only the unterminated remainder of a connection's input. Complete lines are answered
// first, so a large buffer of short lines is accepted.
constexpr std::size_t kMaxFrameBytes = 1048576;

const char* kUsage =
    "usage: brindlemoor-coordinator --listen HOST:PORT [--allow-local-trusted-loopback] "
    "[--cli-session TENANT/PROJECT/USER --session-secret-file FILE] [--admin-token-file FILE]\n";

// An empty message prints only the usage text; `main` exits with status 2 either way.
struct UsageError {
    std::string message;
};

// The first line of the file, without its line end; a secret is never empty.
std::string secret_from_file(const std::string& path, const char* what) {
    // Binary mode keeps a trailing '\r', which the loop below strips.
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // A missing, unreadable or empty file throws `runtime_error`, which `main` reports with exit
    // status 1.
    if (!in || !std::getline(in, line)) {
        throw std::runtime_error(std::string("cannot read the ") + what + " from " + path);
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // A line of only spaces and tabs is refused; otherwise inner and surrounding spaces stay part
    // of the secret.
    if (line.find_first_not_of(" \t") == std::string::npos) {
        throw std::runtime_error(std::string("the ") + what + " in " + path + " is empty");
    }
    return line;
}

// TENANT/PROJECT/USER: three parts, none empty or holding a slash.
local_services::SessionSetting session_scope(const std::string& text) {
    // For "acme/proj/alice", first is 4 and second is 9, which gives tenant "acme", project "proj"
    // (length 9-4-1) and user "alice".
    const std::size_t first = text.find('/');
    // With no slash at all, second stays npos and the text is refused below.
    const std::size_t second = first == std::string::npos ? first : text.find('/', first + 1);
    if (second == std::string::npos || text.find('/', second + 1) != std::string::npos) {
        throw UsageError{"--cli-session takes TENANT/PROJECT/USER"};
    }
    local_services::SessionSetting session{text.substr(0, first), text.substr(first + 1, second - first - 1),
                                           text.substr(second + 1), ""};
    // Tenant and user need only be non-empty; the project must pass `ProjectId::try_new`. The
    // secret is filled in later by `command_line`.
    if (session.tenant.empty() || session.user.empty() || !core::ProjectId::try_new(session.project)) {
        throw UsageError{"--cli-session takes TENANT/PROJECT/USER, each part a valid identifier"};
    }
    return session;
}

struct CommandLine {
    std::string listen;
    local_services::Settings settings;
};

CommandLine command_line(int argc, char** argv) {
    CommandLine line;
    // Collected during the loop and checked afterwards, because the two options depend on each
    // other and may come in either order.
    std::optional<std::string> scope, secret_file;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given without a following value falls through to the final else and becomes a
        // usage error.
        const bool has_value = i + 1 < argc;
        if (arg == "--listen" && has_value) {
            line.listen = argv[++i];
        } else if (arg == "--allow-local-trusted-loopback") {
            line.settings.allow_trusted = true;
        } else if (arg == "--cli-session" && has_value) {
            scope = argv[++i];
        } else if (arg == "--session-secret-file" && has_value) {
            secret_file = argv[++i];
        } else if (arg == "--admin-token-file" && has_value) {
            // The admin token file is read right away, so an unreadable file fails here; if the
            // option is repeated, the last one wins.
            line.settings.admin_token = secret_from_file(argv[++i], "admin token");
        } else {
            throw UsageError{};
        }
    }
    if (line.listen.empty()) throw UsageError{};
    // Either both options are given or neither is.
    if (scope.has_value() != secret_file.has_value()) {
        throw UsageError{"--cli-session and --session-secret-file go together"};
    }
    if (scope) {
        line.settings.session = session_scope(*scope);
        line.settings.session->secret = secret_from_file(*secret_file, "session secret");
    }
    // Only the variable's presence matters; its value is ignored.
    line.settings.hold_placement = std::getenv("BRINDLEMOOR_TEST_COORDINATOR_HOLD_PLACEMENT") != nullptr;
    return line;
}

// ---- the loop ----

struct Connection {
    // Assigned from 1 upwards at accept. It is the id passed in each `Peer` and to
    // `connection_closed`.
    int id = 0;
    int fd = -1;
    bool loopback = false;
    std::string in;
    std::string out;
    // Once set, later input is read and dropped.
    bool closing = false;  // close once `out` is written
};

bool is_loopback(const sockaddr_storage& peer) {
    if (peer.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (peer.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
    }
    return false;
}

// A refusal's details become the reply, with `type` and `message` written over them. Any other
// `std::exception`, whether from parsing or from `handle`, is answered with the fixed message
// below.
std::string answer(Coordinator& coordinator, const std::string& line, const local_services::Peer& peer) {
    Json reply;
    try {
        reply = coordinator.handle(core::parse_json(line), peer);
    } catch (const local_services::Refusal& refusal) {
        reply = refusal.details;
        reply["type"] = "error";
        reply["message"] = refusal.message;
    } catch (const std::exception&) {
        reply = Json{{"type", "error"}, {"message", "request frame is not JSON"}};
    }
    // One compact line per request, so replies come back in the same order as the requests.
    return core::to_compact_json(reply) + "\n";
}

void serve_input(Coordinator& coordinator, Connection& connection) {
    std::size_t start = 0;
    while (true) {
        const std::size_t newline = connection.in.find('\n', start);
        if (newline == std::string::npos) break;
        connection.out += answer(coordinator, connection.in.substr(start, newline - start),
                                 local_services::Peer{connection.id, connection.loopback});
        start = newline + 1;
    }
    // Drops the answered lines and keeps any partial line for the next read.
    connection.in.erase(0, start);
    // The size check runs after answered lines are removed. A too-large remainder gets one error
    // line, and the connection closes once its output is sent.
    if (connection.in.size() > kMaxFrameBytes) {
        connection.out +=
            core::to_compact_json(Json{{"type", "error"}, {"message", "request frame is too large"}}) + "\n";
        connection.in.clear();
        connection.closing = true;
    }
}

int listen_on(const std::string& address, std::string& bound) {
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("--listen takes HOST:PORT");
    sockaddr_in socket_address{};
    socket_address.sin_family = AF_INET;
    // Only IPv4 literals are accepted; host names are not resolved.
    if (::inet_pton(AF_INET, address.substr(0, colon).c_str(), &socket_address.sin_addr) != 1) {
        throw std::runtime_error("--listen takes an IPv4 address");
    }
    // `atoi` turns a non-numeric port into 0, and port 0 lets the kernel pick a free one.
    const int port = std::atoi(address.c_str() + colon + 1);
    if (port < 0 || port > 65535) throw std::runtime_error("--listen port out of range");
    socket_address.sin_port = htons(static_cast<std::uint16_t>(port));

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::strerror(errno));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&socket_address), sizeof socket_address) != 0 || ::listen(fd, 64) != 0) {
        throw std::runtime_error(std::strerror(errno));
    }
    socklen_t length = sizeof socket_address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&socket_address), &length);
    bound = address.substr(0, colon) + ":" + std::to_string(ntohs(socket_address.sin_port));
    return fd;
}

// The poll set is rebuilt each round: entry 0 is the listener and entry i is `connections[i-1]`. A
// connection accepted in a round is appended after the set was built, so it is first polled in the
// next round.
[[noreturn]] void serve(int listener, Coordinator& coordinator) {
    std::vector<Connection> connections;
    int next_id = 0;
    while (true) {
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        for (const auto& connection : connections) {
            // POLLOUT is requested only while output is pending, so idle connections do not wake
            // the loop.
            fds.push_back({connection.fd, static_cast<short>(connection.out.empty() ? POLLIN : POLLIN | POLLOUT), 0});
        }
        // A failed poll, such as one interrupted by a signal, is simply retried; the -1 timeout
        // waits indefinitely.
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents & POLLIN) {
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            const int fd =
                ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
            // At most one connection is accepted per round; a failed accept is ignored.
            if (fd >= 0) connections.push_back(Connection{++next_id, fd, is_loopback(peer), {}, {}, false});
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            Connection& connection = connections[i - 1];
            bool gone = false;
            // Hang-ups and errors also lead to a read, which then returns 0 or an error and marks
            // the connection gone.
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[65536];
                // One read of up to 64 KiB per wakeup. Any bytes left over keep the socket
                // readable for the next round.
                const ssize_t n = ::read(connection.fd, buffer, sizeof buffer);
                if (n > 0) {
                    if (!connection.closing) {
                        connection.in.append(buffer, static_cast<std::size_t>(n));
                        serve_input(coordinator, connection);
                    }
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    gone = true;
                }
            }
            // Sends whenever output is pending, even without POLLOUT. The socket is non-blocking,
            // so EAGAIN only defers the send, and MSG_NOSIGNAL turns a closed peer into an error
            // instead of a signal.
            if (!gone && !connection.out.empty()) {
                const ssize_t n = ::send(connection.fd, connection.out.data(), connection.out.size(), MSG_NOSIGNAL);
                if (n > 0) {
                    connection.out.erase(0, static_cast<std::size_t>(n));
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    gone = true;
                }
            }
            if (gone || (connection.closing && connection.out.empty())) {
                ::close(connection.fd);
                // An fd of -1 marks the entry for removal after the loop, which keeps `fds` and
                // `connections` aligned during the loop.
                connection.fd = -1;
                coordinator.connection_closed(connection.id);
            }
        }
        std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
    }
}

}  // namespace

int main(int argc, char** argv) {
    local_services::Record record("brindlemoor-coordinator");
    record.mark("started");
    // Writing to a closed pipe, such as the ready line going to a client that already exited,
    // returns an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    // `--version` is recognised only as the sole argument.
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cout << "brindlemoor-coordinator 0.1.0 (local stand-in)\n";
        return 0;
    }
    CommandLine line;
    try {
        line = command_line(argc, argv);
    } catch (const UsageError& error) {
        if (!error.message.empty()) std::cerr << "brindlemoor-coordinator: " << error.message << "\n";
        std::cerr << kUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "brindlemoor-coordinator: " << e.what() << "\n";
        return 1;
    }

    int listener = -1;
    std::string bound;
    try {
        listener = listen_on(line.listen, bound);
    } catch (const std::exception& e) {
        std::cerr << "brindlemoor-coordinator: cannot listen on " << line.listen << ": " << e.what() << "\n";
        return 1;
    }
    // The ready line, then nothing more on standard output: the client reads one line only.
    const std::string ready = core::to_compact_json(Json{{"listen", bound}}) + "\n";
    // A short write of the ready line exits with status 1 before any connection is served.
    if (::write(STDOUT_FILENO, ready.data(), ready.size()) != static_cast<ssize_t>(ready.size())) return 1;
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // `dup2` replaces standard output, so later output, including through `std::cout`, is
    // discarded. If /dev/null cannot be opened, standard output stays as it was.
    if (null_fd >= 0) ::dup2(null_fd, STDOUT_FILENO);
    record.mark("ready");

    // The coordinator is built only after binding succeeds. `serve` never returns.
    Coordinator coordinator(std::move(line.settings));
    serve(listener, coordinator);
}
