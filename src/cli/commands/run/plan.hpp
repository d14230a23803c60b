#pragma once
// What a run settles before it builds or launches anything: where the run goes, and the whole
// intent of the run as one record.

#include <filesystem>
#include <optional>
#include <string>

#include "cli/state/credential.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::run {

// Where a run goes.
struct CoordinatorSelection {
    enum class Kind { Hosted, LocalOverride, LocalOnly };

    Kind kind = Kind::LocalOnly;
    std::string override_endpoint;  // the --coordinator text, unchanged (LocalOverride only)

    static CoordinatorSelection hosted() { return {Kind::Hosted, {}}; }
    static CoordinatorSelection local_override(std::string endpoint) {
        return {Kind::LocalOverride, std::move(endpoint)};
    }
    static CoordinatorSelection local_only() { return {Kind::LocalOnly, {}}; }
};

// The intent of one run. Owns all its texts; a copy copies the private key text too.
struct RunPlan {
    std::filesystem::path project;
    std::string entry;
    CoordinatorSelection coordinator;
    std::optional<std::string> hosted_coordinator_endpoint;  // present exactly for Hosted
    state::CliSession session;
};

// "Hosted", "LocalOnly" or {"LocalOverride": text}.
core::Json coordinator_selection_json(const CoordinatorSelection& selection);
// {coordinator, entry, hosted_coordinator_endpoint (left out when absent), project, session}.
// Throws JsonError "path contains invalid UTF-8 characters" for such a project path.
core::Json run_plan_json(const RunPlan& plan);

}  // namespace brindlemoor::cli::commands::run
