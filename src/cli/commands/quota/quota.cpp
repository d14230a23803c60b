#include "cli/commands/quota/quota.hpp"

#include "cli/coordinator/client.hpp"
#include "cli/state/context.hpp"
#include "cli/state/process_scope.hpp"
#include "cli/coordinator/quota_fragments.hpp"

namespace brindlemoor::cli::commands::quota {

namespace {

// A member of the quota reply as it came, null without a reply or without the member.
core::Json reply_member(const std::optional<core::Json>& reply, std::string_view key) {
    return reply ? core::member_or(*reply, key, nullptr) : core::Json(nullptr);
}

}  // namespace

frontend::CommandReport quota_status_report(const state::CliScopeArgs& options, const state::CommandContext& context) {
    const auto link = context.project_link();
    const auto session = context.stored_session();

    // Options, then the link; past the link the process scope rule applies: an authenticated
    // session's coordinator, and a session of the chosen coordinator fixes the scope whatever
    // the options said.
    state::CliScopeArgs scope = state::effective_project_scope(options, link);
    state::hydrate_process_scope(scope, session);

    core::Json attached_nodes =
        coordinator::list_attached_nodes_if_available_with_session(scope.coordinator, scope, session);
    coordinator::ReportTaskEvents events =
        coordinator::task_events_for_report(scope.coordinator, scope, std::nullopt, session);
    std::optional<core::Json> quota_reply;
    if (scope.coordinator) {
        quota_reply = coordinator::request_in_scope(*scope.coordinator, session, {{"type", "quota_status"}},
                                                    coordinator::trusted_scope(scope))
                          .reply;
    }

    core::Json usage = coordinator::quota_current_usage(attached_nodes, events.fetched);
    if (quota_reply) {
        usage["scoped_resource_usage"] = reply_member(quota_reply, "usage");
        usage["window_started_epoch_seconds"] = reply_member(quota_reply, "window_started_epoch_seconds");
    }
    const core::Json* configured_limits = quota_reply ? core::find_pointer(*quota_reply, "/limits/limits") : nullptr;
    core::Json limits = configured_limits ? *configured_limits : coordinator::quota_limits_value();
    core::Json next_blocked_action = coordinator::quota_next_blocked_action(usage);

    return frontend::CommandReport{
        {"command", "quota status"},
        {"tenant", scope.tenant},
        {"project", scope.project},
        {"user", scope.user},
        {"coordinator", core::text_or_null(scope.coordinator)},
        {"project_config", link ? state::project_config_json(*link) : core::Json(nullptr)},
        {"policy_surface", "generic public quota categories; hosted tuning is coordinator-defined"},
        {"limits", std::move(limits)},
        {"window_seconds", reply_member(quota_reply, "window_seconds")},
        {"current_usage", std::move(usage)},
        {"attached_nodes", std::move(attached_nodes)},
        {"task_events", std::move(events.shown)},
        {"next_blocked_action", std::move(next_blocked_action)},
        {"quota_configuration_source", scope.coordinator ? "coordinator" : "unavailable_offline"},
        {"quota_tier", reply_member(quota_reply, "policy_label")},
        {"sensitive_abuse_heuristics_exposed", false},
        {"quota_response", core::value_or_null(std::move(quota_reply))},
    };
}

// ---- the group's rows of the command table ----------------------------------------------

using namespace frontend::rows;

std::vector<frontend::CommandNode> command_rows() {
    return {frontend::CommandNode{
        .name = "quota",
        .subcommands = {frontend::CommandNode{
            .name = "status",
            .args = frontend::scope_options(),
            // No added line: the fixed "quota usage:" and "next blocked action:" lines show it all.
            .action = frontend::scope_leaf_action<QuotaStatusArgs>(quota_status_report),
        }},
    }};
}

}  // namespace brindlemoor::cli::commands::quota
