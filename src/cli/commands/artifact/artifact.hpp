/*
 * Declares the report builders of the artifact commands and the group's command-table rows. Each
 * builder takes its parsed options plus the stored session and fills the scope from that session.
 */
#pragma once
// `artifact list|download|export`: the artifacts a process produced.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/artifact/options.hpp"
#include "cli/frontend/command_table.hpp"
#include "cli/state/context.hpp"
#include "cli/state/config.hpp"
#include "cli/frontend/output.hpp"

namespace brindlemoor::cli::commands::artifact {

// Reads the process's task events through the coordinator and summarizes the artifacts found in
// them.
frontend::CommandReport artifact_list_report_with_session(const ArtifactListArgs& args,
                                                          const std::optional<state::StoredCliSession>& session);
// Without a coordinator, returns a requires_coordinator report without connecting. With one,
// requests a download link and writes a file only when --to is given.
frontend::CommandReport artifact_download_report_with_session(const ArtifactDownloadArgs& args,
                                                              const std::optional<state::StoredCliSession>& session);
frontend::CommandReport artifact_export_report_with_session(const ArtifactExportArgs& args,
                                                            const std::optional<state::StoredCliSession>& session);

// The group's rows of the command table: `artifact`.
std::vector<frontend::CommandNode> command_rows();

}  // namespace brindlemoor::cli::commands::artifact
