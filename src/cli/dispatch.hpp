#pragma once
// The spine of the client: parse the command line, run the chosen leaf's handler through its
// row of the command table, and the error line of a failed command.

#include <exception>
#include <string>
#include <vector>

namespace brindlemoor::cli {

// Runs the command named by the arguments (those after the program path) and returns the
// process's exit status: that of help, version and usage errors, or the one the printed report
// decided (0 when none). Throws the command's failure. It ends the process only by a termination
// signal (core/signals); `main` ends it with the status.
int run_cli(const std::vector<std::string>& args);

// "Error (<category>, exit <status>): <chain>\n" for a failed command, then the lines the
// failure adds (each ended by a line feed, none beginning "Error ("), and that status: the
// category is the failure's own when it carries one, else that of its outermost message.
struct FailureLine {
    std::string text;
    int status = 1;
};
FailureLine failure_line(const std::exception_ptr& failure);

}  // namespace brindlemoor::cli
