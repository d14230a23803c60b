/*
 * Reports or launches the debug adapter and routes the `debug` subcommands. `dap_plan` only
 * describes the launch: the located adapter's path, the forwarded arguments and a false
 * external_website_required. `exec_dap` starts the adapter on the client's own streams and waits
 * for it. `dispatch_dap` picks between the two with --plan, and `dispatch_debug` visits the parsed
 * debug command and prints the report of the alternative it holds.
 */
#include "cli/commands/debug.hpp"

#include <variant>

#include "cli/command_support.hpp"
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

void exec_dap(const cli::DapArgs& args) {
    const auto adapter = cli::dap_binary_path();
    core::SpawnOptions options;
    // The adapter's path is argv[0]; args.args follow unchanged and in order.
    options.argv.push_back(adapter.native());
    options.argv.insert(options.argv.end(), args.args.begin(), args.args.end());
    // All three streams are inherited, so the adapter reads and writes the terminal directly and
    // the client adds no output of its own.
    options.stdin_mode = core::StdinMode::Inherit;
    options.stdout_mode = core::OutputMode::Inherit;
    options.stderr_mode = core::OutputMode::Inherit;
    core::Child child;
    try {
        child = core::spawn_process(options);
    } catch (...) {
        // A spawn failure is rethrown with a launch message added as context.
        core::rethrow_with_context("failed to launch brindlemoor-debug-dap");
    }
    const core::ExitStatus status =
        core::with_context("failed to wait for brindlemoor-debug-dap", [&] { return core::wait_process(child.pid); });
    // Only a successful exit returns; any other status becomes an error carrying the status text.
    if (status.success()) return;
    throw core::Error("brindlemoor-debug-dap exited with " + status.text());
}

cli::CommandReport debug_attach_report_with_dap_and_session(const cli::DebugAttachArgs&, std::string_view,
                                                            const std::optional<cli::StoredCliSession>&) {
    cli::not_built("debug attach");
}

void dispatch_dap(const cli::DapArgs& args) {
    // With --plan nothing is started; the report is printed as JSON or readable text according to
    // args.json.
    if (args.plan) return cli::emit_report(dap_plan(args), args.json);
    exec_dap(args);
}

void dispatch_debug(const cli::DebugCommands& command, const std::optional<cli::StoredCliSession>& session) {
    std::visit(
        cli::overloaded{
            [&](const cli::DebugAttachArgs& a) {
                // The adapter is located after the session is read, before the handler runs.
                const std::string adapter = cli::path_display_text(cli::dap_binary_path());
                // The attach report is printed in the form the scope's json flag asks for.
                cli::emit_report(debug_attach_report_with_dap_and_session(a, adapter, session), a.scope.json);
            },
        },
        command);
}

}  // namespace brindlemoor::cli::commands
