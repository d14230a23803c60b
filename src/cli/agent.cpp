/*
 * Turns agent enrollment options into a plan and writes that plan as a JSON report object.
 */
#include "cli/agent.hpp"

#include "core/digest.hpp"

namespace brindlemoor {

AgentEnrollmentPlan agent_enrollment_plan(const AgentEnrollArgs& args) {
    // The fingerprint is the SHA-256 digest text of the public key; browser interaction per run is
    // always false.
    return AgentEnrollmentPlan{Digest::sha256(args.public_key).text(), false};
}

Json to_report_json(const AgentEnrollmentPlan& plan) {
    Json out = Json::object();
    out["public_key_fingerprint"] = plan.public_key_fingerprint;
    out["browser_interaction_required_each_run"] = plan.browser_interaction_required_each_run;
    return out;
}

}  // namespace brindlemoor
