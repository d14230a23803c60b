#pragma once
// The local coordinator and node a local run starts. Whoever holds one of these owns the child:
// stopping it, or letting it go, kills the child and waits for it, so none outlives the command.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace brindlemoor::cli::commands::run {

// The ready line is read with the control frame's bound: a coordinator that prints endlessly
// without a newline fails the start instead of filling memory.
inline constexpr std::size_t kReadyLineLimitBytes = 1048576;

// How a local program is started: the program named by `variable` when that is set (used as
// given), else `program` beside the running client, else `cargo run -q -p program --bin
// program --`. Fails with "cannot locate current executable" when the client's own path is
// unknown.
std::vector<std::string> local_program_command(const char* variable, std::string_view program);

// Whom a local run speaks for: the tenant, project and acting user its start went out under,
// so that the coordinator lists, places and joins the process where it started it.
struct LocalScope {
    std::string tenant;
    std::string project;
    std::string user;
};

// The arguments of each program: the coordinator's are fixed; the node serves the run's tenant
// and project.
std::vector<std::string> local_coordinator_arguments();
std::vector<std::string> local_node_arguments(std::string_view coordinator_address, const LocalScope& scope,
                                              const std::filesystem::path& project_root, std::string_view grant);

class LocalCoordinator {
public:
    // Starts the coordinator and reads its ready line ({"listen": "host:port", ...}).
    static LocalCoordinator start_ephemeral();
    // A coordinator that runs already, given by its address; nothing to stop.
    static LocalCoordinator adopt(std::string listen_address);

    LocalCoordinator(LocalCoordinator&& other) noexcept;
    LocalCoordinator& operator=(LocalCoordinator&&) = delete;
    LocalCoordinator(const LocalCoordinator&) = delete;
    LocalCoordinator& operator=(const LocalCoordinator&) = delete;
    ~LocalCoordinator();

    const std::string& listen_address() const { return listen_address_; }
    std::optional<std::uint32_t> process_id() const { return process_id_; }
    // Kills the child (SIGKILL) and waits for it; a second call does nothing.
    void stop() noexcept;

private:
    LocalCoordinator(std::string listen_address, std::optional<std::uint32_t> process_id, pid_t child);
    std::string listen_address_;
    std::optional<std::uint32_t> process_id_;
    pid_t child_ = -1;
};

class LocalNodeWorker {
public:
    // Starts the node; there is no readiness handshake. Returns the worker and the node's
    // process id.
    static std::pair<LocalNodeWorker, std::uint32_t> start(std::string_view coordinator_address,
                                                           const LocalScope& scope,
                                                           const std::filesystem::path& project_root,
                                                           std::string_view grant);

    LocalNodeWorker(LocalNodeWorker&& other) noexcept;
    LocalNodeWorker& operator=(LocalNodeWorker&&) = delete;
    LocalNodeWorker(const LocalNodeWorker&) = delete;
    LocalNodeWorker& operator=(const LocalNodeWorker&) = delete;
    ~LocalNodeWorker();

    // Kills the node (SIGKILL) and waits for it; a second call does nothing.
    void stop() noexcept;

private:
    explicit LocalNodeWorker(pid_t child) : child_(child) {}
    pid_t child_ = -1;
};

}  // namespace brindlemoor::cli::commands::run
