#include "core/signals.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brindlemoor::core {

namespace {

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A slot is free, being filled (the handler skips it) or ready.
enum SlotState : int { kFree = 0, kFilling = 1, kReady = 2 };

// Lock-free atomics are what a signal handler may read.
static_assert(std::atomic<int>::is_always_lock_free);

std::atomic<pid_t> groups[32];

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
};
TerminalSlot terminals[4];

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

void on_termination(int signal_number) {
    // The terminal first: it is what a person sees at once.
    for (auto& slot : terminals) {
        if (slot.state.load() == kReady) (void)::tcsetattr(slot.fd, TCSANOW, &slot.saved);
    }
    for (auto& group : groups) {
        const pid_t pgid = group.load();
        if (pgid > 0) (void)::kill(-pgid, SIGKILL);
    }
    for (auto& group : groups) {
        const pid_t pgid = group.load();
        if (pgid <= 0) continue;
        int status = 0;
        while (::waitpid(pgid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    for (auto& slot : temporary_files) {
        if (slot.state.load() == kReady) (void)::unlinkat(slot.directory_fd, slot.name, 0);
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    (void)::sigaction(signal_number, &default_action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal_number);
    (void)::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    (void)::raise(signal_number);
    // Not reached for these signals; were it, ending is still what was asked.
    ::_exit(128 + signal_number);
}

}  // namespace

void install_termination_cleanup() {
    struct sigaction action {};
    action.sa_handler = on_termination;
    // One cleanup at a time: the other two wait until the first has ended the process.
    action.sa_mask = termination_set();
    action.sa_flags = SA_RESTART;
    for (int signal_number : kTerminationSignals) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) != 0) continue;
        if (current.sa_handler == SIG_IGN) continue;
        (void)::sigaction(signal_number, &action, nullptr);
    }
}

TerminationSignalsHeld::TerminationSignalsHeld() noexcept {
    const sigset_t held = termination_set();
    ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

TerminationSignalsHeld::~TerminationSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void register_process_group(pid_t pgid) noexcept {
    if (pgid <= 0) return;
    for (auto& group : groups) {
        pid_t expected = 0;
        if (group.compare_exchange_strong(expected, pgid)) return;
    }
}

void unregister_process_group(pid_t pgid) noexcept {
    if (pgid <= 0) return;
    for (auto& group : groups) {
        pid_t expected = pgid;
        if (group.compare_exchange_strong(expected, 0)) return;
    }
}

bool process_group_registered(pid_t pgid) noexcept {
    if (pgid <= 0) return false;
    for (auto& group : groups) {
        if (group.load() == pgid) return true;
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

int register_terminal(int fd, const termios& saved) noexcept {
    const int index = claim(terminals);
    if (index < 0) return -1;
    TerminalSlot& slot = terminals[index];
    slot.fd = fd;
    slot.saved = saved;
    slot.state.store(kReady);
    return index;
}

void unregister_terminal(int slot) noexcept {
    if (slot >= 0 && slot < static_cast<int>(std::size(terminals))) terminals[slot].state.store(kFree);
}

}  // namespace brindlemoor::core
