#include "core/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/signals.hpp"

extern char** environ;

namespace brindlemoor::core {

namespace {

// Waits until the child has ended without reaping it, then reaps and unregisters it as one step
// for the termination handler, which so never meets the pid of a child that is gone. Returns
// the errno of a failed wait, else 0.
int reap(pid_t pid, int& raw) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
        if (errno != EINTR) return errno;
    }
    const TerminationSignalsHeld held;
    while (::waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) return errno;
    }
    if (child_group_registered(pid)) {
        // The leader is gone; what it started is not to outlive it.
        ::kill(-pid, SIGKILL);
    }
    unregister_child(pid);
    return 0;
}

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

// Where the child's standard streams come from, as descriptors of ours (-1: inherited).
struct Streams {
    int in = -1;
    int out = -1;
    int err = -1;
};

// The files a program name without '/' may be, in the order posix_spawnp tries them: on the
// client's own PATH (a PATH given to the child is the child's, not where it is looked up), and
// on the same default without one.
std::vector<std::string> path_candidates(const std::string& program) {
    const char* path = ::getenv("PATH");
    const std::string search = path ? path : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = search.find(':', start);
        const std::string directory =
            search.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        candidates.push_back(directory.empty() ? program : directory + "/" + program);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return candidates;
}

// The signals a child gets at their default action: all but those the client was started with
// ignored, which stay so across exec as they would from the client's own parent (under nohup a
// hang-up ends none of its programs). So SIGPIPE and SIGXFSZ, which the client ignores for its
// own sake, go back to default unless they were ignored already. SIGCHLD ignored is always
// reset: a child that waits for its own children (cargo, a shell) needs it as the client does.
// A signal the client handles itself reaches the child at its default action whatever it was.
sigset_t signals_reset_in_children() {
    sigset_t reset;
    sigfillset(&reset);
    const sigset_t& ignored = signals_ignored_at_start();
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (signal_number != SIGCHLD && sigismember(&ignored, signal_number) == 1) sigdelset(&reset, signal_number);
    }
    return reset;
}

// Between fork and exec: async-signal-safe calls only. Reports the failure's errno on
// `report_fd` and ends the child.
[[noreturn]] void become_group_child(pid_t parent, const sigset_t& reset, const Streams& streams, int report_fd,
                                     const char* cwd, const std::vector<std::string>& candidates, char* const* argv,
                                     char* const* envp) {
    auto fail = [&](int error) {
        (void)!::write(report_fd, &error, sizeof error);
        ::_exit(127);
    };
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the death signal was asked for.
    if (::getppid() != parent) ::_exit(127);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        // Kept only while still ignored: a handler of ours must not run here, and exec would
        // reset it anyway.
        struct sigaction current {};
        if (!sigismember(&reset, signal_number) && ::sigaction(signal_number, nullptr, &current) == 0 &&
            current.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal_number, &default_action, nullptr);
    }
    if (streams.in >= 0 && ::dup2(streams.in, 0) < 0) fail(errno);
    if (streams.out >= 0 && ::dup2(streams.out, 1) < 0) fail(errno);
    if (streams.err >= 0 && ::dup2(streams.err, 2) < 0) fail(errno);
    // Nothing of ours but the three standard streams (and, until exec, the report pipe).
    if (report_fd > 3) ::close_range(3, static_cast<unsigned>(report_fd - 1), 0);
    ::close_range(static_cast<unsigned>(report_fd + 1), ~0U, 0);
    if (cwd && ::chdir(cwd) != 0) fail(errno);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int error = ENOENT;
    bool denied = false;
    for (const auto& candidate : candidates) {
        ::execve(candidate.c_str(), argv, envp);
        error = errno;
        if (error == EACCES) {
            denied = true;
        } else if (error != ENOENT && error != ENOTDIR && error != ESTALE) {
            break;
        }
    }
    fail(denied && (error == ENOENT || error == ENOTDIR || error == ESTALE) ? EACCES : error);
    ::_exit(127);
}

// fork and exec for a child in its own process group (posix_spawn cannot ask for the death
// signal). The group is registered with the termination handler before any signal can run it.
pid_t start_in_own_group(const SpawnOptions& options, const Streams& streams, char* const* argv, char* const* envp) {
    const std::vector<std::string> candidates = options.argv[0].find('/') != std::string::npos
                                                    ? std::vector<std::string>{options.argv[0]}
                                                    : path_candidates(options.argv[0]);
    const sigset_t reset = signals_reset_in_children();
    Pipe report = make_pipe();
    const pid_t parent = ::getpid();
    pid_t pid;
    int fork_error = 0;
    {
        const TerminationSignalsHeld held;
        pid = ::fork();
        if (pid < 0) fork_error = errno;
        if (pid == 0) {
            become_group_child(parent, reset, streams, report.write, options.cwd ? options.cwd->c_str() : nullptr,
                               candidates, argv, envp);
        }
        if (pid > 0) {
            // Also here, so that the group exists whichever of the two runs first.
            ::setpgid(pid, pid);
            register_child(pid, true, options.forward_termination_signal);
        }
    }
    close_fd(report.write);
    if (pid < 0) {
        close_fd(report.read);
        throw SpawnError(fork_error);
    }
    int error = 0;
    ssize_t got;
    while ((got = ::read(report.read, &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close_fd(report.read);
    if (got == static_cast<ssize_t>(sizeof error)) {
        int raw = 0;
        (void)reap(pid, raw);
        throw SpawnError(error);
    }
    return pid;
}

Spawned start(const SpawnOptions& options) {
    if (options.argv.empty() || options.argv[0].empty()) throw SpawnError("no program to start", ENOENT);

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

    Streams streams;
    if (options.stdin_mode == StdinMode::Null) streams.in = null_fd;
    if (options.stdout_mode == OutputMode::Capture) streams.out = out.write;
    if (options.stdout_mode == OutputMode::Null) streams.out = null_fd;
    if (options.stderr_mode == OutputMode::Capture) streams.err = err.write;
    if (options.stderr_mode == OutputMode::Null) streams.err = null_fd;

    std::vector<char*> argv;
    for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    auto env_strings = build_environment(options);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    if (options.own_process_group) {
        pid_t pid = -1;
        try {
            pid = start_in_own_group(options, streams, argv.data(), envp.data());
        } catch (...) {
            cleanup();
            throw;
        }
        close_fd(out.write);
        close_fd(err.write);
        close_fd(null_fd);
        return {pid, out.read, err.read};
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams.in >= 0) posix_spawn_file_actions_adddup2(&actions, streams.in, 0);
    if (streams.out >= 0) posix_spawn_file_actions_adddup2(&actions, streams.out, 1);
    if (streams.err >= 0) posix_spawn_file_actions_adddup2(&actions, streams.err, 2);
    // Nothing of ours but the three standard streams reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    const sigset_t reset = signals_reset_in_children();
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &reset);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int rc;
    {
        // Started and registered as one step for the termination handler.
        std::optional<TerminationSignalsHeld> held;
        if (options.end_with_client) held.emplace();
        if (options.argv[0].find('/') != std::string::npos) {
            rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
        } else {
            // Looked up on the client's own PATH, whatever the child's environment says.
            rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
        }
        if (rc == 0 && options.end_with_client) register_child(pid, false, options.forward_termination_signal);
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
    if (const int error = reap(pid, raw)) throw SystemError(error);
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
    if (child_group_registered(pid)) ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int raw = 0;
    (void)reap(pid, raw);
}

std::string current_executable() {
    std::string buffer(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

void restore_default_child_signal() { std::signal(SIGCHLD, SIG_DFL); }

void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace brindlemoor::core
