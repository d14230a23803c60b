#pragma once
// Report fragments of the artifact download and export replies: what a download link grants,
// one stream reply, the export's transfer plan, and the machine error of a refused reply.
// Every function is pure and never fails, except on a path that is not UTF-8.

#include <filesystem>
#include <string_view>

#include "cli/errors/classification.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::artifact {

inline constexpr std::string_view kArtifactDownloadLinkType = "artifact_download_link";
inline constexpr std::string_view kArtifactExportPlanType = "artifact_export_plan";

// True when the reply's `type` is exactly "artifact_download_link".
bool artifact_download_link_issued(const core::Json& reply);
// True when the reply's `type` is exactly "artifact_export_plan".
bool artifact_export_accepted(const core::Json& reply);

// The CliErrorSummary of a refused or failed artifact reply: its `message` (else the fallback
// message), classified, the fallback category standing in for "unknown".
errors::CliErrorSummary artifact_response_machine_error(const core::Json& reply, std::string_view fallback_message,
                                                        std::string_view fallback_category);

// The DownloadSessionSummary of a link reply: the issued form (what the link grants, its
// members copied, the token itself never) or the refused form with its machine error.
core::Json artifact_download_session_summary(const core::Json& reply);

// The offline DownloadSessionSummary: "requires_coordinator", exit status 25.
core::Json artifact_download_offline_session_summary();

// One GrantDisclosure for an issued link, none for a refused reply.
core::Json artifact_download_grant_disclosures(const core::Json& reply);

// The ArtifactStreamSummary of one stream reply; the piece's bytes are never copied.
core::Json artifact_stream_summary(const core::Json& reply);

// The ExportPlanSummary of an export reply: the accepted form when its `type` is exactly
// "artifact_export_plan", else the rejected form with its machine error. Throws JsonError
// "path contains invalid UTF-8 characters" for such a `local_path`.
core::Json artifact_export_plan_summary(const core::Json& response, const std::filesystem::path& local_path);

// The offline ExportPlanSummary: "requires_coordinator", exit status 25.
core::Json artifact_export_offline_plan_summary();

}  // namespace brindlemoor::cli::commands::artifact
