/*
 * Builds the login plan from completed login options and writes it, with its browser sign-in flow,
 * as the JSON report shape the header gives.
 */
#include "cli/auth.hpp"

namespace brindlemoor {

LoginPlan login_plan(const LoginArgs& completed) {
    // Only the coordinator is taken from the options; the human flow keeps its defaults, so no
    // authorization URL is set yet.
    LoginPlan plan;
    plan.coordinator = completed.coordinator;
    return plan;
}

Json to_json(const HumanLoginFlow& flow) {
    const auto& b = flow.browser;
    Json browser = Json::object();
    // An absent URL is written as JSON null rather than left out.
    browser["authorization_url"] = b.authorization_url ? Json(*b.authorization_url) : Json(nullptr);
    browser["server_owns_state"] = b.server_owns_state;
    browser["server_owns_nonce"] = b.server_owns_nonce;
    browser["pkce_required"] = b.pkce_required;
    browser["hosted_callback"] = b.hosted_callback;
    browser["cli_receives_provider_authorization_code"] = b.cli_receives_provider_authorization_code;
    browser["cli_submits_identity_claims"] = b.cli_submits_identity_claims;
    return Json{{"Browser", std::move(browser)}};
}

Json to_report_json(const LoginPlan& plan) {
    Json out = Json::object();
    out["coordinator"] = plan.coordinator;
    out["human_flow"] = to_json(plan.human_flow);
    return out;
}

}  // namespace brindlemoor
