// The process entry, where the process ends with a status: the one the command returned or, for
// a failure, after its error line, the stable status of its category. The only other end is a
// termination signal's: its handler, or a run's rollback the signal waited for, ends the client
// by that signal on purpose (core/signals), so that the exit status still names it.
#include <cerrno>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "cli/dispatch.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/signals.hpp"

namespace {

// A standard stream started closed would be the first descriptor the client opens next (a
// coordinator connection, say), and its messages would land there: hold each such slot with
// the null device before anything else is opened. It is opened for the other direction only,
// so that using the stream still fails as on a closed descriptor: a report to a closed
// standard output stays a failure, never a silent success.
void occupy_closed_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (opened < 0 || opened == fd) continue;
        ::dup2(opened, fd);
        ::close(opened);
    }
}

// Memory held back for the error line: a command that failed because memory ran out (a
// library that could not be mapped under an address-space limit, say) still has room to say so.
constexpr std::size_t kErrorLineReserveBytes = 64 * 1024;

// The line when even that was not enough: still one error line and a failure status, never an
// abort.
constexpr std::string_view kOutOfMemoryLine = "Error (unknown, exit 1): out of memory\n";

}  // namespace

int main(int argc, char** argv) {
    // What the parent left ignored stays ignored in the programs the client starts: noted before
    // the client changes any disposition itself.
    brindlemoor::core::record_start_signal_dispositions();
    occupy_closed_standard_streams();
    // A reader that went away is an ordinary write failure, not a silent death.
    brindlemoor::core::ignore_broken_pipe();
    // A write past the file size limit too, and a temporary file being written goes with it.
    brindlemoor::core::ignore_file_size_signal();
    // An inherited SIGCHLD ignored would let the system reap the children the client waits for.
    brindlemoor::core::restore_default_child_signal();
    // An interrupted command still leaves no child, temporary file or silent terminal behind.
    brindlemoor::core::install_termination_cleanup();
    std::unique_ptr<char[]> reserve(new (std::nothrow) char[kErrorLineReserveBytes]);
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        return brindlemoor::cli::run_cli(args);
    } catch (...) {
        reserve.reset();
        try {
            const auto line = brindlemoor::cli::failure_line(std::current_exception());
            // Best effort: the status stands even when standard error is gone.
            brindlemoor::core::write_all(STDERR_FILENO, line.text);
            return line.status;
        } catch (const std::bad_alloc&) {
            brindlemoor::core::write_all(STDERR_FILENO, kOutOfMemoryLine);
            return 1;
        }
    }
}
