#pragma once
// The sign-in plan that `login --plan` prints: which coordinator the browser flow would use
// and what the coordinator, not the client, takes care of.

#include <optional>
#include <string>

#include "cli/command_line.hpp"
#include "core/json.hpp"

namespace brindlemoor {

struct HostedBrowserLoginPlan {
    std::optional<std::string> authorization_url;
    bool server_owns_state = true;
    bool server_owns_nonce = true;
    bool pkce_required = true;
    bool hosted_callback = true;
    bool cli_receives_provider_authorization_code = false;
    bool cli_submits_identity_claims = false;
};

// The human sign-in flow; the browser flow is its only form.
struct HumanLoginFlow {
    HostedBrowserLoginPlan browser;
};

struct LoginPlan {
    std::string coordinator;
    HumanLoginFlow human_flow;
};

// The plan for the completed login options: their coordinator, no authorization URL yet.
LoginPlan login_plan(const LoginArgs& completed);

// {"coordinator": ..., "human_flow": {"Browser": {...}}}
Json to_report_json(const LoginPlan& plan);
Json to_json(const HumanLoginFlow& flow);

}  // namespace brindlemoor
