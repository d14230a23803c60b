/*
 * Builds the plan that `agent enroll` reports from the given public key alone, with no coordinator
 * call, and registers the command's table row. That row parses the options, builds the plan and
 * hands the report to the enroll readable text.
 */
#include "cli/commands/agent/agent.hpp"

#include "cli/commands/agent/readable.hpp"
#include "cli/state/context.hpp"
#include "cli/frontend/output.hpp"

#include "core/digest.hpp"

namespace brindlemoor::cli::commands::agent {

std::string public_key_fingerprint(std::string_view public_key) { return core::Digest::sha256(public_key).text(); }

AgentEnrollmentPlan agent_enrollment_plan(const AgentEnrollArgs& args) {
    // Only the fingerprint comes from the input; the browser flag is always false here.
    return AgentEnrollmentPlan{public_key_fingerprint(args.public_key), false};
}

core::Json to_report_json(const AgentEnrollmentPlan& plan) {
    core::Json out = core::Json::object();
    out["public_key_fingerprint"] = plan.public_key_fingerprint;
    out["browser_interaction_required_each_run"] = plan.browser_interaction_required_each_run;
    return out;
}

// ---- the group's rows of the command table ----------------------------------------------

using namespace frontend::rows;

std::vector<frontend::CommandNode> command_rows() {
    return {frontend::CommandNode{
        .name = "agent",
        .subcommands = {frontend::CommandNode{
            .name = "enroll",
            .args = {ArgumentDef{.field = "json", .long_name = "json"},
                     ArgumentDef{.field = "public_key", .long_name = "public-key", .kind = K::Text, .required = true}},
            .action = frontend::leaf_action(
                agent_enrollment_plan,
                [](const ParsedValues& v) {
                    // The strings passed to flag and text are the rows' field names, not the long
                    // option names: public_key, not public-key.
                    return AgentEnrollArgs{.json = v.flag("json"), .public_key = v.text("public_key")};
                },
                agent_enroll_readable),
        }},
    }};
}

}  // namespace brindlemoor::cli::commands::agent
