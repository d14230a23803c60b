#pragma once
// The local write of an artifact: an issued download link turned into a verified file that
// appears under its name only after its size and digest match what the link published, and
// never in place of anything already there; and the write that follows an accepted export.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/coordinator/client.hpp"
#include "cli/commands/artifact/options.hpp"
#include "cli/state/config.hpp"
#include "core/artifact_stream.hpp"
#include "core/json.hpp"

namespace brindlemoor::cli::commands::artifact {

// The byte limit of the write that follows an export (64 MiB); the command has no option for it.
inline constexpr std::uint64_t kExportLocalWriteMaxBytes = 67108864;

// One artifact request as the coordinator takes it from this client: the authenticated wrapper
// around `public_form`, or for a loopback coordinator the trusted form, which adds the scope's
// tenant, project and user (as actor_user). Fails as authenticated_or_local_trusted_request.
core::Json artifact_request(std::string_view coordinator, const std::optional<state::StoredCliSession>& stored_session,
                            core::Json public_form, const state::CliScopeArgs& scope);

// The create_artifact_download_link request for `artifact` with the byte limit, sent with the
// strict request on the target's connection; returns the reply.
core::Json request_artifact_download_link(const coordinator::CoordinatorTarget& target, std::string_view artifact,
                                          std::uint64_t max_bytes);

// Streams the artifact of an issued `link_reply` over the target's connection into
// `destination` and returns the LocalDownloadResult: "local_bytes_written", or "download_limit_failed",
// "download_stream_failed" and "download_integrity_failed", which leave no file behind. Fails
// on a link without its scoped token digest, published digest or size, when the directory or
// the temporary file cannot be made, on a request, write or sync failure, invalid stream
// content, and when the destination exists ("refusing to replace artifact download
// destination ..."). The temporary file never outlives the call; directories made stay.
core::Json download_link_to_path(const coordinator::CoordinatorTarget& target, std::string_view artifact,
                                 std::uint64_t max_bytes, const std::filesystem::path& destination,
                                 const core::Json& link_reply, const core::ArtifactStreamPacing& pacing = {});

// After an accepted export: a download link with the 64 MiB limit on the same connection, then
// the bounded download into the export's `--to` path; the "download_link_failed" result when
// the link is refused. The target's scope is the export's resolved scope. Fails as the link
// request or download_link_to_path fails.
core::Json artifact_export_local_write_followup(const coordinator::CoordinatorTarget& target,
                                                const ArtifactExportArgs& args,
                                                const core::ArtifactStreamPacing& pacing = {});

// Which command's record a refused download link makes.
enum class RefusedLinkOf {
    // The `local_download` of artifact download: status, local path, no bytes written and the
    // machine error; the report shows the download session, the disclosures and the reply itself.
    Download,
    // The `local_export` of artifact export: a whole LocalDownloadResult, as every other outcome
    // of the local write is, with the refused reply as `link_response`, since the export report
    // shows nothing else of this second request.
    Export,
};

// The "download_link_failed" record of a link reply that issued no link, written to nothing at
// `local_path`; its machine error comes from the reply.
core::Json download_link_failed_result(std::string local_path, core::Json link_reply, RefusedLinkOf command);

// The link reply as a report shows it: the scoped token digest, which every stream request
// presents as its credential, reads "[redacted]".
core::Json link_reply_for_report(core::Json reply);

}  // namespace brindlemoor::cli::commands::artifact
