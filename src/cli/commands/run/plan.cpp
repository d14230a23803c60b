/*
 * Turns a run plan into report JSON. The coordinator selection becomes a bare string for Hosted
 * and LocalOnly, or an object keyed LocalOverride holding the endpoint text. The plan adds
 * project, entry and session, and includes the hosted endpoint only when one is set.
 */
#include "cli/commands/run/plan.hpp"

#include "core/text.hpp"

namespace brindlemoor::cli::commands::run {

core::Json coordinator_selection_json(const CoordinatorSelection& selection) {
    switch (selection.kind) {
        case CoordinatorSelection::Kind::Hosted: return "Hosted";
        case CoordinatorSelection::Kind::LocalOnly: return "LocalOnly";
        case CoordinatorSelection::Kind::LocalOverride: break;
    }
    return core::Json{{"LocalOverride", selection.override_endpoint}};
}

core::Json run_plan_json(const RunPlan& plan) {
    core::Json json{{"project", core::path_json_text(plan.project)},
                    {"entry", plan.entry},
                    {"coordinator", coordinator_selection_json(plan.coordinator)},
                    {"session", state::cli_session_json(plan.session)}};
    if (plan.hosted_coordinator_endpoint) json["hosted_coordinator_endpoint"] = *plan.hosted_coordinator_endpoint;
    return json;
}

}  // namespace brindlemoor::cli::commands::run
