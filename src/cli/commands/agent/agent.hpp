#pragma once
// The plan `agent enroll` prints: which key an automation agent would enroll.

#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/agent/options.hpp"
#include "cli/frontend/command_table.hpp"
#include "cli/state/context.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::agent {

struct AgentEnrollmentPlan {
    std::string public_key_fingerprint;  // "sha256:" + 64 hex digits of the key text as given
    bool browser_interaction_required_each_run = false;
};

// "sha256:" + 64 hex digits over the key text's exact bytes: no trimming, decoding or checks,
// since judging the key is the coordinator's job.
std::string public_key_fingerprint(std::string_view public_key);

AgentEnrollmentPlan agent_enrollment_plan(const AgentEnrollArgs& args);

core::Json to_report_json(const AgentEnrollmentPlan& plan);

// The group's rows of the command table: `agent`.
std::vector<frontend::CommandNode> command_rows();

}  // namespace brindlemoor::cli::commands::agent
