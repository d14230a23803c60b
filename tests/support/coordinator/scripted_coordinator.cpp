/*
 * Runs a scripted coordinator on loopback for tests. Each listener has an accept-loop thread that
 * starts one thread per connection. That thread reads newline-ended JSON frames (TCP) or HTTP/1.1
 * requests (plain or over TLS), records each frame, then picks an Action and writes it back. All
 * threads share one State guarded by its mutex, and its condition variable wakes both frame
 * waiters and delayed replies. stop() sets the stopping flag, shuts down open sockets, signals the
 * wake pipe and joins threads until none remain, and only then frees listeners, the pipe and the
 * TLS context.
 */
#include "scripted_coordinator.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "core/process.hpp"
#include "testkit.hpp"

namespace scripted {

namespace fs = std::filesystem;

namespace {

// Limit on buffered bytes of one TCP line and on an HTTP Content-Length. The check runs before
// each read, so a TCP buffer can pass this by at most one 64 KiB chunk before the connection is
// dropped.
constexpr std::size_t kMaxRequestBytes = 4 * 1024 * 1024;  // well above the client's frame limit
// An HTTP request head (request line plus headers) that grows past 64 KiB without a blank line
// ends the connection without an answer.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

enum class Transport { Tcp, Http, Https };

// Gives the text stored in Frame::transport for each recorded frame.
const char* transport_name(Transport t) {
    return t == Transport::Tcp ? "tcp" : t == Transport::Http ? "http" : "https";
}

// ASCII case-insensitive comparison used for header names and the Connection value; strings of
// different length never match.
bool iequals(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// One accepted connection, plain or TLS.
struct Connection {
    // ssl is non-null only for HTTPS connections, and then every read and write goes through it
    // instead of the raw socket.
    int fd = -1;
    SSL* ssl = nullptr;

    // Bytes read, 0 at the end, -1 on failure.
    ssize_t read_some(char* data, std::size_t size) {
        // With TLS, a clean close_notify (SSL_ERROR_ZERO_RETURN) counts as end of stream; every
        // other SSL failure becomes -1.
        if (ssl != nullptr) {
            int n = SSL_read(ssl, data, static_cast<int>(size));
            return n > 0 ? n : (SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
        }
        for (;;) {
            ssize_t n = ::recv(fd, data, size, 0);
            // A signal interrupting recv is retried instead of ending the connection.
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    }
    // Loops because send and SSL_write may take only part of the buffer; returns false at the
    // first failed write, and each caller then drops the connection.
    bool write_all(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n;
            if (ssl != nullptr) {
                int r = SSL_write(ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
                n = r > 0 ? r : -1;
            } else {
                // MSG_NOSIGNAL makes a write to a peer that has closed fail with EPIPE instead of
                // raising SIGPIPE in the test process.
                n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
            }
            if (n < 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
};

int listen_loopback(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error(std::string("cannot listen on loopback: ") + std::strerror(errno));
    }
    socklen_t length = sizeof address;
    // Reads back the port the kernel chose, since port 0 was requested.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

void make_certificate(const fs::path& dir) {
    if (fs::exists(dir / "cert.pem") && fs::exists(dir / "key.pem")) return;
    brindlemoor::core::SpawnOptions options;
    options.argv = {"openssl",
                    "req",
                    "-x509",
                    "-newkey",
                    "ec",
                    "-pkeyopt",
                    "ec_paramgen_curve:prime256v1",
                    "-nodes",
                    "-days",
                    "1",
                    "-subj",
                    "/CN=localhost",
                    "-addext",
                    "subjectAltName=DNS:localhost,IP:127.0.0.1",
                    "-keyout",
                    (dir / "key.pem").string(),
                    "-out",
                    (dir / "cert.pem").string()};
    auto result = brindlemoor::core::run_process(options);
    if (!result.status.success())
        throw std::runtime_error("openssl could not make a certificate: " + result.stderr_text);
}

}  // namespace

// ---- Actions --------------------------------------------------------------------------------

Action Action::reply(const Json& value) { return raw(value.dump()); }
// Goes through reply, so the body is compact JSON with the message and type members.
Action Action::error(const std::string& message) { return reply(Json{{"message", message}, {"type", "error"}}); }
Action Action::raw(std::string bytes) {
    Action a;
    a.body = std::move(bytes);
    return a;
}
// A fixed body with an unquoted member, so a JSON parser on the client fails on it.
Action Action::malformed() { return raw("{\"type\": \"ok\", unquoted}"); }
// Example: sized(5) gives a quote, three x characters and a quote, five bytes in all; the two
// quotes are why fewer than two bytes is refused.
Action Action::sized(std::size_t bytes) {
    if (bytes < 2) throw std::invalid_argument("a sized reply needs at least two bytes");
    return raw("\"" + std::string(bytes - 2, 'x') + "\"");
}
// Kind::Close makes both serve loops end the connection without writing anything, after any delay.
Action Action::close() {
    Action a;
    a.kind = Kind::Close;
    return a;
}
// serve_http writes status and reason in the status line; serve_tcp ignores both and sends the
// body as a line.
Action Action::http_status(int status, std::string reason, std::string body) {
    Action a;
    a.kind = Kind::Status;
    a.status = status;
    a.reason = std::move(reason);
    a.body = std::move(body);
    return a;
}
// Copies the action, so one base action can be reused with different delays or headers.
Action Action::after(std::chrono::milliseconds wait) const {
    Action a = *this;
    a.delay = wait;
    return a;
}
Action Action::with_header(std::string name, std::string value) const {
    Action a = *this;
    a.headers.emplace_back(std::move(name), std::move(value));
    return a;
}

// Throws nlohmann's parse error when bytes is not JSON.
Json Frame::json() const { return Json::parse(bytes); }

// Scans in arrival order, so with repeated names the first header wins.
std::optional<std::string> Frame::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return std::nullopt;
}

// Example: {"payload":{"request":{"type":"run"}}} gives run. If the request has no type, the
// payload's type is tried, then the frame's. A key that is present but not a string yields an
// engaged empty string, which ends the search at that level with "".
std::string frame_operation(const Json& frame) {
    auto text = [](const Json& object, const char* key) -> std::optional<std::string> {
        if (!object.is_object() || !object.contains(key)) return std::nullopt;
        const Json& v = object[key];
        return v.is_string() ? v.get<std::string>() : std::string();
    };
    if (frame.is_object() && frame.contains("payload")) {
        const Json& payload = frame["payload"];
        if (payload.is_object() && payload.contains("request") && payload["request"].is_object()) {
            if (auto op = text(payload["request"], "type")) return *op;
        }
        if (auto op = text(payload, "type")) return *op;
    }
    return text(frame, "type").value_or("");
}

// ---- Server state ----------------------------------------------------------------------------

struct ScriptedCoordinator::State {
    // Guards every member above the socket fields, and those are touched under it by accept loops,
    // serve and stop.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Per-operation queues; next_action never pops the last action of a queue, so it answers every
    // later frame of that operation.
    std::map<std::string, std::deque<Action>> scripts;
    // Checked before scripts in next_action, so a responder hides any script for the same
    // operation.
    std::map<std::string, std::function<Action(const Frame&)>> responders;
    std::optional<Action> fallback;
    std::function<void(const Frame&)> on_frame;
    std::vector<Frame> frames;
    // Incremented by accept loops for each accepted connection; read by connections_accepted.
    std::size_t connections = 0;
    // Set once by stop(); accept loops and wait_delay check it.
    bool stopping = false;

    // stop() writes one byte to the write end and no loop reads it, so the read end stays readable
    // and wakes every accept loop's poll.
    int wake_pipe[2] = {-1, -1};
    std::vector<int> listeners;
    // Connections still being served, so stop() can shut them down and unblock their blocking
    // reads.
    std::set<int> open_fds;
    // Holds the accept-loop threads and one thread per connection; stop() joins them all.
    std::vector<std::thread> threads;
    SSL_CTX* tls = nullptr;
    // Holds the temporary certificate directory when no certificate_dir was given, keeping it for
    // the coordinator's lifetime.
    std::optional<testkit::TempDir> cert_temp;
    fs::path cert_dir;

    // Resolution order: a responder for the operation, else the front of its script queue, else
    // the fallback, else an error reply naming the operation. Example: script("x", {A, B}) answers
    // three x frames with A, B and B. Non-JSON frames look up the empty operation.
    Action next_action(const Frame& frame) {
        const std::string& operation = frame.operation;
        std::function<Action(const Frame&)> responder;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (auto found = responders.find(operation); found != responders.end()) responder = found->second;
        }
        // Called without the lock, so that a responder may look at the recorded frames.
        if (responder) return responder(frame);
        std::lock_guard<std::mutex> lock(mutex);
        auto it = scripts.find(operation);
        if (it == scripts.end() || it->second.empty()) {
            return fallback ? *fallback : Action::error("no scripted reply for operation " + operation);
        }
        Action action = it->second.front();
        // Keeping the last action instead of popping it is what repeats it for later frames.
        if (it->second.size() > 1) it->second.pop_front();
        return action;
    }

    // Runs on_frame before storing the frame and outside the lock, so the callback may call back
    // into the coordinator. wait_for_frames is notified only after the frame is stored, so a
    // waiter that wakes sees both the frame and the callback's effects.
    void record(Frame frame) {
        std::function<void(const Frame&)> callback;
        {
            std::lock_guard<std::mutex> lock(mutex);
            callback = on_frame;
        }
        if (callback) callback(frame);
        {
            std::lock_guard<std::mutex> lock(mutex);
            frames.push_back(std::move(frame));
        }
        changed.notify_all();
    }

    // Waits out an action's delay; false when the server stops meanwhile.
    bool wait_delay(std::chrono::milliseconds delay) {
        std::unique_lock<std::mutex> lock(mutex);
        // wait_for returns true only when stopping became true, so the negation is true when the
        // full delay passed; notify_all from record also wakes this, but the predicate sends it
        // back to waiting.
        return !changed.wait_for(lock, delay, [&] { return stopping; });
    }

    void serve_tcp(Connection& c);
    void serve_http(Connection& c, Transport transport);
    void serve(int fd, Transport transport);
    void accept_loop(int listener, Transport transport);
};

// Splits the stream on newline bytes, so several frames in one read and frames split across reads
// both work. Each frame is recorded and answered before the next is taken, so replies follow
// request order. Ends on end of stream, read failure, a close action, a failed write, or stop
// during a delay.
void ScriptedCoordinator::State::serve_tcp(Connection& c) {
    std::string pending;
    char chunk[65536];
    for (;;) {
        auto newline = pending.find('\n');
        if (newline == std::string::npos) {
            // Checked before reading, so a peer that never sends a newline is cut off once the
            // buffer passes the limit.
            if (pending.size() > kMaxRequestBytes) return;
            ssize_t n = c.read_some(chunk, sizeof chunk);
            if (n <= 0) return;
            pending.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        Frame frame;
        frame.transport = "tcp";
        frame.bytes = pending.substr(0, newline);
        pending.erase(0, newline + 1);
        std::string operation;
        // A frame that is not JSON is still recorded and answered, with an empty operation.
        try {
            operation = frame_operation(Json::parse(frame.bytes));
        } catch (const std::exception&) {
        }
        frame.operation = operation;
        record(frame);
        Action action = next_action(frame);
        if (action.delay.count() > 0 && !wait_delay(action.delay)) return;
        if (action.kind == Action::Kind::Close) return;
        if (!c.write_all(action.body + "\n")) return;
    }
}

// Serves keep-alive HTTP: each pass reads one head up to the blank line, then exactly
// Content-Length body bytes. Any further bytes stay in pending for the next request. Only
// Content-Length framing is read, so a request without it has an empty body.
void ScriptedCoordinator::State::serve_http(Connection& c, Transport transport) {
    std::string pending;
    char chunk[65536];
    for (;;) {
        auto end = pending.find("\r\n\r\n");
        while (end == std::string::npos) {
            if (pending.size() > kMaxHeadBytes) return;
            ssize_t n = c.read_some(chunk, sizeof chunk);
            if (n <= 0) return;
            pending.append(chunk, static_cast<std::size_t>(n));
            end = pending.find("\r\n\r\n");
        }
        Frame frame;
        frame.transport = transport_name(transport);
        // frame.head keeps the closing CRLF CRLF exactly as sent; the local head drops it for
        // parsing.
        frame.head = pending.substr(0, end + 4);
        std::string head = pending.substr(0, end);
        pending.erase(0, end + 4);

        std::size_t line_end = head.find("\r\n");
        std::string request_line = head.substr(0, line_end);
        auto sp1 = request_line.find(' ');
        // Example: "POST /api/v1/control HTTP/1.1" gives method POST and path /api/v1/control. A
        // request line without two spaces ends the connection without an answer.
        auto sp2 = request_line.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
        if (sp1 == std::string::npos || sp2 == std::string::npos) return;
        frame.method = request_line.substr(0, sp1);
        frame.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t content_length = 0;
        bool close_after = false;
        // pos sits on the CRLF before each header line, and the loop stops when no further CRLF
        // exists. Lines without a colon are skipped, and values lose leading spaces and tabs but
        // not trailing ones.
        for (std::size_t pos = line_end; pos != std::string::npos && pos < head.size();) {
            std::size_t start = pos + 2;
            std::size_t next = head.find("\r\n", start);
            std::string line = head.substr(start, next == std::string::npos ? std::string::npos : next - start);
            auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                std::string value = line.substr(colon + 1);
                value.erase(0, value.find_first_not_of(" \t"));
                if (iequals(name, "Content-Length")) content_length = std::stoul(value);
                // Connection: close ends the connection after this answer is written.
                if (iequals(name, "Connection") && iequals(value, "close")) close_after = true;
                frame.headers.emplace_back(name, value);
            }
            pos = next;
        }
        if (content_length > kMaxRequestBytes) return;
        while (pending.size() < content_length) {
            ssize_t n = c.read_some(chunk, sizeof chunk);
            if (n <= 0) return;
            pending.append(chunk, static_cast<std::size_t>(n));
        }
        frame.bytes = pending.substr(0, content_length);
        pending.erase(0, content_length);
        try {
            frame.operation = frame_operation(Json::parse(frame.bytes));
        } catch (const std::exception&) {
        }
        // Other paths are still recorded but get 404 without consulting responders, scripts or the
        // fallback.
        bool known_path = frame.path == "/api/v1/control" || frame.path == "/api/v1/login";
        record(frame);

        Action action = known_path ? next_action(frame) : Action::http_status(404, "Not Found");
        if (action.delay.count() > 0 && !wait_delay(action.delay)) return;
        if (action.kind == Action::Kind::Close) return;
        std::string response = "HTTP/1.1 " + std::to_string(action.status) + " " + action.reason + "\r\n";
        // 1xx, 204 and 304 answers get no Content-Type, Content-Length or body; extra headers are
        // still written.
        bool bodiless = action.status == 204 || action.status == 304 || action.status < 200;
        if (!bodiless) {
            response +=
                "Content-Type: application/json\r\nContent-Length: " + std::to_string(action.body.size()) + "\r\n";
        }
        for (const auto& [name, value] : action.headers) response += name + ": " + value + "\r\n";
        response += "\r\n";
        if (!bodiless) response += action.body;
        if (!c.write_all(response) || close_after) return;
    }
}

// TCP_NODELAY sends each small reply at once. For HTTPS the handshake runs on this thread, and a
// failed handshake skips serving but still shuts down and frees the SSL object. The fd leaves
// open_fds under the lock before it is closed, so stop() never shuts down a descriptor number that
// was closed.
void ScriptedCoordinator::State::serve(int fd, Transport transport) {
    Connection c;
    c.fd = fd;
    int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    if (transport == Transport::Https) {
        c.ssl = SSL_new(tls);
        SSL_set_fd(c.ssl, fd);
        if (SSL_accept(c.ssl) == 1) serve_http(c, transport);
        SSL_shutdown(c.ssl);
        SSL_free(c.ssl);
    } else if (transport == Transport::Http) {
        serve_http(c, transport);
    } else {
        serve_tcp(c);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        open_fds.erase(fd);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

// Blocks in poll on the listener and the wake pipe, and any event on the pipe ends the loop.
// Checking stopping and adding the thread happen under one lock, so each accepted socket is either
// served by a thread stop() will join or closed here.
void ScriptedCoordinator::State::accept_loop(int listener, Transport transport) {
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is ignored and the loop polls again.
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) {
            ::close(fd);
            return;
        }
        ++connections;
        open_fds.insert(fd);
        threads.emplace_back([this, fd, transport] { serve(fd, transport); });
    }
}

// ---- ScriptedCoordinator -------------------------------------------------------------------------

ScriptedCoordinator::ScriptedCoordinator() : ScriptedCoordinator(Options{}) {}

// All listeners are bound before any thread starts, so every port is set when the constructor
// returns. The accept-loop lambdas capture the State by reference, and state_ keeps it alive until
// stop() has joined them.
ScriptedCoordinator::ScriptedCoordinator(Options options) : state_(std::make_shared<State>()) {
    State& s = *state_;
    if (::pipe2(s.wake_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int tcp = listen_loopback(tcp_port_);
    int http = listen_loopback(http_port_);
    s.listeners = {tcp, http};
    if (options.https) {
        // Without a certificate_dir, the certificate goes into a testkit temporary directory held
        // in State.
        if (options.certificate_dir.empty()) {
            s.cert_temp.emplace("bm-cert");
            s.cert_dir = s.cert_temp->path();
        } else {
            s.cert_dir = options.certificate_dir;
        }
        make_certificate(s.cert_dir);
        s.tls = SSL_CTX_new(TLS_server_method());
        if (s.tls == nullptr || SSL_CTX_use_certificate_chain_file(s.tls, (s.cert_dir / "cert.pem").c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(s.tls, (s.cert_dir / "key.pem").c_str(), SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("cannot load the test certificate");
        }
        s.listeners.push_back(listen_loopback(https_port_));
    }
    // The lock is held while starting the loops because each loop appends to threads under the
    // same mutex.
    std::lock_guard<std::mutex> lock(s.mutex);
    s.threads.emplace_back([&s, tcp] { s.accept_loop(tcp, Transport::Tcp); });
    s.threads.emplace_back([&s, http] { s.accept_loop(http, Transport::Http); });
    if (options.https) {
        // The HTTPS listener is the last one, pushed just above.
        int https = s.listeners.back();
        s.threads.emplace_back([&s, https] { s.accept_loop(https, Transport::Https); });
    }
}

// Stopping here joins every thread before State can be released.
ScriptedCoordinator::~ScriptedCoordinator() { stop(); }

// A second call returns at the stopping check, so calling stop() and then the destructor is fine.
void ScriptedCoordinator::stop() {
    State& s = *state_;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.stopping) return;
        s.stopping = true;
        // shutdown instead of close unblocks a blocked read, while the serving thread still owns
        // the fd and closes it itself.
        for (int fd : s.open_fds) ::shutdown(fd, SHUT_RDWR);
    }
    s.changed.notify_all();
    char byte = 0;
    [[maybe_unused]] auto ignored = ::write(s.wake_pipe[1], &byte, 1);
    // Threads can still be added by an accept loop until it sees the pipe; join until none is left.
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            threads.swap(s.threads);
            // Shutting down again on each pass catches connections accepted after the first pass.
            for (int fd : s.open_fds) ::shutdown(fd, SHUT_RDWR);
        }
        if (threads.empty()) break;
        for (auto& t : threads) t.join();
    }
    // Listeners and the pipe are closed only after every thread is joined, so no accept loop polls
    // a closed descriptor.
    for (int fd : s.listeners) ::close(fd);
    ::close(s.wake_pipe[0]);
    ::close(s.wake_pipe[1]);
    if (s.tls != nullptr) SSL_CTX_free(s.tls);
    s.tls = nullptr;
}

// The queue is created on first use, and new actions go after any still queued.
void ScriptedCoordinator::script(const std::string& operation, std::vector<Action> actions) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto& queue = state_->scripts[operation];
    for (auto& a : actions) queue.push_back(std::move(a));
}

// Replaces any earlier responder for the operation.
void ScriptedCoordinator::respond(const std::string& operation, std::function<Action(const Frame&)> responder) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->responders[operation] = std::move(responder);
}

void ScriptedCoordinator::fallback(Action action) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->fallback = std::move(action);
}

void ScriptedCoordinator::on_frame(std::function<void(const Frame&)> callback) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->on_frame = std::move(callback);
}

std::string ScriptedCoordinator::tcp_endpoint() const { return "127.0.0.1:" + std::to_string(tcp_port_); }
std::string ScriptedCoordinator::http_endpoint() const { return "http://127.0.0.1:" + std::to_string(http_port_); }
std::string ScriptedCoordinator::https_endpoint() const { return "https://localhost:" + std::to_string(https_port_); }

// Returns a copy taken under the lock, so the caller can read it while connections keep recording.
std::vector<Frame> ScriptedCoordinator::frames() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->frames;
}

std::size_t ScriptedCoordinator::connections_accepted() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->connections;
}

// Counts all frames since construction, not since the call; example: with two frames already
// recorded, wait_for_frames(2) returns true at once.
bool ScriptedCoordinator::wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->frames.size() >= count; });
}

// ---- Script files ----------------------------------------------------------------------------

Action action_from_json(const Json& value) {
    // The first key found in the order reply, error, raw, malformed, sized, close, status wins;
    // example: {"close": true, "reply": 1} is a reply. The values of malformed and close are not
    // read.
    Action action;
    if (value.contains("reply")) {
        action = Action::reply(value["reply"]);
    } else if (value.contains("error")) {
        action = Action::error(value["error"].get<std::string>());
    } else if (value.contains("raw")) {
        action = Action::raw(value["raw"].get<std::string>());
    } else if (value.contains("malformed")) {
        action = Action::malformed();
    } else if (value.contains("sized")) {
        action = Action::sized(value["sized"].get<std::size_t>());
    } else if (value.contains("close")) {
        action = Action::close();
    } else if (value.contains("status")) {
        // reason defaults to OK and body to empty when absent.
        action = Action::http_status(value["status"].get<int>(), value.value("reason", std::string("OK")),
                                     value.value("body", std::string()));
    } else {
        throw std::invalid_argument("unknown scripted action " + value.dump());
    }
    // delay_ms is read as an int number of milliseconds and applies to every kind of action.
    if (value.contains("delay_ms")) action.delay = std::chrono::milliseconds(value["delay_ms"].get<int>());
    return action;
}

// Each operation's actions go through script(). The "*" key sets the fallback to its first action
// only, and an empty "*" list leaves the fallback unchanged. An invalid action throws before its
// operation is scripted, but operations handled earlier stay scripted.
void load_script(ScriptedCoordinator& coordinator, const Json& script) {
    for (const auto& [operation, actions] : script.items()) {
        std::vector<Action> list;
        for (const auto& a : actions) list.push_back(action_from_json(a));
        if (operation == "*") {
            if (!list.empty()) coordinator.fallback(list.front());
        } else {
            coordinator.script(operation, std::move(list));
        }
    }
}

}  // namespace scripted
