// The process entry: one command per process; a failure ends it with its error line and
// the stable status of its category.
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/dispatch.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/signals.hpp"

int main(int argc, char** argv) {
    // A reader that went away is an ordinary write failure, not a silent death.
    brindlemoor::core::ignore_broken_pipe();
    // An interrupted command still leaves no child, temporary file or silent terminal behind.
    brindlemoor::core::install_termination_cleanup();
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        brindlemoor::cli::run_cli(args);
        return 0;
    } catch (...) {
        const auto line = brindlemoor::cli::failure_line(std::current_exception());
        // Best effort: the status stands even when standard error is gone.
        brindlemoor::core::write_all(STDERR_FILENO, line.text);
        std::exit(line.status);
    }
}
