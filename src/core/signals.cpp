#include "core/signals.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brindlemoor::core {

namespace {

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// The signals whose default action stops the client: the terminal's Ctrl-Z, and a read or a
// write of the terminal from the background.
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// How long a child that was passed the signal may take to end by it before SIGKILL.
constexpr long kForwardGraceMilliseconds = 1000;

// A slot is free, being filled (the handler skips it) or ready.
enum SlotState : int { kFree = 0, kFilling = 1, kReady = 2 };

// Lock-free atomics are what a signal handler may read.
static_assert(std::atomic<int>::is_always_lock_free);

struct ChildSlot {
    std::atomic<int> state{kFree};
    pid_t pid = 0;
    bool group = false;
    bool forward = false;
};
ChildSlot children[32];

struct TemporaryFileSlot {
    std::atomic<int> state{kFree};
    int directory_fd = -1;
    char name[NAME_MAX + 1] = {};
};
TemporaryFileSlot temporary_files[32];

struct TerminalSlot {
    std::atomic<int> state{kFree};
    int fd = -1;
    termios saved{};
    termios quiet{};
};
TerminalSlot terminals[4];

// Set once a termination signal has given the terminals their settings back: a continue after
// that must not take echo away again.
std::atomic<int> terminals_restored{0};
// Set while the children's groups are stopped because the client stopped, so that only the
// continue after such a stop continues them.
std::atomic<int> children_stopped{0};
// How many TerminationDeferred values live (they nest); the signal recorded meanwhile, 0 when none.
std::atomic<int> deferring{0};
std::atomic<int> recorded{0};

// Written once, before anything is started; read between fork and exec.
sigset_t ignored_at_start;
bool start_dispositions_recorded = false;

template <typename Slot, std::size_t N>
int claim(Slot (&slots)[N]) noexcept {
    for (std::size_t i = 0; i < N; ++i) {
        int expected = kFree;
        if (slots[i].state.compare_exchange_strong(expected, kFilling)) return static_cast<int>(i);
    }
    return -1;
}

sigset_t termination_set() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : kTerminationSignals) sigaddset(&set, signal_number);
    return set;
}

// What a clean-up holds back: the other termination signals, the continue (which must not
// silence a terminal the clean-up restored) and Ctrl-Z (which must not stop the children it
// ends). Not the terminal's background stops: held, they would let the client change the
// terminal from the background instead of stopping it.
sigset_t held_set() noexcept {
    sigset_t set = termination_set();
    sigaddset(&set, SIGCONT);
    sigaddset(&set, SIGTSTP);
    return set;
}

long monotonic_milliseconds() noexcept {
    timespec now{};
    (void)::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void restore_terminals() noexcept {
    terminals_restored.store(1);
    // A client stopped and then killed is continued in the background, where a change of the
    // terminal raises SIGTTOU and would stop it again before it ends. Held back, that signal is
    // not raised and the settings go back all the same.
    sigset_t background_write;
    sigset_t previous;
    sigemptyset(&background_write);
    sigaddset(&background_write, SIGTTOU);
    (void)::sigprocmask(SIG_BLOCK, &background_write, &previous);
    for (auto& slot : terminals) {
        if (slot.state.load() == kReady) (void)::tcsetattr(slot.fd, TCSANOW, &slot.saved);
    }
    (void)::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// Sends `signal_number` to the group of every registered child that leads one.
void signal_child_groups(int signal_number) noexcept {
    for (auto& slot : children) {
        if (slot.state.load() == kReady && slot.group) (void)::kill(-slot.pid, signal_number);
    }
}

// Continues the children's groups if the client's stop had stopped them.
void continue_child_groups() noexcept {
    if (children_stopped.exchange(0) != 0) signal_child_groups(SIGCONT);
}

// Sends every registered child its signal: SIGKILL, or the handler's own for one that is
// passed it (continued first when a stop of the client holds it, so that it can act on it).
void signal_children(int signal_number) noexcept {
    for (auto& slot : children) {
        if (slot.state.load() != kReady) continue;
        (void)::kill(slot.group ? -slot.pid : slot.pid, slot.forward ? signal_number : SIGKILL);
    }
    continue_child_groups();
}

// Signals the children, gives those that were passed the signal their grace, kills what is
// left and waits for every one.
void end_children(int signal_number) noexcept {
    constexpr std::size_t count = std::size(children);
    bool reaped[count] = {};
    bool forwarded = false;
    for (const auto& slot : children) forwarded = forwarded || (slot.state.load() == kReady && slot.forward);
    signal_children(signal_number);
    if (forwarded) {
        const long deadline = monotonic_milliseconds() + kForwardGraceMilliseconds;
        while (true) {
            bool running = false;
            for (std::size_t i = 0; i < count; ++i) {
                const ChildSlot& slot = children[i];
                if (slot.state.load() != kReady || !slot.forward || reaped[i]) continue;
                int status = 0;
                const pid_t got = ::waitpid(slot.pid, &status, WNOHANG);
                if (got == slot.pid || (got < 0 && errno != EINTR)) {
                    reaped[i] = true;
                } else {
                    running = true;
                }
            }
            if (!running || monotonic_milliseconds() >= deadline) break;
            (void)::poll(nullptr, 0, 10);
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const ChildSlot& slot = children[i];
        if (slot.state.load() != kReady) continue;
        // A group outlives its leader while anything it started runs; a process waited for is gone.
        if (slot.group) {
            (void)::kill(-slot.pid, SIGKILL);
        } else if (!reaped[i]) {
            (void)::kill(slot.pid, SIGKILL);
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const ChildSlot& slot = children[i];
        if (slot.state.load() != kReady || reaped[i]) continue;
        int status = 0;
        while (::waitpid(slot.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

// Puts the signal's default action in place (the action it replaces into `previous`, when
// given), lets the signal in and raises it.
void raise_by_default_action(int signal_number, struct sigaction* previous) noexcept {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    (void)::sigaction(signal_number, &default_action, previous);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    (void)::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    (void)::raise(signal_number);
}

[[noreturn]] void end_by(int signal_number) noexcept {
    // The terminal first: it is what a person sees at once.
    restore_terminals();
    end_children(signal_number);
    for (auto& slot : temporary_files) {
        if (slot.state.load() == kReady) (void)::unlinkat(slot.directory_fd, slot.name, 0);
    }
    raise_by_default_action(signal_number, nullptr);
    // Not reached for these signals; were it, ending is still what was asked.
    ::_exit(128 + signal_number);
}

void on_termination(int signal_number) {
    if (deferring.load() == 0) end_by(signal_number);
    // Held back: what does not stop the caller's own work now, the rest when it ends.
    const int saved_errno = errno;
    restore_terminals();
    signal_children(signal_number);
    recorded.store(signal_number);
    errno = saved_errno;
}

// Puts each registered terminal's saved (`quiet` false) or quiet settings on it, unless a
// termination signal has restored them for good. Only from the terminal's foreground group:
// in the background the terminal is not the client's to change (a stop for a background read
// or write leaves it to the job that holds it; `fg` continues the client again).
void set_terminals_from_foreground(bool quiet) noexcept {
    if (terminals_restored.load() != 0) return;
    for (auto& slot : terminals) {
        if (slot.state.load() != kReady) continue;
        if (::tcgetpgrp(slot.fd) != ::getpgrp()) continue;
        (void)::tcsetattr(slot.fd, TCSANOW, quiet ? &slot.quiet : &slot.saved);
    }
}

// A child in a group of its own is out of the terminal's reach: Ctrl-Z stops the client alone.
// The groups are stopped here first, then the client stops by the signal's default action; once
// continued, so are they.
//
// A terminal whose echo the client switched off gets its settings back while the client is
// stopped: not every shell restores them itself, and what the user types next must show. The
// quiet settings go back on when the client runs again, also when no stop happened.
void on_stop(int signal_number) {
    const int saved_errno = errno;
    set_terminals_from_foreground(false);
    children_stopped.store(1);
    signal_child_groups(SIGSTOP);
    struct sigaction own {};
    // Returns once the client is continued, or at once where the system discards the stop (a
    // process group that no shell controls).
    raise_by_default_action(signal_number, &own);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    (void)::sigprocmask(SIG_BLOCK, &only, nullptr);
    (void)::sigaction(signal_number, &own, nullptr);
    continue_child_groups();
    set_terminals_from_foreground(true);
    errno = saved_errno;
}

void on_continue(int) {
    const int saved_errno = errno;
    continue_child_groups();
    // The shell may have given the terminal its own settings meanwhile.
    set_terminals_from_foreground(true);
    errno = saved_errno;
}

}  // namespace

void record_start_signal_dispositions() noexcept {
    if (start_dispositions_recorded) return;
    start_dispositions_recorded = true;
    sigemptyset(&ignored_at_start);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            sigaddset(&ignored_at_start, signal_number);
    }
}

const sigset_t& signals_ignored_at_start() noexcept {
    if (!start_dispositions_recorded) {
        static const sigset_t none = [] {
            sigset_t set;
            sigemptyset(&set);
            return set;
        }();
        return none;
    }
    return ignored_at_start;
}

void install_termination_cleanup() {
    struct sigaction action {};
    action.sa_handler = on_termination;
    // One cleanup at a time: the others wait until the first has ended the process.
    action.sa_mask = held_set();
    action.sa_flags = SA_RESTART;
    // One stop at a time, and no clean-up inside one: it comes once the client is continued.
    struct sigaction stop {};
    stop.sa_handler = on_stop;
    stop.sa_mask = held_set();
    for (int signal_number : kStopSignals) sigaddset(&stop.sa_mask, signal_number);
    stop.sa_flags = SA_RESTART;
    const auto install_unless_ignored = [](int signal_number, const struct sigaction& wanted) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) != 0) return;
        if (current.sa_handler == SIG_IGN) return;
        (void)::sigaction(signal_number, &wanted, nullptr);
    };
    for (int signal_number : kTerminationSignals) install_unless_ignored(signal_number, action);
    for (int signal_number : kStopSignals) install_unless_ignored(signal_number, stop);
    struct sigaction continued {};
    continued.sa_handler = on_continue;
    continued.sa_mask = termination_set();
    continued.sa_flags = SA_RESTART;
    (void)::sigaction(SIGCONT, &continued, nullptr);
}

TerminationSignalsHeld::TerminationSignalsHeld() noexcept {
    const sigset_t held = held_set();
    ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

TerminationSignalsHeld::~TerminationSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void register_child(pid_t pid, bool group, bool forward) noexcept {
    if (pid <= 0) return;
    const int index = claim(children);
    if (index < 0) return;
    ChildSlot& slot = children[index];
    slot.pid = pid;
    slot.group = group;
    slot.forward = forward;
    slot.state.store(kReady);
}

void unregister_child(pid_t pid) noexcept {
    if (pid <= 0) return;
    for (auto& slot : children) {
        if (slot.state.load() == kReady && slot.pid == pid) {
            slot.state.store(kFree);
            return;
        }
    }
}

bool child_group_registered(pid_t pid) noexcept {
    if (pid <= 0) return false;
    for (const auto& slot : children) {
        if (slot.state.load() == kReady && slot.pid == pid) return slot.group;
    }
    return false;
}

int register_temporary_file(int directory_fd, const char* name) noexcept {
    const std::size_t length = std::strlen(name);
    if (length > NAME_MAX) return -1;
    const int index = claim(temporary_files);
    if (index < 0) return -1;
    TemporaryFileSlot& slot = temporary_files[index];
    slot.directory_fd = directory_fd;
    std::memcpy(slot.name, name, length + 1);
    slot.state.store(kReady);
    return index;
}

void unregister_temporary_file(int slot) noexcept {
    if (slot >= 0 && slot < static_cast<int>(std::size(temporary_files))) temporary_files[slot].state.store(kFree);
}

int register_terminal(int fd, const termios& saved, const termios& quiet) noexcept {
    const int index = claim(terminals);
    if (index < 0) return -1;
    TerminalSlot& slot = terminals[index];
    slot.fd = fd;
    slot.saved = saved;
    slot.quiet = quiet;
    slot.state.store(kReady);
    return index;
}

void unregister_terminal(int slot) noexcept {
    if (slot >= 0 && slot < static_cast<int>(std::size(terminals))) terminals[slot].state.store(kFree);
}

TerminationDeferred::TerminationDeferred() noexcept { deferring.fetch_add(1); }

TerminationDeferred::~TerminationDeferred() {
    // An inner window leaves the recorded signal to the outer one.
    if (deferring.fetch_sub(1) != 1) return;
    if (const int signal_number = recorded.exchange(0)) end_by_termination_signal(signal_number);
}

int termination_pending() noexcept { return recorded.load(); }

int take_termination() noexcept { return recorded.exchange(0); }

int poll_unless_terminating(pollfd* fds, nfds_t count, int timeout_milliseconds) {
    const sigset_t held = termination_set();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &held, &previous);
    if (recorded.load() != 0) {
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw TerminationPending();
    }
    timespec timeout{timeout_milliseconds / 1000, static_cast<long>(timeout_milliseconds % 1000) * 1'000'000};
    // The signals come in only while ppoll waits.
    const int ready = ::ppoll(fds, count, timeout_milliseconds < 0 ? nullptr : &timeout, &previous);
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (ready < 0 && error == EINTR && recorded.load() != 0) throw TerminationPending();
    errno = error;
    return ready;
}

void end_by_termination_signal(int signal_number) noexcept {
    // The handler's own state: no other clean-up starts inside this one.
    const sigset_t held = held_set();
    ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
    deferring.store(0);
    end_by(signal_number);
}

}  // namespace brindlemoor::core
