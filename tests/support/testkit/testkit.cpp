/*
 * Implements the test kit. It provides temporary directories and scoped changes to the
 * environment, umask, working directory, standard descriptors, SIGALRM and the file size limit. It
 * also provides loopback sockets that refuse, stall or answer slowly, and helpers that run the CLI
 * or other programs in the foreground or background. Each scoped type records what it changes in
 * its constructor and puts it back in its destructor. The two peer types share one pattern: a
 * State held by shared_ptr, an acceptor thread that starts one thread per connection, and a
 * stopping flag that every loop polls at least every 20 ms so the destructor can join them all.
 */
#include "testkit.hpp"
#include "paced_reply_peer.hpp"

#include "core/base64.hpp"
#include "core/error.hpp"
#include "core/process.hpp"
#include "core/signals.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <openssl/evp.h>
#include <unistd.h>

namespace testkit {

namespace {

// Seeds from random_device mixed with the process id, so test processes running at the same time
// are unlikely to pick the same name.
std::string safe_name(const std::string& prefix) {
    static const char alphabet[] = "bcfghjkmpvwxz";
    std::random_device device;
    std::mt19937_64 rng(device() ^ (static_cast<uint64_t>(::getpid()) << 20));
    std::string name = prefix + "-";
    // sizeof alphabet counts the terminating NUL, hence the minus one: each character is drawn
    // from the 13 letters.
    for (int i = 0; i < 14; ++i) name += alphabet[rng() % (sizeof alphabet - 1)];
    return name;
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
    fs::path base = fs::temp_directory_path();
    // With the error_code overload, an existing name makes create_directory return false instead
    // of throwing, so a collision just tries a fresh name. It gives up after 100 tries.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / safe_name(prefix);
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            // Stored in canonical form, with any symlink in the temporary directory's path
            // resolved.
            path_ = fs::canonical(candidate);
            return;
        }
    }
    throw std::runtime_error("could not create a temporary directory");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make everything removable again (tests take permissions away).
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        // Symlinks are skipped because permissions follows them to their targets. The body runs
        // before increment descends, so a directory with no permissions gets owner_all before the
        // iterator opens it.
        if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    // Errors are only recorded in ec, since a destructor must not throw.
    fs::remove_all(path_, ec);
}

// A name with no entry in `values` is unset for the set's lifetime; each ScopedEnv puts back its
// own variable.
ScopedEnvSet::ScopedEnvSet(const std::vector<std::string>& names, const std::map<std::string, std::string>& values) {
    for (const auto& name : names) {
        auto it = values.find(name);
        scopes_.push_back(std::make_unique<ScopedEnv>(
            name, it == values.end() ? std::nullopt : std::optional<std::string>(it->second)));
    }
}

namespace {

// A listening loopback socket, close-on-exec, on a port whose digits spell no word the error
// classifier reacts to; `port` is set to its port.
int listen_on_loopback(int backlog, int& port) {
    // Binding to port 0 lets the system pick a free port. A port whose decimal text contains
    // "401", such as 14015, is given up and another tried, up to 20 times.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::runtime_error("could not create a socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::listen(fd, backlog) != 0) {
            ::close(fd);
            // A failed bind or listen throws at once, because only the port's digits are a reason
            // to retry.
            throw std::runtime_error("could not listen on a loopback port");
        }
        if (std::to_string(ntohs(address.sin_port)).find("401") != std::string::npos) {
            ::close(fd);
            continue;
        }
        port = ntohs(address.sin_port);
        return fd;
    }
    throw std::runtime_error("could not find a loopback port");
}

}  // namespace

// Binds a loopback port but never listens, so connections to it are refused while this socket
// keeps the port from being handed out again.
RefusingPort::RefusingPort() {
    // Close-on-exec: the programs a test starts must not hold the port.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("could not create a socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd_);
        throw std::runtime_error("could not bind a loopback port");
    }
    port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() { ::close(fd_); }

std::string RefusingPort::endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

FullBacklogPort::FullBacklogPort() {
    // Backlog 0 gives the smallest accept queue the system allows, and nothing ever accepts from
    // it.
    listener_ = listen_on_loopback(0, port_);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    // Connects until one attempt is left waiting: the queue is then full. A connection the
    // system completed is kept, and stays in the queue, for the value's lifetime.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // Running out of descriptors ends the loop and falls through to the throw below.
        if (fd < 0) break;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            waiting_.push_back(fd);
            continue;
        }
        pollfd entry{fd, POLLOUT, 0};
        int outcome = 0;
        socklen_t size = sizeof outcome;
        // A non-blocking connect that reports EINPROGRESS gets 500 ms. Becoming writable with
        // SO_ERROR 0 means the handshake completed while the queue still had room.
        const bool completed = errno == EINPROGRESS && ::poll(&entry, 1, 500) == 1 &&
                               ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &outcome, &size) == 0 && outcome == 0;
        // The first attempt that neither completes nor succeeds at once shows the queue is full.
        // That socket is closed and construction succeeds with the earlier ones kept.
        if (completed) {
            waiting_.push_back(fd);
            continue;
        }
        ::close(fd);
        return;
    }
    // Sixteen completed connections without a stall means the queue never filled, so everything is
    // released before throwing.
    for (const int fd : waiting_) ::close(fd);
    ::close(listener_);
    throw std::runtime_error("could not fill the accept queue of a loopback port");
}

FullBacklogPort::~FullBacklogPort() {
    for (const int fd : waiting_) ::close(fd);
    ::close(listener_);
}

std::string FullBacklogPort::endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

namespace {

// How a pause ended: its time ran out, the client closed or failed, or the owning peer began
// stopping.
enum class PeerPause { Elapsed, ClientGone, Stopped };

// Waits `wait` for the client to go away, unless the peer is stopped meanwhile. Whatever else
// the client sends is read and dropped.
PeerPause pause_reading(int fd, std::chrono::milliseconds wait, const std::atomic<bool>& stopping) {
    // Each poll waits at most 20 ms, so a stop is noticed quickly even during a long pause.
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!stopping) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return PeerPause::Elapsed;
        pollfd entry{fd, POLLIN | POLLRDHUP, 0};
        // POLLRDHUP wakes the poll when the client shuts down its side, and the recv then returns
        // 0. A timed-out or interrupted poll just loops.
        if (::poll(&entry, 1, static_cast<int>(std::min<long>(left.count(), 20))) <= 0) continue;
        char dropped[256];
        const ssize_t n = ::recv(fd, dropped, sizeof dropped, MSG_DONTWAIT);
        // EAGAIN or EINTR means there was nothing to read after all. End of stream or any other
        // error counts as the client gone.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return PeerPause::ClientGone;
    }
    return PeerPause::Stopped;
}


// What the client sends, a byte at a time, up to and including `end`; less when it stops
// sending first or the peer is stopped.
std::string read_through(int fd, std::string_view end, const std::atomic<bool>& stopping) {
    // Reading one byte at a time leaves everything after `end` in the socket, so pause_reading is
    // the one that reads and drops it.
    std::string text;
    char byte = 0;
    while (!stopping && !text.ends_with(end)) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 20) <= 0) continue;
        // A recv that returns 0 or fails ends the read early, and the caller then sees text
        // without `end`.
        if (::recv(fd, &byte, 1, 0) != 1) break;
        text.push_back(byte);
    }
    return text;
}

}  // namespace

// Shared between the acceptor and the connection threads. The mutex guards connections, requests
// and holds; silent is set before any thread starts.
struct TricklingPeer::State {
    // When silent, nothing is sent after the request line and the connection is only held.
    bool silent = false;
    std::atomic<bool> stopping{false};
    int listener = -1;
    std::thread acceptor;
    mutable std::mutex mutex;
    std::vector<std::thread> connections;
    std::vector<std::string> requests;
    std::vector<std::chrono::steady_clock::duration> holds;

    using Pause = PeerPause;
    Pause pause(int fd, std::chrono::milliseconds wait) const { return pause_reading(fd, wait, stopping); }

    void serve(int fd) {
        // A request is one newline-terminated line. A connection that closes before sending one
        // records nothing.
        std::string line = read_through(fd, "\n", stopping);
        if (line.ends_with('\n')) {
            const auto received = std::chrono::steady_clock::now();
            // The newline is dropped, so "ping\n" is recorded as "ping".
            line.pop_back();
            {
                std::lock_guard<std::mutex> lock(mutex);
                requests.push_back(line);
            }
            // 400 blanks, 0.3 s apart: two minutes at most.
            bool gone = false;
            for (int sent = 0; sent < 400 && !gone; ++sent) {
                const Pause paused = pause(fd, std::chrono::milliseconds(300));
                if (paused == Pause::Stopped) break;
                // A failed send, such as after a reset, also counts as the client gone. A silent
                // peer learns of it only from the pause.
                gone = paused == Pause::ClientGone || (!silent && ::send(fd, " ", 1, MSG_NOSIGNAL) != 1);
            }
            // A hold is recorded only when the client ended the connection; a stop or the 400-step
            // limit records none.
            if (gone) {
                std::lock_guard<std::mutex> lock(mutex);
                holds.push_back(std::chrono::steady_clock::now() - received);
            }
        }
        ::close(fd);
    }
};

// Accepts on the peer's listener until it stops, each connection served on a thread of its own.
template <typename State>
std::thread accept_connections(State* state) {
    // The thread captures the raw State pointer. This holds because the owner's destructor joins
    // it before state_ is released.
    return std::thread([state] {
        while (!state->stopping) {
            pollfd entry{state->listener, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0) continue;
            // SOCK_CLOEXEC keeps accepted sockets out of programs a test starts. A failed accept
            // is simply retried.
            const int fd = ::accept4(state->listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // connections is guarded by the same mutex that the accessors and serve use.
            std::lock_guard<std::mutex> lock(state->mutex);
            state->connections.emplace_back([state, fd] { state->serve(fd); });
        }
    });
}

template <typename State>
void stop_accepting(State& state) {
    // Order matters: set stopping so every loop exits within about 20 ms, join the acceptor, then
    // the connection threads. The listener is closed last, once nothing polls it.
    state.stopping = true;
    state.acceptor.join();
    // No thread adds a connection any more.
    for (auto& connection : state.connections) connection.join();
    ::close(state.listener);
}

// silent must be set before the acceptor starts, because connection threads read it without the
// mutex.
TricklingPeer::TricklingPeer(bool silent) : state_(std::make_shared<State>()) {
    state_->silent = silent;
    state_->listener = listen_on_loopback(8, port_);
    State* state = state_.get();
    state_->acceptor = accept_connections(state);
}

// Blocks until every connection thread has left its current 20 ms poll.
TricklingPeer::~TricklingPeer() { stop_accepting(*state_); }

std::string TricklingPeer::endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

// Returns a copy taken under the mutex, because connection threads may still be appending.
std::vector<std::string> TricklingPeer::requests() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->requests;
}

// Returns a copy under the mutex for the same reason as requests.
std::vector<std::chrono::steady_clock::duration> TricklingPeer::holds() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->holds;
}

struct PacedReplyPeer::State {
    std::vector<Chunk> chunks;
    std::atomic<bool> stopping{false};
    int listener = -1;
    std::thread acceptor;
    mutable std::mutex mutex;
    std::vector<std::thread> connections;
    // Only counts request heads; their text is not kept.
    std::size_t requests = 0;
    std::vector<std::chrono::steady_clock::duration> holds;

    void serve(int fd) {
        // The head ends at the first blank line. Any request body is left for pause_reading to
        // read and drop.
        const std::string head = read_through(fd, "\r\n\r\n", stopping);
        if (head.ends_with("\r\n\r\n")) {
            const auto received = std::chrono::steady_clock::now();
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++requests;
            }
            // Starts as Elapsed, so an empty chunk list goes straight to the final wait.
            PeerPause paused = PeerPause::Elapsed;
            for (const Chunk& chunk : chunks) {
                paused = pause_reading(fd, chunk.pause, stopping);
                if (paused != PeerPause::Elapsed) break;
                // A failed or partial send counts as the client gone and ends the chunks.
                if (::send(fd, chunk.bytes.data(), chunk.bytes.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(chunk.bytes.size())) {
                    paused = PeerPause::ClientGone;
                    break;
                }
            }
            // Two minutes at most.
            if (paused == PeerPause::Elapsed) paused = pause_reading(fd, std::chrono::minutes(2), stopping);
            // A stop records no hold, and neither does a final wait that runs out. A client that
            // closes during any pause does record one.
            if (paused == PeerPause::ClientGone) {
                std::lock_guard<std::mutex> lock(mutex);
                holds.push_back(std::chrono::steady_clock::now() - received);
            }
        }
        ::close(fd);
    }
};

PacedReplyPeer::PacedReplyPeer(std::vector<Chunk> chunks) : state_(std::make_shared<State>()) {
    state_->chunks = std::move(chunks);
    state_->listener = listen_on_loopback(8, port_);
    State* state = state_.get();
    state_->acceptor = accept_connections(state);
}

PacedReplyPeer::~PacedReplyPeer() { stop_accepting(*state_); }

// Unlike TricklingPeer's endpoint, this one carries the http scheme.
std::string PacedReplyPeer::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::chrono::steady_clock::duration> PacedReplyPeer::holds() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->holds;
}

std::size_t PacedReplyPeer::requests() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->requests;
}

// Content-Length counts bytes; for example, {"a":1} gives 7.
std::string http_json_answer(const std::string& json) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) +
           "\r\n\r\n" + json;
}

// The old value is saved before the change. An unset variable is unset again on destruction, and
// an empty one is set back to empty.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (previous_)
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

void write_file(const fs::path& path, const std::string& content) {
    // Parent directories are created first, and any existing file is replaced byte for byte.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // A failed open shows here as a failed stream and throws.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    // Reading through rdbuf keeps every byte, including NULs and carriage returns.
    s << in.rdbuf();
    return s.str();
}

// umask returns the old mask, which the destructor sets back.
UmaskGuard::UmaskGuard(unsigned mask) : previous_(::umask(static_cast<mode_t>(mask))) {}
UmaskGuard::~UmaskGuard() { ::umask(static_cast<mode_t>(previous_)); }

// previous_ is captured before the change. A directory that cannot be entered throws from the
// constructor, so no guard is left to restore anything.
WorkingDirectoryGuard::WorkingDirectoryGuard(const fs::path& directory) : previous_(fs::current_path()) {
    fs::current_path(directory);
}
WorkingDirectoryGuard::~WorkingDirectoryGuard() {
    std::error_code ignored;  // a destructor must not throw; the next test would see the failure
    fs::current_path(previous_, ignored);
}

// lstat reports a symlink's own mode, not its target's. Only the permission and setuid, setgid and
// sticky bits are kept; for example, 0100644 gives 0644.
unsigned file_mode(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) throw std::runtime_error("cannot inspect " + path.string());
    return info.st_mode & 07777;
}

// Returns bare names, sorted, so listings compare exactly. A missing directory throws.
std::vector<std::string> directory_entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

CliResult run_program(const std::vector<std::string>& argv, const CliOptions& options) {
    brindlemoor::core::SpawnOptions spawn;
    spawn.argv = argv;
    if (options.timeout_seconds) {
        // The timeout program sends TERM after the limit and KILL 5 s later, so a stopped run
        // shows the exit status timeout gives it.
        spawn.argv.insert(spawn.argv.begin(), {"timeout", "--kill-after=5", std::to_string(*options.timeout_seconds)});
    }
    spawn.env_set = options.env;
    spawn.env_unset = options.env_unset;
    if (options.cwd) spawn.cwd = options.cwd->string();

    // Standard input and a redirected standard output go through files: the process helper
    // only knows inherit, null and capture.
    std::optional<TempDir> scratch;
    int saved_in = -1, saved_out = -1;
    // The text is written to a scratch file and this process's descriptor 0 is pointed at it, so
    // the child inherits it. scratch is removed when the function returns.
    if (options.stdin_text) {
        scratch.emplace("bm-in");
        fs::path in_path = scratch->path() / "stdin";
        write_file(in_path, *options.stdin_text);
        int fd = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
        // The original descriptor 0 is kept in saved_in and put back after the run.
        saved_in = ::dup(0);
        ::dup2(fd, 0);
        ::close(fd);
        spawn.stdin_mode = brindlemoor::core::StdinMode::Inherit;
    }
    if (options.stdin_path) {
        int fd = ::open(options.stdin_path->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("cannot open " + options.stdin_path->string());
        saved_in = ::dup(0);
        ::dup2(fd, 0);
        ::close(fd);
        spawn.stdin_mode = brindlemoor::core::StdinMode::Inherit;
    }
    if (options.stdout_path) {
        // Created or truncated with mode 0644, subject to the umask.
        int fd = ::open(options.stdout_path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("cannot open " + options.stdout_path->string());
        saved_out = ::dup(1);
        ::dup2(fd, 1);
        ::close(fd);
        spawn.stdout_mode = brindlemoor::core::OutputMode::Inherit;
    }
    CliResult result;
    try {
        brindlemoor::core::RunResult run_result = brindlemoor::core::run_process(spawn);
        result.out = run_result.stdout_text;
        result.err = run_result.stderr_text;
        // A child ended by a signal gets exit_code -1 and the signal's number; a normal exit gets
        // signal 0.
        result.exit_code = run_result.status.exited ? run_result.status.code : -1;
        result.signal = run_result.status.signaled ? run_result.status.signal : 0;
    } catch (...) {
        if (saved_in >= 0) {
            ::dup2(saved_in, 0);
            ::close(saved_in);
        }
        if (saved_out >= 0) {
            ::dup2(saved_out, 1);
            ::close(saved_out);
        }
        throw;
    }
    if (saved_in >= 0) {
        ::dup2(saved_in, 0);
        ::close(saved_in);
    }
    if (saved_out >= 0) {
        ::dup2(saved_out, 1);
        ::close(saved_out);
    }
    return result;
}

// Golden files are read from the source tree, not the build tree.
std::string golden_text(std::string_view name) { return read_file(source_dir() / "tests/e2e/golden" / name); }

std::string normalised(std::string text, const std::vector<Normalisation>& rules) {
    // Rules apply in order, each to the previous result, so a later pattern sees the earlier
    // replacements.
    for (const auto& rule : rules) text = std::regex_replace(text, std::regex(rule.pattern), rule.replacement);
    return text;
}

// Points descriptor `target` at `path` for the value's lifetime, keeping a duplicate of the old
// descriptor to put back.
Redirect::Redirect(int target, const fs::path& path, int flags) : target_(target) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + path.string());
    saved_ = ::dup(target);
    ::dup2(fd, target);
    ::close(fd);
}

Redirect::~Redirect() {
    ::dup2(saved_, target_);
    ::close(saved_);
}

namespace {

std::vector<std::string> cli_argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv{cli_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace

// The child inherits descriptors 0 to 2 while the three Redirects point them at stdin_path (or
// /dev/null) and two files in scratch_. They are put back when the constructor returns.
BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv, const CliOptions& options) {
    brindlemoor::core::SpawnOptions spawn;
    spawn.argv = argv;
    spawn.env_set = options.env;
    spawn.env_unset = options.env_unset;
    if (options.cwd) spawn.cwd = options.cwd->string();
    spawn.stdin_mode = brindlemoor::core::StdinMode::Inherit;
    spawn.stdout_mode = brindlemoor::core::OutputMode::Inherit;
    spawn.stderr_mode = brindlemoor::core::OutputMode::Inherit;
    spawn.own_process_group = options.own_process_group;
    // Destroyed in reverse order of declaration, right after the spawn.
    const Redirect in(0, options.stdin_path.value_or("/dev/null"), O_RDONLY);
    const Redirect out(1, scratch_ / "stdout", O_WRONLY | O_CREAT | O_TRUNC);
    const Redirect err(2, scratch_ / "stderr", O_WRONLY | O_CREAT | O_TRUNC);
    // pid_ stays set, so if wait is never called the destructor kills and reaps the child.
    pid_ = brindlemoor::core::spawn_process(spawn).pid;
}

BackgroundProgram::~BackgroundProgram() {
    // After wait, pid_ is -1 and there is nothing left to kill.
    if (pid_ > 0) brindlemoor::core::kill_and_wait(pid_);
}

void BackgroundProgram::signal(int signal_number) const { ::kill(pid_, signal_number); }

// Reads only what the child has written so far; output still buffered inside the child is missing.
std::string BackgroundProgram::out_so_far() const { return read_file(scratch_ / "stdout"); }

std::string BackgroundProgram::err_so_far() const { return read_file(scratch_ / "stderr"); }

BackgroundCli::BackgroundCli(const std::vector<std::string>& args, const CliOptions& options)
    : BackgroundProgram(cli_argv(args), options) {}

CliResult BackgroundProgram::wait(unsigned seconds) {
    CliResult result;
    int raw = 0;
    // Polls waitpid without blocking every 10 ms. On timeout the child is killed and reaped with a
    // blocking wait.
    const bool ended = eventually([&] { return ::waitpid(pid_, &raw, WNOHANG) == pid_; }, seconds);
    if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &raw, 0);
    }
    // Reaped here, not by the process starter: its record of a group goes too.
    brindlemoor::core::unregister_child(pid_);
    // Setting -1 keeps the destructor from signalling a pid that may since have been reused.
    pid_ = -1;
    // A child killed on timeout ends with exit_code -1 and signal 9.
    result.exit_code = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    result.out = read_file(scratch_ / "stdout");
    result.err = read_file(scratch_ / "stderr");
    return result;
}

// The condition is tried before the deadline is checked, so even a zero timeout tries it once.
// Tries are 10 ms apart.
bool eventually(const std::function<bool()>& condition, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

char process_state(pid_t pid) {
    // A process that does not exist gives an empty read and '\0'.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return '\0';
    // The state follows the command name, which is in parentheses and may hold anything.
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return '\0';
    // In "123 (a) b) S 1 ...", the last ')' ends the name, and the state S is two characters after
    // it.
    return text[close + 2];
}

bool process_running(pid_t pid) {
    const char state = process_state(pid);
    // Zombie (Z) and dead (X) processes, and an unreadable stat, all count as not running.
    return state != '\0' && state != 'Z' && state != 'X';
}

// Copies three files of the example. The manifest's path dependencies are rewritten to the source
// tree's macros crate, so the copy builds wherever it is placed.
void copy_hello_example(const fs::path& destination) {
    const fs::path source = source_dir() / "examples/hello";
    fs::create_directories(destination / "src");
    for (const char* file : {"Cargo.toml", "Cargo.lock", "src/lib.rs"})
        fs::copy_file(source / file, destination / file);
    std::string manifest = read_file(destination / "Cargo.toml");
    // Every path = "..." in the manifest is replaced, not only the first.
    manifest = std::regex_replace(manifest, std::regex(R"(path = "[^"]*")"),
                                  "path = \"" + (source_dir() / "tests/support/brindlemoor-macros").string() + "\"");
    write_file(destination / "Cargo.toml", manifest);
}

CliOptions hello_build_options(const fs::path& scratch) {
    CliOptions options;
    options.cwd = scratch;
    // A fixed PATH and a cargo home inside scratch, with the network turned off, keep the build
    // away from the user's cargo state.
    options.env["PATH"] = "/usr/bin:/bin";
    options.env["CARGO_NET_OFFLINE"] = "true";
    options.env["CARGO_HOME"] = (scratch / "cargo-home").string();
    return options;
}

CliResult run_cli(const std::vector<std::string>& args, const CliOptions& options) {
    std::vector<std::string> argv{cli_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, options);
}

// Returns the text of the chain of the exception f throws. An exception not derived from
// std::exception passes through.
std::string failure_chain(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return brindlemoor::core::error_chain_text(e);
    }
    return "<no error>";
}

bool holds_terminal_control(std::string_view text) {
    // Works on bytes, so a multi-byte sequence cut off by the end of text is not matched. Bytes
    // below 0x20 other than newline and tab, and 0x7f, are reported.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return true;
        if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f)
            return true;
        if (c == 0xe2 && i + 2 < text.size()) {
            const auto second = static_cast<unsigned char>(text[i + 1]);
            const auto third = static_cast<unsigned char>(text[i + 2]);
            if (second == 0x80 && (third == 0x8e || third == 0x8f || (third >= 0xaa && third <= 0xae))) return true;
            if (second == 0x81 && third >= 0xa6 && third <= 0xa9) return true;
        }
    }
    return false;
}

// Three kinds of file that are not bounded regular files. Each has a function that creates it at a
// path and a text naming what is wrong with it.
std::vector<PlantedFile> planted_files(std::size_t limit) {
    return {
        {"fifo",
         [](const fs::path& p) {
             if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("cannot make a FIFO at " + p.string());
         },
         "not a regular file"},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "not a regular file"},
        {"sparse file past the bound",
         [limit](const fs::path& p) {
             write_file(p, "");
             // Resizing an empty file to limit + 1 makes it one byte over the bound without
             // writing data; for example, limit 1024 gives 1025 bytes.
             fs::resize_file(p, limit + 1);
         },
         "file is larger than " + std::to_string(limit) + " bytes"},
    };
}

// Ends the whole process with status 3 if `seconds` pass first; 0 seconds sets no alarm.
Deadline::Deadline(unsigned seconds) {
    struct sigaction action {};
    // A lambda with no captures converts to a plain function pointer. The handler calls only write
    // and _exit, both async-signal-safe.
    action.sa_handler = [](int) {
        static const char message[] = "the test did not end in time\n";
        (void)!::write(2, message, sizeof message - 1);
        ::_exit(3);
    };
    ::sigaction(SIGALRM, &action, &previous_);
    ::alarm(seconds);
}

// The alarm is cancelled before the old handler is put back, so a late SIGALRM cannot reach it.
Deadline::~Deadline() {
    ::alarm(0);
    ::sigaction(SIGALRM, &previous_, nullptr);
}

// Only the soft limit changes. SIGXFSZ is ignored, so a write over the limit fails with EFBIG
// instead of killing the process.
FileSizeLimit::FileSizeLimit(unsigned long bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &previous_limit_) != 0) throw std::runtime_error("cannot read the file size limit");
    rlimit limit = previous_limit_;
    limit.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("cannot set the file size limit");
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous_action_);
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_limit_);
    ::sigaction(SIGXFSZ, &previous_action_, nullptr);
}

// Takes "ed25519:" followed by base64 of a 32-byte seed and returns the matching public key in the
// same form. Any other input gives an empty string.
std::string ed25519_public_key(const std::string& private_key_text) {
    const std::string prefix = "ed25519:";
    // rfind starting at position 0 only matches at the start, so this is a prefix test.
    if (private_key_text.rfind(prefix, 0) != 0) return "";
    const auto seed = brindlemoor::core::base64_decode(std::string_view(private_key_text).substr(prefix.size()));
    if (!seed || seed->size() != 32) return "";
    EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                  reinterpret_cast<const unsigned char*>(seed->data()), seed->size());
    if (!pkey) return "";
    std::string key(32, '\0');
    std::size_t size = key.size();
    const bool derived =
        EVP_PKEY_get_raw_public_key(pkey, reinterpret_cast<unsigned char*>(key.data()), &size) == 1 && size == 32;
    EVP_PKEY_free(pkey);
    return derived ? prefix + brindlemoor::core::base64_encode(key) : "";
}

// These paths come from macros defined by the build.
fs::path cli_binary() { return BRINDLEMOOR_BIN; }
fs::path build_dir() { return BRINDLEMOOR_BUILD_DIR; }
fs::path source_dir() { return BRINDLEMOOR_SOURCE_DIR; }

// Collects regular files under fuzz/corpus/<target> and fuzz/regressions/<target>, skipping a
// missing directory. Within each directory the order is directory_iterator's, which is
// unspecified.
std::vector<fs::path> fuzz_inputs(std::string_view target) {
    std::vector<fs::path> inputs;
    for (const char* kind : {"corpus", "regressions"}) {
        const fs::path dir = source_dir() / "fuzz" / kind / target;
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
    return inputs;
}

}  // namespace testkit
