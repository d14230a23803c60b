/*
 * Builds the JSON report a destructive command returns when --yes is missing: a policy-category
 * error summary that carries the next steps, wrapped in a report that marks the failure safe and
 * records that no coordinator request was sent.
 */
#include "cli/frontend/confirm.hpp"

#include "cli/errors/classification.hpp"

namespace brindlemoor::cli::frontend {

ConfirmationRequiredReport confirmation_required_report(std::string_view command, std::string_view operation,
                                                        core::Json target, std::string rerun) {
    // For example, "process abort requires --yes before abort_virtual_process".
    const std::string message = std::string(command) + " requires --yes before " + std::string(operation);
    core::Json next_actions = core::Json::array({std::move(rerun), "review the command target before confirming",
                                                 "rerun with --json to inspect the safe failure"});

    core::Json machine_error = errors::cli_error_summary_for_category(errors::cli_category::policy, message);
    // This copy must come before next_actions is moved into the report below; swapping the steps
    // would copy a moved-from value.
    machine_error["next_actions"] = next_actions;
    machine_error["confirmation_required"] = true;

    core::Json report = core::Json::object();
    report["command"] = std::string(command);
    report["status"] = "confirmation_required";
    report["operation"] = std::string(operation);
    report["target"] = std::move(target);
    report["requires_confirmation"] = true;
    report["confirmation_required"] = true;
    report["explicit_user_action_required"] = true;
    report["coordinator_request_sent"] = false;
    report["safe_failure"] = true;
    report["next_actions"] = std::move(next_actions);
    report["machine_error"] = std::move(machine_error);
    return report;
}

}  // namespace brindlemoor::cli::frontend
