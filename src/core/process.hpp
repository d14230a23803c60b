#pragma once
// Starting child programs: posix_spawn, no shell, arguments passed exactly as given.
// Children get the default signal dispositions back, except for the signals the client was
// started with ignored (core/signals records them), which stay ignored as exec leaves them;
// they inherit no descriptor of ours but the three standard streams. A child that is killed
// rather than run to its end, or that starts programs of its own, gets a process group of its
// own instead, which dies with the client however the client ends.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <cerrno>

#include <sys/types.h>

#include "core/files.hpp"

namespace brindlemoor::core {

enum class StdinMode { Inherit, Null };
enum class OutputMode { Inherit, Null, Capture };

struct SpawnOptions {
    // argv[0] is the program; without a '/' it is looked up on the client's own PATH, for a
    // child in its own group too (a PATH in env_set is only what the child gets).
    std::vector<std::string> argv;
    std::map<std::string, std::string> env_set;  // added to (or replacing in) our environment
    std::vector<std::string> env_unset;
    std::optional<std::string> cwd;
    StdinMode stdin_mode = StdinMode::Null;
    OutputMode stdout_mode = OutputMode::Capture;
    OutputMode stderr_mode = OutputMode::Capture;
    // The child leads a process group of its own and is sent SIGKILL when the client dies; the
    // group is killed by kill_and_wait, by wait_process and by the termination handler
    // (core/signals), so that what a wrapper script started goes too; the handler also stops and
    // continues the group with the client. Not for a child that needs the terminal's foreground
    // group.
    bool own_process_group = false;
    // A child in the client's group that the termination handler ends all the same, by its pid
    // (what it starts is not reached): for one that needs the terminal's foreground group.
    bool end_with_client = false;
    // The handler first passes its signal on to the child (its group) and waits a moment for it
    // to end by it before SIGKILL: a child that the terminal's interrupt reached directly before
    // it had a group of its own still sees it.
    bool forward_termination_signal = false;
};

// How a waited-for child ended.
struct ExitStatus {
    bool exited = false;  // ended by exit(); `code` holds its status
    int code = 0;
    bool signaled = false;  // killed by a signal; `signal` holds it
    int signal = 0;
    bool core_dumped = false;
    bool success() const { return exited && code == 0; }
    // "exit status: N", or "signal: N (SIGNAME)" with " (core dumped)" when it dumped core.
    std::string text() const;
};

struct RunResult {
    ExitStatus status;
    std::string stdout_text;  // captured output (empty unless Capture)
    std::string stderr_text;
};

// Why a program could not be started. `not_found` is set when the program does not exist
// (ENOENT), so that callers can stop retrying at once. what() is the system's error text.
class SpawnError : public SystemError {
public:
    explicit SpawnError(int error_number) : SystemError(error_number) {}
    SpawnError(std::string message, int error_number) : SystemError(std::move(message), error_number) {}
    bool not_found() const { return error_number() == ENOENT; }
};

// Starts the child, drains captured output of both streams without deadlock, waits for it.
// Throws SpawnError when the program cannot be started.
RunResult run_process(const SpawnOptions& options);

// A started child that runs on while the caller goes on; the caller waits for it or kills it.
// Nothing drains a captured stream here: its pipe's read end is the caller's to read and close.
struct Child {
    pid_t pid = -1;
    int stdout_fd = -1;  // read end when stdout_mode is Capture, else -1
    int stderr_fd = -1;  // the same for stderr_mode
};
Child spawn_process(const SpawnOptions& options);
// Throws SystemError when the child cannot be waited for. What is left of the group of a child
// started with its own group is killed once the child has ended.
ExitStatus wait_process(pid_t pid);
// Best effort: for cleaning up, it never fails. The whole group of a child started with its own
// group is killed.
void kill_and_wait(pid_t pid);

// The path of the running executable (/proc/self/exe), empty when it cannot be read.
std::string current_executable();

// Ignores SIGPIPE for this process (children get the default back unless the client was
// started with it ignored).
void ignore_broken_pipe();
// Puts the default action of SIGCHLD back for this process (its children get it too). A
// parent that ignores it passes that on across exec, and then the system reaps every child
// before the client can wait for it ("No child processes").
void restore_default_child_signal();
// Ignores SIGXFSZ for this process (children get the default back unless the client was
// started with it ignored): a write past the file size limit then fails with EFBIG as any
// failed write does, and the temporary file goes, instead of the client dying midway.
void ignore_file_size_signal();

}  // namespace brindlemoor::core
