#include "core/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace brindlemoor::core {

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
};

Pipe make_pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw SpawnError(errno);
    }
    return {fds[0], fds[1]};
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::vector<std::string> build_environment(const SpawnOptions& options) {
    std::map<std::string, std::string> merged;
    std::vector<std::string> order;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        std::string key = eq == std::string::npos ? entry : entry.substr(0, eq);
        if (!merged.count(key)) order.push_back(key);
        merged[key] = entry;
    }
    for (const auto& key : options.env_unset) merged.erase(key);
    for (const auto& [key, value] : options.env_set) {
        if (!merged.count(key)) order.push_back(key);
        merged[key] = key + "=" + value;
    }
    std::vector<std::string> out;
    for (const auto& key : order) {
        auto it = merged.find(key);
        if (it != merged.end()) out.push_back(it->second);
    }
    return out;
}

struct Spawned {
    pid_t pid;
    int out_fd;
    int err_fd;
};

Spawned start(const SpawnOptions& options) {
    if (options.argv.empty() || options.argv[0].empty())
        throw SpawnError("no program to start", ENOENT);

    Pipe out, err;
    int null_fd = -1;
    auto cleanup = [&] {
        close_fd(out.read);
        close_fd(out.write);
        close_fd(err.read);
        close_fd(err.write);
        close_fd(null_fd);
    };
    try {
        if (options.stdout_mode == OutputMode::Capture) out = make_pipe();
        if (options.stderr_mode == OutputMode::Capture) err = make_pipe();
    } catch (...) {
        cleanup();
        throw;
    }
    bool needs_null = options.stdin_mode == StdinMode::Null || options.stdout_mode == OutputMode::Null ||
                      options.stderr_mode == OutputMode::Null;
    if (needs_null) {
        null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null_fd < 0) {
            int e = errno;
            cleanup();
            throw SpawnError(e);
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.stdin_mode == StdinMode::Null) posix_spawn_file_actions_adddup2(&actions, null_fd, 0);
    if (options.stdout_mode == OutputMode::Capture) posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    if (options.stdout_mode == OutputMode::Null) posix_spawn_file_actions_adddup2(&actions, null_fd, 1);
    if (options.stderr_mode == OutputMode::Capture) posix_spawn_file_actions_adddup2(&actions, err.write, 2);
    if (options.stderr_mode == OutputMode::Null) posix_spawn_file_actions_adddup2(&actions, null_fd, 2);
    // Nothing of ours but the three standard streams reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    auto env_strings = build_environment(options);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc;
    if (options.argv[0].find('/') != std::string::npos) {
        rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    } else {
        // Look the program up on the PATH of the child's environment.
        rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close_fd(out.write);
    close_fd(err.write);
    close_fd(null_fd);
    if (rc != 0) {
        close_fd(out.read);
        close_fd(err.read);
        throw SpawnError(rc);
    }
    return {pid, out.read, err.read};
}

void drain(int& out_fd, int& err_fd, std::string& out, std::string& err) {
    char buffer[65536];
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd fds[2];
        int n = 0;
        if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            int& fd = fds[i].fd == out_fd ? out_fd : err_fd;
            std::string& sink = fds[i].fd == out_fd ? out : err;
            ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                sink.append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close_fd(fd);
            }
        }
    }
    close_fd(out_fd);
    close_fd(err_fd);
}

}  // namespace

RunResult run_process(const SpawnOptions& options) {
    Spawned child = start(options);
    RunResult result;
    drain(child.out_fd, child.err_fd, result.stdout_text, result.stderr_text);
    result.status = wait_process(child.pid);
    return result;
}

Child spawn_process(const SpawnOptions& options) {
    Spawned child = start(options);
    return {child.pid, child.out_fd, child.err_fd};
}

std::string ExitStatus::text() const {
    if (exited) return "exit status: " + std::to_string(code);
    std::string text = "signal: " + std::to_string(signal);
    if (const char* name = sigabbrev_np(signal)) text += std::string(" (SIG") + name + ")";
    if (core_dumped) text += " (core dumped)";
    return text;
}

ExitStatus wait_process(pid_t pid) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) throw SystemError(errno);
    }
    ExitStatus status;
    if (WIFEXITED(raw)) {
        status.exited = true;
        status.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        status.signaled = true;
        status.signal = WTERMSIG(raw);
        status.core_dumped = WCOREDUMP(raw);
    }
    return status;
}

void kill_and_wait(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
}

std::string current_executable() {
    std::string buffer(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace brindlemoor::core
