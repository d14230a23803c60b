#pragma once
// What the client undoes when SIGINT, SIGTERM or SIGHUP ends it: the process groups of the
// children it must not leave running are killed, the named temporary files it is writing are
// removed and a terminal whose echo it switched off gets its settings back. The handler then
// restores the signal's default action and raises it again, so the exit status still names the
// signal. Everything here is a fixed table of slots that the handler reads with async-signal-safe
// calls only; a registration that finds the table full does nothing.

#include <termios.h>
#include <signal.h>
#include <sys/types.h>

namespace brindlemoor::core {

// Installs the handler for SIGINT, SIGTERM and SIGHUP; a signal ignored at start (nohup) stays
// ignored. Calling it again changes nothing.
void install_termination_cleanup();

// Holds SIGINT, SIGTERM and SIGHUP back in this thread for the value's lifetime, so that making
// a thing and registering it are one step for the handler.
class TerminationSignalsHeld {
public:
    TerminationSignalsHeld() noexcept;
    ~TerminationSignalsHeld();
    TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
    TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

private:
    sigset_t previous_;
};

// A process group killed (SIGKILL) by the handler, its leader `pgid` waited for.
void register_process_group(pid_t pgid) noexcept;
void unregister_process_group(pid_t pgid) noexcept;
bool process_group_registered(pid_t pgid) noexcept;

// The file `name` inside the open directory `directory_fd` (which must stay open while it is
// registered), removed by the handler. Returns the slot to unregister, or -1.
int register_temporary_file(int directory_fd, const char* name) noexcept;
void unregister_temporary_file(int slot) noexcept;

// The settings `saved` put back on the terminal `fd` by the handler. Returns the slot, or -1.
int register_terminal(int fd, const termios& saved) noexcept;
void unregister_terminal(int slot) noexcept;

}  // namespace brindlemoor::core
