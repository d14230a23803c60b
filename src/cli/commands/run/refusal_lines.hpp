#pragma once
// What the client adds after a run refused because a process is already active there: the
// fixed next actions name `process abort --yes`, which without `--coordinator` asks nobody for a
// coordinator the user named.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace brindlemoor::cli::commands::run {

// "to clear it: brindlemoor process abort --yes --coordinator C", with the run's tenant, project
// and user where they are not the process commands' defaults, each value as a shell word, for a
// coordinator run report whose start was refused for an active process; none for any other.
// `coordinator` is the coordinator as the user gives it.
std::optional<std::string> clear_active_process_line(const core::Json& run, std::string_view coordinator);

// The readable lines of a run report: the line above, for the report's own coordinator.
void push_refused_run_lines(std::vector<std::string>& lines, const core::Json& report);

}  // namespace brindlemoor::cli::commands::run
