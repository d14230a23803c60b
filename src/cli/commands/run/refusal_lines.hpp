#pragma once
// What the client adds after a run refused because a process is already active there: the
// fixed next actions name `process abort --yes`, which without `--coordinator` asks nobody for a
// coordinator the user named.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace brindlemoor::cli::commands::run {

// The directory whose `.brindlemoor` state a run read (`project_root`), as an absolute path,
// when it is not the working directory; none when it is.
std::optional<std::filesystem::path> other_state_directory(const std::filesystem::path& project_root);

// For a coordinator run report whose start was refused for an active process, the command that
// clears that process when pasted into the shell the run was made in: "to clear it: brindlemoor
// process abort --yes --coordinator C", with the run's tenant, project and user where they are
// not the process commands' defaults, each value a shell word (attached with `=` when it begins
// with `-`); all of it as "(cd DIR && ...)" when `state_directory` names the directory whose
// stored session `process abort` must read instead of the working directory's. Where a value
// holds what a pasted line cannot carry (a line break, a control character, a direction or
// invisible format character, which the output shows escaped), one line that says which value
// and why instead. None for any other report. `coordinator` is the coordinator as the user
// gives it.
std::optional<std::string> clear_active_process_line(const core::Json& run, std::string_view coordinator,
                                                     const std::optional<std::filesystem::path>& state_directory);

// The readable lines of a run report: the line above, for the report's own coordinator and its
// `project_root`.
void push_refused_run_lines(std::vector<std::string>& lines, const core::Json& report);

}  // namespace brindlemoor::cli::commands::run
