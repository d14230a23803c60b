#pragma once
// The report pieces of `run`: the summary of the coordinator's answer to a start request, and
// the local run report with the evidence of what this command started itself.

#include <cstdint>
#include <optional>
#include <string>

#include "cli/commands/run/plan.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::run {

// The started shape for a "process_started" reply; for any other reply the refused shape,
// whose `machine_error` makes the refusal's category the run's exit status. Never fails.
core::Json run_start_summary(const core::Json& reply);

// What the client itself started for a local run, and where.
struct RunBoundaryEvidence {
    bool cli_process_started_node_process = true;
    bool cli_process_started_coordinator_process = false;
    std::string coordinator_address;
    std::optional<std::uint32_t> coordinator_process_id;  // none for a coordinator given by address
    std::uint32_t spawned_node_process_id = 0;
    std::uint64_t node_session_requests = 0;
};

// The local run report.
struct RunExecutionReport {
    RunPlan plan;
    RunBoundaryEvidence boundary;
    core::Json node_report;
};

// One key per field; `coordinator_process_id` left out when absent.
core::Json run_boundary_evidence_json(const RunBoundaryEvidence& boundary);
// {boundary, node_report, plan}. Throws JsonError for a project path that is not UTF-8.
core::Json run_execution_report_json(const RunExecutionReport& report);

}  // namespace brindlemoor::cli::commands::run
