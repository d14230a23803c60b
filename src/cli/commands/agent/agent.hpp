#pragma once
// The plan `agent enroll` prints: which key an automation agent would enroll.

#include <string>
#include <string_view>

#include "cli/frontend/command_line.hpp"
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

AgentEnrollmentPlan agent_enrollment_plan(const frontend::AgentEnrollArgs& args);

core::Json to_report_json(const AgentEnrollmentPlan& plan);

// Runs the chosen subcommand and prints its report.
int dispatch_agent(const frontend::AgentCommands& command, const state::CommandContext& context);

}  // namespace brindlemoor::cli::commands::agent
