// The process entry and the only place the process ends: with the status the command returned,
// or, for a failure, after its error line, with the stable status of its category.
#include <exception>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/dispatch.hpp"
#include "core/files.hpp"
#include "core/process.hpp"

int main(int argc, char** argv) {
    // A reader that went away is an ordinary write failure, not a silent death.
    brindlemoor::core::ignore_broken_pipe();
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return brindlemoor::cli::run_cli(args);
    } catch (...) {
        const auto line = brindlemoor::cli::failure_line(std::current_exception());
        // Best effort: the status stands even when standard error is gone.
        brindlemoor::core::write_all(STDERR_FILENO, line.text);
        return line.status;
    }
}
