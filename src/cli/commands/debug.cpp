#include "cli/commands/debug.hpp"

#include <variant>

#include "cli/command_support.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/wait.h>

#include "cli/tools.hpp"
#include "core/error.hpp"
#include "core/process.hpp"

namespace brindlemoor::cli::commands {

cli::CommandReport dap_plan(const cli::DapArgs& args) {
    const auto adapter = cli::dap_binary_path();
    cli::CommandReport report = core::Json::object();
    report["command"] = "dap";
    report["adapter"] = cli::path_display_text(adapter);
    report["args"] = args.args;
    report["external_website_required"] = false;
    return report;
}

std::string describe_wait_status(int raw) {
    if (WIFEXITED(raw)) return "exit status: " + std::to_string(WEXITSTATUS(raw));
    if (WIFSIGNALED(raw)) {
        const int signal = WTERMSIG(raw);
        std::string text = "signal: " + std::to_string(signal);
        if (const char* name = sigabbrev_np(signal)) text += std::string(" (SIG") + name + ")";
        if (WCOREDUMP(raw)) text += " (core dumped)";
        return text;
    }
    return "wait status: " + std::to_string(raw);
}

void exec_dap(const cli::DapArgs& args) {
    const auto adapter = cli::dap_binary_path();
    core::SpawnOptions options;
    options.argv.push_back(adapter.native());
    options.argv.insert(options.argv.end(), args.args.begin(), args.args.end());
    options.stdin_mode = core::StdinMode::Inherit;
    options.stdout_mode = core::OutputMode::Inherit;
    options.stderr_mode = core::OutputMode::Inherit;
    core::Child child;
    try {
        child = core::spawn_process(options);
    } catch (...) {
        core::rethrow_with_context("failed to launch brindlemoor-debug-dap");
    }
    // Waited for here rather than through process::wait, whose status does not say whether
    // the child dumped core.
    int raw = 0;
    while (::waitpid(child.pid, &raw, 0) < 0) {
        if (errno != EINTR) {
            const int error = errno;
            throw core::Error("failed to wait for brindlemoor-debug-dap",
                              std::make_exception_ptr(core::Error(std::strerror(error))));
        }
    }
    if (WIFEXITED(raw) && WEXITSTATUS(raw) == 0) return;
    throw core::Error("brindlemoor-debug-dap exited with " + describe_wait_status(raw));
}

cli::CommandReport debug_attach_report_with_dap_and_session(const cli::DebugAttachArgs&, std::string_view,
                                                            const std::optional<cli::StoredCliSession>&) {
    cli::not_built("debug attach");
}

void dispatch_dap(const cli::DapArgs& args) {
    if (args.plan) return cli::emit_report(dap_plan(args), args.json);
    exec_dap(args);
}

void dispatch_debug(const cli::DebugCommands& command, const std::optional<cli::StoredCliSession>& session) {
    std::visit(
        cli::overloaded{
            [&](const cli::DebugAttachArgs& a) {
                // The adapter is located after the session is read, before the handler runs.
                const std::string adapter = cli::path_display_text(cli::dap_binary_path());
                cli::emit_report(debug_attach_report_with_dap_and_session(a, adapter, session), a.scope.json);
            },
        },
        command);
}

}  // namespace brindlemoor::cli::commands
