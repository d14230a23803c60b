/*
 * Routes each parsed artifact command to the report function of its kind, along with the stored
 * session. It then emits the result as JSON or readable text, according to that command's own
 * scope.json flag.
 */
#include "cli/commands/artifact.hpp"

#include <variant>

#include "cli/command_support.hpp"

namespace brindlemoor::cli::commands {

// Each report function takes the parsed options and the stored session, which may be empty.
cli::CommandReport artifact_list_report_with_session(const cli::ArtifactListArgs&,
                                                     const std::optional<cli::StoredCliSession>&) {
    cli::not_built("artifact list");
}

cli::CommandReport artifact_download_report_with_session(const cli::ArtifactDownloadArgs&,
                                                         const std::optional<cli::StoredCliSession>&) {
    cli::not_built("artifact download");
}

cli::CommandReport artifact_export_report_with_session(const cli::ArtifactExportArgs&,
                                                       const std::optional<cli::StoredCliSession>&) {
    cli::not_built("artifact export");
}

void dispatch_artifact(const cli::ArtifactCommands& command, const std::optional<cli::StoredCliSession>& session) {
    // There is one lambda per alternative of ArtifactCommands; std::visit picks the one that holds
    // the parsed command, so each kind reaches only its own report function.
    std::visit(cli::overloaded{
                   [&](const cli::ArtifactListArgs& a) {
                       cli::emit_report(artifact_list_report_with_session(a, session), a.scope.json);
                   },
                   [&](const cli::ArtifactDownloadArgs& a) {
                       cli::emit_report(artifact_download_report_with_session(a, session), a.scope.json);
                   },
                   [&](const cli::ArtifactExportArgs& a) {
                       cli::emit_report(artifact_export_report_with_session(a, session), a.scope.json);
                   },
               },
               command);
}

}  // namespace brindlemoor::cli::commands
