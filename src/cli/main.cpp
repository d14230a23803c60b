// The process entry: one command per process; a failure ends it with its error line and
// the stable status of its category.
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/dispatch.hpp"
#include "core/process.hpp"

namespace {

// Best effort: the status stands even when standard error is gone.
void write_stderr(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that went away is an ordinary write failure, not a silent death.
    brindlemoor::core::ignore_broken_pipe();
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        brindlemoor::cli::run_cli(args);
        return 0;
    } catch (...) {
        const auto line = brindlemoor::cli::failure_line(std::current_exception());
        write_stderr(line.text);
        std::exit(line.status);
    }
}
