/*
 * Implements the admin command group: reading the admin token, adding an admin proof to requests,
 * the status, bootstrap and suspend-tenant reports, and the group's command-table rows. A
 * coordinator request flows from admin_token_for_request, through a payload naming tenant and
 * user, to attach_admin_proof, which adds proof, nonce and timestamp, and then to
 * send_admin_request, which returns the reply with the session's request count. Without a
 * coordinator, status and suspend-tenant answer locally and read no token. Bootstrap runs project
 * init first and wraps its report in a plan.
 */
#include "cli/commands/admin/admin.hpp"

#include "cli/commands/admin/readable.hpp"

#include "cli/coordinator/client.hpp"
#include "cli/state/context.hpp"
#include "cli/commands/node/node.hpp"
#include "cli/commands/node/readable.hpp"
#include "cli/commands/process/process.hpp"
#include "cli/commands/process/readable.hpp"
#include "cli/commands/project/project.hpp"
#include "cli/frontend/confirm.hpp"
#include "cli/host/clock.hpp"
#include "cli/host/environment.hpp"
#include "core/auth.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace brindlemoor::cli::commands::admin {

namespace {

// Sends an admin payload as it stands (no wrapper, no trusted form: the proof is its credential).
cli::coordinator::Exchange send_admin_request(const std::string& coordinator, core::Json payload) {
    // The session is local to this call, so each admin request connects to the coordinator anew.
    cli::coordinator::JsonLineSession session = cli::coordinator::JsonLineSession::connect(coordinator);
    core::Json reply = session.request(std::move(payload));
    // The reply travels with the number of requests the session completed, which the reports show
    // as coordinator_session_requests.
    return cli::coordinator::Exchange{std::move(reply), session.completed_requests()};
}

}  // namespace

std::string admin_token_for_request(const std::optional<std::string>& option) {
    // An explicitly given --admin-token wins even when it is blank, so a blank option fails here
    // although the environment variable may hold a usable token.
    std::optional<std::string> candidate =
        option ? option : host::unicode_environment_variable(host::kAdminTokenVariable);
    // Trimmed only for this test: the proof covers the token exactly as given.
    if (!candidate || core::blank(*candidate)) {
        throw core::Error(std::string("admin command requires --admin-token or ") + host::kAdminTokenVariable +
                          " for coordinator requests");
    }
    return *candidate;
}

void attach_admin_proof(core::Json& payload, std::string_view admin_token, std::string_view nonce_prefix,
                        const AdminProofParties& parties) {
    // The nonce and the timestamp are each computed once and used both in the proof and in the
    // payload, so the payload carries exactly the values the proof covers.
    std::string nonce = host::command_nonce(nonce_prefix);
    const std::uint64_t issued_at = host::unix_timestamp_seconds();
    payload["admin_proof"] = core::admin_request_proof(admin_token, parties.operation, parties.actor_tenant,
                                                       parties.actor_user, parties.target_tenant, nonce, issued_at)
                                 .text();
    // The nonce is moved into the payload only after the proof has been made from it; swapping
    // these steps would feed the proof a moved-from string.
    payload["admin_nonce"] = std::move(nonce);
    payload["issued_at_epoch_seconds"] = issued_at;
}

frontend::CommandReport admin_status_report(const AdminStatusArgs& args) {
    const state::CliScopeArgs& scope = args.scope;
    // Without --coordinator, status is a fixed local report: no token is read and nothing is sent.
    if (!scope.coordinator) {
        return frontend::CommandReport{{"command", "admin status"},
                                       {"mode", "self_hosted_local"},
                                       {"safe_default", "read_only"},
                                       {"external_website_required", false}};
    }
    const std::string token = admin_token_for_request(args.admin_token);
    core::Json payload{{"type", "admin_status"}, {"tenant", scope.tenant}, {"actor_user", scope.user}};
    // For status the actor tenant is also the target tenant, so the proof covers the caller's own
    // tenant.
    attach_admin_proof(payload, token, "admin-status", {"admin_status", scope.tenant, scope.user, scope.tenant});
    auto exchange = send_admin_request(*scope.coordinator, std::move(payload));

    // This pointer into the reply is dereferenced when the suspended field is set, before the
    // reply is moved into the report; a reply without a suspended member is reported as false.
    const core::Json* suspended = core::member(exchange.reply, "suspended");
    frontend::CommandReport report = core::Json::object();
    report["command"] = "admin status";
    report["coordinator"] = *scope.coordinator;
    report["tenant"] = scope.tenant;
    report["user"] = scope.user;
    report["suspended"] = suspended != nullptr ? *suspended : core::Json(false);
    report["safe_default"] = "read_only";
    report["external_website_required"] = false;
    report["response"] = std::move(exchange.reply);
    report["coordinator_session_requests"] = exchange.requests;
    return report;
}

namespace {

// Adds the step name and external_website_required to the step's own members, overwriting any
// member of those names already in members.
core::Json bootstrap_step(std::string_view name, core::Json members) {
    members["step"] = std::string(name);
    members["external_website_required"] = false;
    return members;
}

// The seven steps, their command lines filled in by plain concatenation. Every line is one
// this client (or the coordinator program, for step 1) accepts as written.
core::Json bootstrap_sequence(const std::string& coordinator, const state::CliScopeArgs& scope) {
    const std::string scoped =
        " --coordinator " + coordinator + " --tenant " + scope.tenant + " --project-id " + scope.project;
    // Only create_or_link_project carries completed true, because bootstrap has already run
    // project init before the plan is built.
    return core::Json::array({
        bootstrap_step("start_self_hosted_coordinator", {{"command", "brindlemoor-coordinator --listen 127.0.0.1:0"}}),
        bootstrap_step("create_or_link_project", {{"command", "brindlemoor project init --yes"}, {"completed", true}}),
        bootstrap_step("create_node_enrollment_grant", {{"command", "brindlemoor node enroll" + scoped}}),
        bootstrap_step("attach_worker_node", {{"command", "brindlemoor node attach" + scoped}}),
        bootstrap_step("run_process", {{"command", "brindlemoor run --coordinator " + coordinator}}),
        bootstrap_step(
            "inspect_status_logs_artifacts",
            {{"commands", core::Json::array({"brindlemoor process status", "brindlemoor task list", "brindlemoor logs",
                                             "brindlemoor artifact list", "brindlemoor quota status"})}}),
        bootstrap_step("revoke_access", {{"command", "brindlemoor admin revoke-node --node <node-id> --yes"}}),
    });
}

core::Json admin_surfaces() {
    return core::Json{{"coordinator", "brindlemoor-coordinator"},
                      {"project", "brindlemoor project init/status/list/select"},
                      {"node", "brindlemoor node enroll/list/status/revoke"},
                      {"process", "brindlemoor run/process status/process restart/process cancel"},
                      {"logs", "brindlemoor logs"},
                      {"artifacts", "brindlemoor artifact list/download/export"},
                      {"quota", "brindlemoor quota status"},
                      {"policy", "brindlemoor admin status/suspend-tenant"}};
}

}  // namespace

// Uses only the typed options and the init report; it contacts no coordinator.
frontend::CommandReport admin_bootstrap_plan(const AdminBootstrapArgs& args, frontend::CommandReport project_init) {
    // The plan shows the options as typed, whatever scope project init settled on for itself.
    const state::CliScopeArgs& scope = args.scope;
    // Without --coordinator the step command lines show the placeholder <local-coordinator>
    // instead.
    const std::string coordinator = scope.coordinator.value_or("<local-coordinator>");
    // Read before project_init is moved into the report; when init's report has no
    // project_config_written member, false is shown.
    const core::Json* written = core::member(project_init, "project_config_written");

    frontend::CommandReport report = core::Json::object();
    report["command"] = "admin bootstrap";
    report["mode"] = scope.coordinator ? "public_coordinator_api" : "self_hosted_local";
    report["tenant"] = scope.tenant;
    report["project"] = scope.project;
    report["user"] = scope.user;
    report["coordinator"] = core::text_or_null(scope.coordinator);
    report["external_website_required"] = false;
    report["self_hosted_cli_only"] = true;
    report["project_config_written"] = written != nullptr ? *written : core::Json(false);
    report["project_init"] = std::move(project_init);
    report["admin_surfaces"] = admin_surfaces();
    report["bootstrap_sequence"] = bootstrap_sequence(coordinator, scope);
    return report;
}

frontend::CommandReport admin_bootstrap_report(const AdminBootstrapArgs& args, const state::CommandContext& context) {
    // Bootstrap's scope, name and --yes are passed to project init, with the scope's project id as
    // the new project.
    project::ProjectInitArgs init;
    init.scope = args.scope;
    init.new_project = args.scope.project;
    init.name = args.name;
    init.yes = args.yes;
    // Its errors end the bootstrap unchanged: no plan is shown for a directory left unlinked.
    return admin_bootstrap_plan(args, project::project_init_report(init, context));
}

frontend::CommandReport admin_suspend_tenant_report(const AdminSuspendTenantArgs& args) {
    const state::CliScopeArgs& scope = args.scope;
    // With no --target-tenant, the caller suspends its own tenant.
    const std::string target_tenant = args.target_tenant.value_or(scope.tenant);
    // The confirmation check comes first, so without --yes the confirmation report is returned
    // even with no coordinator and no token.
    if (!args.yes) {
        core::Json target{{"coordinator", core::text_or_null(scope.coordinator)},
                          {"actor_tenant", scope.tenant},
                          {"actor_user", scope.user},
                          {"target_tenant", target_tenant}};
        return frontend::confirmation_required_report("admin suspend-tenant", "suspend_tenant", std::move(target),
                                                      "brindlemoor admin suspend-tenant --yes");
    }
    // Confirmed but with no coordinator, the report only states requires_coordinator; no token is
    // read.
    if (!scope.coordinator) {
        return frontend::CommandReport{{"command", "admin suspend-tenant"},
                                       {"status", "requires_coordinator"},
                                       {"requires_confirmation", false},
                                       {"tenant", target_tenant},
                                       {"external_website_required", false}};
    }
    const std::string token = admin_token_for_request(args.admin_token);
    core::Json payload{{"type", "suspend_tenant"},
                       {"tenant", scope.tenant},
                       {"actor_user", scope.user},
                       {"target_tenant", target_tenant}};
    // Unlike status, the proof's target here is the tenant being suspended, which may differ from
    // the actor's tenant.
    attach_admin_proof(payload, token, "admin-suspend-tenant",
                       {"suspend_tenant", scope.tenant, scope.user, target_tenant});
    auto exchange = send_admin_request(*scope.coordinator, std::move(payload));

    const std::string* type = core::text_member(exchange.reply, "type");
    frontend::CommandReport report = core::Json::object();
    report["command"] = "admin suspend-tenant";
    report["coordinator"] = *scope.coordinator;
    report["requires_confirmation"] = false;
    report["tenant"] = target_tenant;
    report["actor_tenant"] = scope.tenant;
    report["actor_user"] = scope.user;
    // suspended is true only for a reply whose type is exactly tenant_suspended; any other reply
    // is still shown whole under response, and the type pointer is read here before the reply is
    // moved.
    report["suspended"] = type != nullptr && *type == "tenant_suspended";
    report["external_website_required"] = false;
    report["response"] = std::move(exchange.reply);
    report["coordinator_session_requests"] = exchange.requests;
    return report;
}

// ---- the group's rows of the command table ----------------------------------------------

using namespace frontend::rows;

namespace {

// Whatever the directory holds, the stop runs without a stored session.
frontend::CommandReport stop_process(const process::ProcessCancelArgs& args) {
    return process::process_cancel_report_with_session(args, std::nullopt);
}

}  // namespace

std::vector<frontend::CommandNode> command_rows() {
    // One definition of admin_token serves status and suspend-tenant, and yes serves bootstrap and
    // suspend-tenant.
    const ArgumentDef admin_token{.field = "admin_token", .long_name = "admin-token", .kind = K::OptionalText};
    const ArgumentDef yes{.field = "yes", .long_name = "yes"};
    return {frontend::CommandNode{
        .name = "admin",
        .subcommands =
            {
                frontend::CommandNode{
                    .name = "status",
                    .args = frontend::scoped({admin_token}),
                    .action = frontend::leaf_action(
                        admin_status_report,
                        [](const ParsedValues& v) {
                            return AdminStatusArgs{.scope = v.scope(), .admin_token = v.optional_text("admin_token")};
                        },
                        admin_status_readable),
                },
                frontend::CommandNode{
                    .name = "bootstrap",
                    .args = frontend::scoped({ArgumentDef{.field = "name",
                                                          .long_name = "name",
                                                          .kind = K::Text,
                                                          .default_text = "Brindlemoor Project"},
                                              yes}),
                    .action = frontend::leaf_action(
                        admin_bootstrap_report,
                        [](const ParsedValues& v) {
                            // name takes the default text Brindlemoor Project when --name is
                            // absent and is passed on to project init as the project name.
                            return AdminBootstrapArgs{.scope = v.scope(), .name = v.text("name"), .yes = v.flag("yes")};
                        },
                        admin_bootstrap_readable),
                },
                frontend::CommandNode{
                    .name = "revoke-node",
                    .args = node::revoke_options(),
                    .action =
                        frontend::leaf_action(node::node_revoke_report, node::revoke_args, node::node_revoke_readable),
                },
                frontend::CommandNode{
                    .name = "stop-process",
                    .args = process::cancel_options(),
                    .action =
                        frontend::leaf_action(stop_process, process::cancel_args, process::process_cancel_readable),
                },
                frontend::CommandNode{
                    .name = "suspend-tenant",
                    .args = frontend::scoped(
                        {ArgumentDef{.field = "target_tenant", .long_name = "target-tenant", .kind = K::OptionalText},
                         admin_token, yes}),
                    .action = frontend::leaf_action(
                        admin_suspend_tenant_report,
                        [](const ParsedValues& v) {
                            // Target tenant and token stay optional here; the report function
                            // supplies the tenant default and the environment fallback for the
                            // token.
                            return AdminSuspendTenantArgs{.scope = v.scope(),
                                                          .target_tenant = v.optional_text("target_tenant"),
                                                          .admin_token = v.optional_text("admin_token"),
                                                          .yes = v.flag("yes")};
                        },
                        admin_suspend_tenant_readable),
                },
            },
    }};
}

}  // namespace brindlemoor::cli::commands::admin
