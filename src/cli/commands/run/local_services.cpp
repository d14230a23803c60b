/*
 * Starts and owns the child processes of a local run. local_program_command chooses how each
 * program is launched, and the argument builders add the coordinator's fixed flags or the node's
 * scope, project root and grant. start_ephemeral spawns the coordinator in its own process group,
 * reads a single ready line from its captured stdout, closes the pipe and parses the listen
 * address. The node starts with stdout discarded and no handshake. Both owners hand off their pid
 * on move and stop through kill_child.
 */
#include "cli/commands/run/local_services.hpp"

#include <cerrno>
#include <exception>

#include <unistd.h>

#include "cli/host/environment.hpp"
#include "cli/host/programs.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace brindlemoor::cli::commands::run {

namespace {

// Size of one read. The whole line is bounded separately by kReadyLineLimitBytes.
constexpr std::size_t kReadyLineBufferBytes = 8192;

void kill_child(pid_t& child) noexcept {
    // The pid is cleared before the kill, so a second stop, or a kill_and_wait that throws, never
    // repeats it. Adopted and moved-from holders have -1 and return at once.
    const pid_t pid = child;
    child = -1;
    if (pid <= 0) return;
    try {
        core::kill_and_wait(pid);
    } catch (...) {
        // Nothing left to do for a child that cannot be waited for.
    }
}

// The first line of the coordinator's output, newline included, or all of it when it ends first.
std::string read_ready_line(int fd) {
    std::string line;
    char buffer[kReadyLineBufferBytes];
    while (true) {
        // Reads may be partial, so the loop appends until a newline or end of output. Bytes after
        // the first newline in a chunk are dropped: from "{...}\nmore", only "{...}\n" is kept.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw core::SystemError(errno);
        }
        if (n == 0) break;
        const std::string_view chunk(buffer, static_cast<std::size_t>(n));
        const std::size_t newline = chunk.find('\n');
        line.append(chunk.substr(0, newline == std::string_view::npos ? chunk.size() : newline + 1));
        // Checked after each append, so the failure comes at most one read past the limit.
        if (line.size() > kReadyLineLimitBytes) {
            throw core::Error("the ready line exceeds " + std::to_string(kReadyLineLimitBytes) + " bytes");
        }
        if (newline != std::string_view::npos) break;
    }
    // Also applies when output ended without a newline.
    if (!core::valid_utf8(line)) throw core::Error("stream did not contain valid UTF-8");
    return line;
}

std::string listen_address_from(const std::string& line) {
    // An empty or whitespace-only line, as when the output closes before any byte, is reported as
    // an early exit.
    if (core::blank(line)) {
        throw core::Error("local coordinator exited before reporting its listen address");
    }
    const core::Json ready =
        core::with_context("local coordinator ready line was not JSON", [&] { return core::parse_json(line); });
    const std::string* listen = core::text_member(ready, "listen");
    if (!listen) throw core::Error("local coordinator did not report a listen address");
    return *listen;
}

}  // namespace

// A configured value becomes a single argv element and is not split on spaces. The client's own
// path must be known before either fallback is tried.
std::vector<std::string> local_program_command(const char* variable, std::string_view program) {
    if (std::optional<std::string> configured = host::raw_environment_variable(variable))
        return {std::move(*configured)};
    if (core::current_executable().empty()) {
        throw core::Error("cannot locate current executable",
                          std::make_exception_ptr(core::Error("/proc/self/exe could not be read")));
    }
    if (auto sibling = host::sibling_binary(program)) return {sibling->string()};
    const std::string name(program);
    return {"cargo", "run", "-q", "-p", name, "--bin", name, "--"};
}

std::vector<std::string> local_coordinator_arguments() {
    // Port 0 lets the system pick a free port, which is why the address is read back from the
    // ready line.
    return {"--listen", "127.0.0.1:0", "--allow-local-trusted-loopback"};
}

std::vector<std::string> local_node_arguments(std::string_view coordinator_address, const LocalScope& scope,
                                              const std::filesystem::path& project_root, std::string_view grant) {
    // The node gets the tenant and project but not the user from the scope.
    return {"--coordinator",
            std::string(coordinator_address),
            "--tenant",
            scope.tenant,
            "--project-id",
            scope.project,
            "--node",
            "node-cli-local",
            "--enrollment-grant",
            std::string(grant),
            "--worker",
            "--project-root",
            project_root.string(),
            "--assignment-poll-ms",
            "20"};
}

// ---- the coordinator ----

LocalCoordinator::LocalCoordinator(std::string listen_address, std::optional<std::uint32_t> process_id, pid_t child)
    : listen_address_(std::move(listen_address)), process_id_(process_id), child_(child) {}

// The source is left at -1, so only one object ever kills the child.
LocalCoordinator::LocalCoordinator(LocalCoordinator&& other) noexcept
    : listen_address_(std::move(other.listen_address_)), process_id_(other.process_id_), child_(other.child_) {
    other.child_ = -1;
}

LocalCoordinator::~LocalCoordinator() { stop(); }

void LocalCoordinator::stop() noexcept { kill_child(child_); }

// With no process id and child -1, stop and the destructor do nothing.
LocalCoordinator LocalCoordinator::adopt(std::string listen_address) {
    return LocalCoordinator(std::move(listen_address), std::nullopt, -1);
}

LocalCoordinator LocalCoordinator::start_ephemeral() {
    core::SpawnOptions options;
    options.argv = local_program_command(host::kCoordinatorBinVariable, "brindlemoor-coordinator");
    for (auto& argument : local_coordinator_arguments()) options.argv.push_back(std::move(argument));
    options.stdin_mode = core::StdinMode::Inherit;
    options.stdout_mode = core::OutputMode::Capture;
    options.stderr_mode = core::OutputMode::Inherit;
    // Killed, never run to its end: it and whatever a wrapper started must die with the client.
    options.own_process_group = true;
    const core::Child child =
        core::with_context("failed to spawn local coordinator process", [&] { return core::spawn_process(options); });
    // Owned from here on: every failure below kills and waits for it.
    LocalCoordinator coordinator("", static_cast<std::uint32_t>(child.pid), child.pid);
    if (child.stdout_fd < 0) throw core::Error("local coordinator stdout was not captured");

    // The failure is held so that the pipe is closed before it is rethrown with context.
    std::exception_ptr read_failure;
    std::string line;
    try {
        line = read_ready_line(child.stdout_fd);
    } catch (...) {
        read_failure = std::current_exception();
    }
    // Nothing more is read: a coordinator that writes later meets a closed pipe.
    ::close(child.stdout_fd);
    if (read_failure) {
        try {
            std::rethrow_exception(read_failure);
        } catch (...) {
            core::rethrow_with_context("failed to read local coordinator ready line");
        }
    }
    // A parse failure here also kills the child, through the coordinator's destructor.
    coordinator.listen_address_ = listen_address_from(line);
    return coordinator;
}

// ---- the node ----

LocalNodeWorker::LocalNodeWorker(LocalNodeWorker&& other) noexcept : child_(other.child_) { other.child_ = -1; }

LocalNodeWorker::~LocalNodeWorker() { stop(); }

void LocalNodeWorker::stop() noexcept { kill_child(child_); }

std::pair<LocalNodeWorker, std::uint32_t> LocalNodeWorker::start(std::string_view coordinator_address,
                                                                 const LocalScope& scope,
                                                                 const std::filesystem::path& project_root,
                                                                 std::string_view grant) {
    core::SpawnOptions options;
    options.argv = local_program_command(host::kNodeBinVariable, "brindlemoor-node");
    for (auto& argument : local_node_arguments(coordinator_address, scope, project_root, grant)) {
        options.argv.push_back(std::move(argument));
    }
    options.stdin_mode = core::StdinMode::Inherit;
    options.stdout_mode = core::OutputMode::Null;
    options.stderr_mode = core::OutputMode::Inherit;
    options.own_process_group = true;
    const core::Child child =
        core::with_context("failed to spawn node process", [&] { return core::spawn_process(options); });
    // The pid is returned separately for the boundary evidence of the report.
    return {LocalNodeWorker(child.pid), static_cast<std::uint32_t>(child.pid)};
}

}  // namespace brindlemoor::cli::commands::run
