#include "launcher.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <map>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace e2e {

namespace {

// Everything a child needs for execve, made before fork: after it, in a test program that may
// run threads, only async-signal-safe calls are made.
struct Exec {
    std::vector<std::string> argument_text;
    std::vector<std::string> environment_text;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string cwd;

    Exec(const std::vector<std::string>& arguments, const testkit::CliOptions& options) : argument_text(arguments) {
        std::map<std::string, std::string> environment;
        for (char** entry = environ; entry && *entry; ++entry) {
            const std::string text(*entry);
            environment[text.substr(0, text.find('='))] = text;
        }
        for (const auto& name : options.env_unset) environment.erase(name);
        for (const auto& [name, value] : options.env) environment[name] = name + "=" + value;
        for (const auto& [name, text] : environment) environment_text.push_back(text);
        for (auto& text : argument_text) argv.push_back(text.data());
        argv.push_back(nullptr);
        for (auto& text : environment_text) envp.push_back(text.data());
        envp.push_back(nullptr);
        if (options.cwd) cwd = options.cwd->string();
    }

    // In the child: the standard streams in place (standard output closed for `out` -1),
    // nothing else of the parent's open, every signal at its default action and none blocked;
    // then exec.
    [[noreturn]] void run(int in, int out, int err) const {
        if (::dup2(in, 0) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
        if (out < 0) {
            ::close(1);
        } else if (::dup2(out, 1) < 0) {
            ::_exit(126);
        }
        ::close_range(3, ~0U, 0);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
};

void reset_signals() {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        ::sigaction(signal_number, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

long monotonic_milliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void pause_briefly() {
    const timespec pause{0, 10'000'000};
    ::nanosleep(&pause, nullptr);
}

// waitpid with `flags` (WNOHANG added) until it reports the child or `deadline` passes.
bool wait_until(pid_t pid, int flags, long deadline, int& raw) {
    while (true) {
        const pid_t got = ::waitpid(pid, &raw, flags | WNOHANG);
        if (got == pid) return true;
        if (got < 0 && errno != EINTR) return false;
        if (monotonic_milliseconds() >= deadline) return false;
        pause_briefly();
    }
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

testkit::CliResult run_program_inheriting(const std::vector<std::string>& argv, const testkit::CliOptions& options,
                                          const Inherited& inherited) {
    const Exec exec(argv, options);
    const testkit::TempDir scratch("bm-in");
    testkit::write_file(scratch / "stdin", options.stdin_text.value_or(""));
    const int in = ::open((scratch / "stdin").c_str(), O_RDONLY | O_CLOEXEC);
    int out[2], err[2];
    if (in < 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("no pipes");
    int given_out = out[1];
    int elsewhere = -1;
    if (inherited.output == StandardOutput::Full) {
        elsewhere = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        given_out = elsewhere;
    } else if (inherited.output == StandardOutput::ReaderGone) {
        int gone[2];
        if (::pipe2(gone, O_CLOEXEC) != 0) throw std::runtime_error("no pipes");
        ::close(gone[0]);
        elsewhere = gone[1];
        given_out = elsewhere;
    } else if (inherited.output == StandardOutput::Closed) {
        given_out = -1;
    }
    if (inherited.output == StandardOutput::Full && elsewhere < 0) throw std::runtime_error("no /dev/full");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        reset_signals();
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        if (inherited.child_signal_ignored) ::sigaction(SIGCHLD, &ignore, nullptr);
        for (const int signal_number : inherited.ignored_signals) ::sigaction(signal_number, &ignore, nullptr);
        if (inherited.file_size_limit) {
            const rlimit limit{*inherited.file_size_limit, *inherited.file_size_limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        exec.run(in, given_out, err[1]);
    }
    if (elsewhere >= 0) ::close(elsewhere);
    ::close(in);
    ::close(out[1]);
    ::close(err[1]);

    testkit::CliResult result;
    const long deadline = monotonic_milliseconds() + 1000L * options.timeout_seconds.value_or(60);
    bool killed = false;
    int fds[2] = {out[0], err[0]};
    std::string* sinks[2] = {&result.out, &result.err};
    while (fds[0] >= 0 || fds[1] >= 0) {
        if (!killed && monotonic_milliseconds() >= deadline) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        pollfd ready[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        if (::poll(ready, 2, 100) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0 || (ready[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[65536];
            const ssize_t got = ::read(fds[i], buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close_fd(fds[i]);
            }
        }
        // A descendant that outlives the program holds the pipes: stop reading them soon after.
        if (killed && monotonic_milliseconds() >= deadline + 5000) break;
    }
    close_fd(fds[0]);
    close_fd(fds[1]);
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    result.exit_code = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    return result;
}

testkit::CliResult run_cli_inheriting(const std::vector<std::string>& args, const testkit::CliOptions& options,
                                      const Inherited& inherited) {
    std::vector<std::string> argv{testkit::cli_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program_inheriting(argv, options, inherited);
}

// ---- the shell ----

namespace {

// What the test asks of the shell, once.
struct Go {
    unsigned seconds;  // the bound on each wait
    bool kill;         // `kill %1` after the stop; otherwise `fg` once the test says so
};

// The shell's side, in the forked child: async-signal-safe calls only. Reports the job's pid,
// then waits for the test's go and reports the Ending (for `fg`, whether the job stopped
// first, then waits for the test's byte that says `fg`).
[[noreturn]] void be_shell(const Exec& exec, int master, int slave, int command, int report) {
    ::close(master);
    if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(120);
    // As an interactive shell does: its own job control signals ignored, so that it can hand
    // the terminal on and take it back from the background.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (const int signal_number : {SIGTSTP, SIGTTIN, SIGTTOU}) ::sigaction(signal_number, &ignore, nullptr);
    const pid_t job = ::fork();
    if (job < 0) ::_exit(121);
    if (job == 0) {
        // Both sides set the group and the foreground, so that neither order of running
        // finds the job outside it.
        ::setpgid(0, 0);
        ::tcsetpgrp(slave, ::getpid());
        reset_signals();
        exec.run(slave, slave, slave);
    }
    ::setpgid(job, job);
    ::tcsetpgrp(slave, job);
    (void)!::write(report, &job, sizeof job);

    Go go{};
    ssize_t got;
    while ((got = ::read(command, &go, sizeof go)) < 0 && errno == EINTR) {
    }
    const unsigned seconds = go.seconds;
    int raw = 0;
    int ending[2] = {0, -1};
    if (got == static_cast<ssize_t>(sizeof go) && !go.kill) {
        const long deadline = monotonic_milliseconds() + 1000L * seconds;
        // Ctrl-Z; the prompt again, the terminal's settings left as the job left them.
        ::kill(-job, SIGTSTP);
        ending[0] = wait_until(job, WUNTRACED, deadline, raw) && WIFSTOPPED(raw) ? 1 : 0;
        ::tcsetpgrp(slave, ::getpgrp());
        (void)!::write(report, &ending[0], sizeof ending[0]);
        char fg = 0;
        while ((got = ::read(command, &fg, 1)) < 0 && errno == EINTR) {
        }
        // `fg`: the terminal is the job's again, then it runs on.
        ::tcsetpgrp(slave, job);
        ::kill(-job, SIGCONT);
        if (got == 1 && wait_until(job, 0, monotonic_milliseconds() + 1000L * seconds, raw)) ending[1] = raw;
    } else if (got == static_cast<ssize_t>(sizeof go)) {
        const long deadline = monotonic_milliseconds() + 1000L * seconds;
        // Ctrl-Z.
        ::kill(-job, SIGTSTP);
        ending[0] = wait_until(job, WUNTRACED, deadline, raw) && WIFSTOPPED(raw) ? 1 : 0;
        // The prompt again, with the line editor's settings.
        ::tcsetpgrp(slave, ::getpgrp());
        termios own{};
        if (::tcgetattr(slave, &own) == 0) {
            own.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
            ::tcsetattr(slave, TCSANOW, &own);
        }
        // `kill %1`.
        ::kill(-job, SIGTERM);
        ::kill(-job, SIGCONT);
        // A stop is no end: only an exit or a signal's death counts.
        if (wait_until(job, 0, deadline + 1000L * seconds, raw)) ending[1] = raw;
    }
    if (ending[1] == -1) {
        ::kill(-job, SIGKILL);
        ::kill(-job, SIGCONT);
        while (::waitpid(job, &raw, 0) < 0 && errno == EINTR) {
        }
    }
    (void)!::write(report, ending, sizeof ending);
    ::_exit(0);
}

}  // namespace

JobControlShell::JobControlShell(const std::vector<std::string>& args, const testkit::CliOptions& options) {
    std::vector<std::string> argv{testkit::cli_binary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const Exec exec(argv, options);
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    int command[2], report[2];
    if (::pipe2(command, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("no pipes");
    shell_ = ::fork();
    if (shell_ < 0) throw std::runtime_error("fork failed");
    if (shell_ == 0) be_shell(exec, master_, slave_, command[0], report[1]);
    ::close(command[0]);
    ::close(report[1]);
    command_ = command[1];
    report_ = report[0];
    pollfd ready{report_, POLLIN, 0};
    if (::poll(&ready, 1, 10'000) == 1 && ::read(report_, &client_, sizeof client_) != sizeof client_) client_ = -1;
}

JobControlShell::~JobControlShell() {
    // Without the go the shell kills the job and ends.
    close_fd(command_);
    if (shell_ > 0) {
        int raw = 0;
        while (::waitpid(shell_, &raw, 0) < 0 && errno == EINTR) {
        }
    }
    close_fd(report_);
    close_fd(master_);
    close_fd(slave_);
}

bool JobControlShell::echo() const {
    termios settings{};
    return ::tcgetattr(slave_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

bool JobControlShell::canonical() const {
    termios settings{};
    return ::tcgetattr(slave_, &settings) == 0 && (settings.c_lflag & ICANON) != 0;
}

std::string terminal_output(int master) {
    std::string shown;
    char buffer[4096];
    pollfd ready{master, POLLIN, 0};
    while (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    return shown;
}

std::string JobControlShell::screen() const { return terminal_output(master_); }

bool JobControlShell::read_report(void* into, std::size_t size, unsigned seconds) {
    std::size_t filled = 0;
    auto* bytes = static_cast<char*>(into);
    const long deadline = monotonic_milliseconds() + 1000L * (2 * seconds + 10);
    while (filled < size && monotonic_milliseconds() < deadline) {
        // What the job shows meanwhile is read, so that no write of its to the terminal blocks.
        pollfd ready[2] = {{report_, POLLIN, 0}, {master_, POLLIN, 0}};
        if (::poll(ready, 2, 100) < 0) continue;
        if ((ready[1].revents & POLLIN) != 0) shown_ += screen();
        if ((ready[0].revents & (POLLIN | POLLHUP)) == 0) continue;
        const ssize_t got = ::read(report_, bytes + filled, size - filled);
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    return filled == size;
}

JobControlShell::Ending JobControlShell::stop_then_kill(unsigned seconds) {
    Ending ending;
    if (command_ < 0) return ending;
    const Go go{seconds, true};
    (void)!::write(command_, &go, sizeof go);
    close_fd(command_);
    int reported[2] = {0, -1};
    if (read_report(reported, sizeof reported, seconds)) {
        ending.stopped = reported[0] != 0;
        ending.wait_status = reported[1];
    }
    return ending;
}

bool JobControlShell::stop(unsigned seconds) {
    if (command_ < 0) return false;
    seconds_ = seconds;
    const Go go{seconds, false};
    (void)!::write(command_, &go, sizeof go);
    int stopped = 0;
    return read_report(&stopped, sizeof stopped, seconds) && stopped != 0;
}

void JobControlShell::resume() {
    if (command_ < 0) return;
    (void)!::write(command_, "f", 1);
}

void JobControlShell::type(const std::string& keys) const { (void)!::write(master_, keys.data(), keys.size()); }

int JobControlShell::wait_end() {
    int reported[2] = {0, -1};
    if (!read_report(reported, sizeof reported, seconds_)) return -1;
    close_fd(command_);
    return reported[1];
}

}  // namespace e2e
