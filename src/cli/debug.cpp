/*
 * Builds the plan report for the debug adapter and runs the adapter itself. exec_dap spawns the
 * adapter found by dap_binary_path, appends the given arguments and lets it inherit all three
 * standard streams. It waits for the adapter with waitpid and turns any end other than exit status
 * 0 into an Error whose text comes from describe_wait_status.
 */
#include "cli/debug.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/wait.h>

#include "cli/tools.hpp"
#include "core/error.hpp"
#include "core/process.hpp"

namespace brindlemoor {

CommandReport dap_plan(const DapArgs& args) {
    const auto adapter = dap_binary_path();
    CommandReport report = Json::object();
    report["command"] = "dap";
    report["adapter"] = path_display_text(adapter);
    report["args"] = args.args;
    report["external_website_required"] = false;
    return report;
}

std::string describe_wait_status(int raw) {
    if (WIFEXITED(raw)) return "exit status: " + std::to_string(WEXITSTATUS(raw));
    if (WIFSIGNALED(raw)) {
        const int signal = WTERMSIG(raw);
        std::string text = "signal: " + std::to_string(signal);
        // sigabbrev_np gives null for a number it has no name for, and then only the number is
        // shown; signal 9 gives "signal: 9 (SIGKILL)".
        if (const char* name = sigabbrev_np(signal)) text += std::string(" (SIG") + name + ")";
        if (WCOREDUMP(raw)) text += " (core dumped)";
        return text;
    }
    // Reached only for a status that is neither a normal exit nor a signal, shown as the raw
    // number.
    return "wait status: " + std::to_string(raw);
}

void exec_dap(const DapArgs& args) {
    const auto adapter = dap_binary_path();
    process::SpawnOptions options;
    options.argv.push_back(adapter.native());
    options.argv.insert(options.argv.end(), args.args.begin(), args.args.end());
    options.stdin_mode = process::StdinMode::Inherit;
    options.stdout_mode = process::OutputMode::Inherit;
    options.stderr_mode = process::OutputMode::Inherit;
    process::Child child;
    try {
        child = process::spawn(options);
    } catch (...) {
        rethrow_with_context("failed to launch brindlemoor-debug-dap");
    }
    // Waited for here rather than through process::wait, whose status does not say whether
    // the child dumped core.
    int raw = 0;
    // EINTR means a signal interrupted the wait before the child ended, so the wait is repeated.
    // Any other errno is copied before the message is built and becomes the cause through its
    // strerror text.
    while (::waitpid(child.pid, &raw, 0) < 0) {
        if (errno != EINTR) {
            const int error = errno;
            throw Error("failed to wait for brindlemoor-debug-dap", std::make_exception_ptr(Error(std::strerror(error))));
        }
    }
    // Exit 0 is the only success; an exit with 3 throws "brindlemoor-debug-dap exited with exit
    // status: 3".
    if (WIFEXITED(raw) && WEXITSTATUS(raw) == 0) return;
    throw Error("brindlemoor-debug-dap exited with " + describe_wait_status(raw));
}

}  // namespace brindlemoor
