#pragma once
// What the client undoes when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends it: the children it must
// not leave running are ended, the named temporary files it is writing are removed and a
// terminal whose echo it switched off gets its settings back. The handler then restores the
// signal's default action and raises it again, so the exit status still names the signal.
// A stop (SIGTSTP, SIGTTIN, SIGTTOU) stops the groups of the children that have one first, as
// the terminal's signal would have stopped them in the client's group; the continue continues
// them. Everything here is a fixed table of slots that the handler reads with async-signal-safe calls
// only; a registration that finds the table full does nothing.

#include <exception>

#include <poll.h>
#include <termios.h>
#include <signal.h>
#include <sys/types.h>

namespace brindlemoor::core {

// Notes which signals the client was started with ignored (nohup's SIGHUP, a background job's
// SIGINT and SIGQUIT, a parent's SIGPIPE), before the client changes any disposition itself; the
// process starter reads it. Only the first call counts.
void record_start_signal_dispositions() noexcept;
// The signals ignored when the client started; empty when nothing was recorded.
const sigset_t& signals_ignored_at_start() noexcept;

// Installs the handler for the four termination signals and the one for the three stop signals;
// a signal ignored at start (nohup) stays ignored. Also installs the SIGCONT handler that
// continues the children's groups and puts a registered terminal's quiet settings back after a
// stop. Calling it again changes nothing.
void install_termination_cleanup();

// Holds the termination signals (and the continue handler and Ctrl-Z's) back in this thread for
// the value's lifetime, so that making a thing and registering it are one step for the handlers.
class TerminationSignalsHeld {
public:
    TerminationSignalsHeld() noexcept;
    ~TerminationSignalsHeld();
    TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
    TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

private:
    sigset_t previous_;
};

// A child the handler ends and then waits for. With `group` it is the process group that `pid`
// leads (what the child started goes too), else the process alone. With `forward` it first gets
// the handler's own signal and a short grace to end by it (as it would have from the terminal),
// then SIGKILL; otherwise SIGKILL at once.
void register_child(pid_t pid, bool group, bool forward) noexcept;
void unregister_child(pid_t pid) noexcept;
// Whether `pid` is registered as the leader of a group of its own.
bool child_group_registered(pid_t pid) noexcept;

// The file `name` inside the open directory `directory_fd` (which must stay open while it is
// registered), removed by the handler. Returns the slot to unregister, or -1.
int register_temporary_file(int directory_fd, const char* name) noexcept;
void unregister_temporary_file(int slot) noexcept;

// The settings `saved` put back on the terminal `fd` by the handler (also when the client is
// in the background then: a stopped client killed by the shell) and, from the terminal's
// foreground group, for as long as a stop (Ctrl-Z) holds the client; `quiet` put on it again
// when the client runs on after the stop (the shell may give the terminal its own settings
// meanwhile) while it is in the terminal's foreground group. Returns the slot, or -1.
int register_terminal(int fd, const termios& saved, const termios& quiet) noexcept;
void unregister_terminal(int slot) noexcept;

// While a value lives, a termination signal does only the part of the clean-up that lets the
// caller's own work go on (the terminal gets its settings back, the children are sent their
// signal) and is then recorded instead of ending the client, so that the caller can undo what
// it must first. A signal recorded and not taken ends the client when the value goes away;
// values may nest, and then it is the outermost one whose end does that.
class TerminationDeferred {
public:
    TerminationDeferred() noexcept;
    ~TerminationDeferred();
    TerminationDeferred(const TerminationDeferred&) = delete;
    TerminationDeferred& operator=(const TerminationDeferred&) = delete;
};

// The signal recorded and not taken yet, or 0. Blocking steps check it and throw
// TerminationPending.
int termination_pending() noexcept;
// Takes the recorded signal (0 when there is none); a later one is recorded again.
int take_termination() noexcept;
// Ends the client by the signal as the handler does: the whole clean-up, then its default action.
[[noreturn]] void end_by_termination_signal(int signal_number) noexcept;

// Thrown by a step that a recorded termination signal cut short.
class TerminationPending : public std::exception {
public:
    const char* what() const noexcept override { return "interrupted by a termination signal"; }
};

// poll(2) that a recorded termination signal cuts short: throws TerminationPending when one was
// recorded before the wait or arrives during it (no signal can slip in between the check and
// the wait). Otherwise returns as poll does.
int poll_unless_terminating(pollfd* fds, nfds_t count, int timeout_milliseconds);

}  // namespace brindlemoor::core
