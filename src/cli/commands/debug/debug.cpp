/*
 * Implements `dap` and `debug attach` and supplies their rows of the command table. `dap_plan`
 * describes the adapter launch, `run_dap` performs it and waits, and `dispatch_dap` chooses
 * between them with --plan. For an attach, `debug_attach` locates the adapter first;
 * `debug_attach_report_with_dap_and_session` then completes the process scope from the stored
 * session and, when a coordinator is known, asks it for authorization. `command_rows` turns the
 * parsed values into DapArgs and DebugAttachArgs and wires them to these handlers, with
 * `debug_attach_readable` producing the text form of the attach report.
 */
#include "cli/commands/debug/debug.hpp"

#include "cli/commands/debug/readable.hpp"
#include "cli/coordinator/client.hpp"
#include "cli/state/context.hpp"
#include "cli/state/process_scope.hpp"
#include "cli/host/environment.hpp"
#include "cli/host/programs.hpp"
#include "core/error.hpp"
#include "core/process.hpp"

namespace brindlemoor::cli::commands::debug {

frontend::CommandReport dap_plan(const DapArgs& args) {
    const auto adapter = host::dap_binary_path();
    frontend::CommandReport report = core::Json::object();
    report["command"] = "dap";
    report["adapter"] = host::path_display_text(adapter);
    report["args"] = args.args;
    report["external_website_required"] = false;
    return report;
}

void run_dap(const DapArgs& args) {
    const auto adapter = host::dap_binary_path();
    core::SpawnOptions options;
    // The adapter's path is argv[0]; the arguments after `--` follow unchanged and in order.
    options.argv.push_back(adapter.native());
    options.argv.insert(options.argv.end(), args.args.begin(), args.args.end());
    options.stdin_mode = core::StdinMode::Inherit;
    options.stdout_mode = core::OutputMode::Inherit;
    options.stderr_mode = core::OutputMode::Inherit;
    // It keeps the terminal's foreground group, and still ends with the client.
    options.end_with_client = true;
    options.forward_termination_signal = true;
    core::Child child;
    try {
        // The spawn happens inside try so that a launch failure is rethrown with a message naming
        // the adapter.
        child = core::spawn_process(options);
    } catch (...) {
        core::rethrow_with_context("failed to launch brindlemoor-debug-dap");
    }
    const core::ExitStatus status =
        core::with_context("failed to wait for brindlemoor-debug-dap", [&] { return core::wait_process(child.pid); });
    // Only a successful exit returns; any other status becomes an error carrying the status text.
    if (status.success()) return;
    throw core::Error("brindlemoor-debug-dap exited with " + status.text());
}

frontend::CommandReport debug_attach_report_with_dap_and_session(
    DebugAttachArgs args, std::string dap, const std::optional<state::StoredCliSession>& session) {
    // `args` is taken by value, so hydrating edits this copy's scope from the session and leaves
    // the caller's arguments untouched.
    state::CliScopeArgs& scope = args.scope;
    state::hydrate_process_scope(scope, session);
    // Even after hydration there may be no coordinator; the report is then built offline, nothing
    // is sent, `user` is left out, and both the authorization and the quota fields read
    // "unknown_without_coordinator".
    if (!scope.coordinator) {
        return frontend::CommandReport{{"command", "debug attach"},
                                       {"process", args.process},
                                       {"coordinator", nullptr},
                                       {"tenant", scope.tenant},
                                       {"project", scope.project},
                                       {"dap", std::move(dap)},
                                       {"authorized", "unknown_without_coordinator"},
                                       {"debug_reads_quota_limited", "unknown_without_coordinator"},
                                       {"external_website_required", false}};
    }
    const std::string& coordinator = *scope.coordinator;
    // The scope sent along with the request comes from `trusted_scope`; the second value returned
    // is reported as coordinator_session_requests.
    const auto [reply, requests] =
        cli::coordinator::request_in_scope(coordinator, session, {{"type", "debug_attach"}, {"process", args.process}},
                                           cli::coordinator::trusted_scope(scope));

    // A reply without an authorization member counts as a denial with the reason "missing
    // authorization response", and an authorization without `allowed` reads as false.
    core::Json authorization =
        core::member_or(reply, "authorization", {{"allowed", false}, {"reason", "missing authorization response"}});
    core::Json authorized = core::member_or(authorization, "allowed", false);
    // Missing reply members default to null for audit_event and 0 for both byte counts;
    // debug_reads_quota_limited is true only on this online path.
    return frontend::CommandReport{{"command", "debug attach"},
                                   {"process", args.process},
                                   {"coordinator", coordinator},
                                   {"tenant", scope.tenant},
                                   {"project", scope.project},
                                   {"user", scope.user},
                                   {"dap", std::move(dap)},
                                   {"authorized", std::move(authorized)},
                                   {"authorization", std::move(authorization)},
                                   {"audit_event", core::member_or(reply, "audit_event", nullptr)},
                                   {"charged_debug_read_bytes", core::member_or(reply, "charged_debug_read_bytes", 0)},
                                   {"used_debug_read_bytes", core::member_or(reply, "used_debug_read_bytes", 0)},
                                   {"debug_reads_quota_limited", true},
                                   {"external_website_required", false},
                                   {"coordinator_session_requests", requests}};
}

int dispatch_dap(const DapArgs& args) {
    // With --plan the status is whatever emit_report returns, and nothing is started.
    if (args.plan) return frontend::emit_report(dap_plan(args), args.json);
    run_dap(args);
    // `run_dap` throws on every unsuccessful exit, so reaching this line means the adapter exited
    // with success.
    return 0;
}

namespace {

// Takes the session, so a damaged file fails `debug attach` before the adapter is looked up.
frontend::CommandReport debug_attach(const DebugAttachArgs& args,
                                     const std::optional<state::StoredCliSession>& session) {
    // The adapter is located after the session is read, before the handler runs.
    const std::string adapter = host::path_display_text(host::dap_binary_path());
    // The options are copied into the by-value parameter, which hydration may then change.
    return debug_attach_report_with_dap_and_session(args, adapter, session);
}

}  // namespace

// ---- the group's rows of the command table ----------------------------------------------

using namespace frontend::rows;

// `dap` accepts --plan, --json and a trailing list for the adapter; `debug attach` accepts the
// scope options plus --process, which defaults to "vp-current".
std::vector<frontend::CommandNode> command_rows() {
    return {
        frontend::CommandNode{
            .name = "dap",
            .args = {ArgumentDef{.field = "plan", .long_name = "plan"},
                     ArgumentDef{.field = "json", .long_name = "json"},
                     ArgumentDef{.field = "args", .kind = K::Trailing}},
            .action = frontend::leaf_action(
                dispatch_dap,
                [](const ParsedValues& v) {
                    return DapArgs{.plan = v.flag("plan"), .json = v.flag("json"), .args = v.list("args")};
                }),
        },
        frontend::CommandNode{
            .name = "debug",
            .subcommands = {frontend::CommandNode{
                .name = "attach",
                .args = frontend::scoped({ArgumentDef{
                    .field = "process", .long_name = "process", .kind = K::Text, .default_text = "vp-current"}}),
                .action = frontend::leaf_action(
                    debug_attach,
                    [](const ParsedValues& v) {
                        // The scope comes from the shared scope options; `process` is the
                        // --process text or its default.
                        return DebugAttachArgs{.scope = v.scope(), .process = v.text("process")};
                    },
                    debug_attach_readable),
            }},
        },
    };
}

}  // namespace brindlemoor::cli::commands::debug
