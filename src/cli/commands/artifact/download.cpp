/*
 * Turns an issued download link into a verified local file. It first checks that the link carries
 * its token digest, published digest and size, and refuses sizes over the limit. It then streams
 * the artifact over the target's connection into an unnamed temporary file, and publishes it under
 * the destination name only when the size and SHA-256 digest match. Each failure outcome is a
 * record built by failed_result from one LinkFacts. The file also builds the coordinator requests,
 * the follow-up write after an export and the redacted link reply that reports show.
 */
#include "cli/commands/artifact/download.hpp"

#include <string>
#include <system_error>

#include <sys/stat.h>

#include "cli/commands/artifact/summaries.hpp"
#include "core/digest.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/redaction.hpp"

namespace brindlemoor::cli::commands::artifact {

namespace fs = std::filesystem;
using core::Json;

namespace {

// Prefix of the temporary file's name in the destination directory.
constexpr std::string_view kTemporaryPrefix = ".brindlemoor-download-";

// What every result of one download carries.
struct LinkFacts {
    // The destination's path text, as the report prints it.
    std::string local_path;
    // Both summaries come from the link reply, so failures after the link still show the session
    // and the disclosures.
    Json download_session;
    Json grant_disclosures;
};

// Every failure reports no bytes written and no content, whatever was streamed before it.
Json failed_result(const LinkFacts& facts, std::string_view status, Json machine_error, std::optional<Json> stream) {
    Json result{{"status", status},
                {"local_path", facts.local_path},
                {"local_bytes_written_by_cli", false},
                {"content_bytes_available", false},
                {"download_session", facts.download_session},
                {"grant_disclosures", facts.grant_disclosures},
                {"machine_error", std::move(machine_error)}};
    // A limit failure is the one status without explicit_user_action; it is found before any file
    // exists.
    if (status != "download_limit_failed") result["explicit_user_action"] = true;
    // stream is present only for failures that happened after streaming began.
    if (stream) result["stream"] = std::move(*stream);
    return result;
}

}  // namespace

Json artifact_request(std::string_view coordinator, const std::optional<state::StoredCliSession>& stored_session,
                      Json public_form, const state::CliScopeArgs& scope) {
    return cli::coordinator::scoped_request(coordinator, stored_session, std::move(public_form),
                                            cli::coordinator::trusted_scope(scope));
}

Json request_artifact_download_link(const coordinator::CoordinatorTarget& target, std::string_view artifact,
                                    std::uint64_t max_bytes) {
    Json request = artifact_request(
        target.endpoint, target.session,
        Json{{"type", "create_artifact_download_link"}, {"artifact", artifact}, {"max_bytes", max_bytes}},
        target.scope);
    return target.connection.request(std::move(request));
}

Json download_link_to_path(const coordinator::CoordinatorTarget& target, std::string_view artifact,
                           std::uint64_t max_bytes, const fs::path& destination, const Json& link_reply,
                           const core::ArtifactStreamPacing& pacing) {
    const LinkFacts facts{core::path_json_text(destination), artifact_download_session_summary(link_reply),
                          artifact_download_grant_disclosures(link_reply)};

    // All link members are checked before the size limit, so a malformed link throws instead of
    // returning a failed record.
    const Json* token_digest = core::find_pointer(link_reply, "/link/scoped_token_digest");
    if (!token_digest) throw core::Error("artifact download link did not include a scoped token digest");
    const Json* published_digest = core::find_pointer(link_reply, "/link/artifact_digest");
    if (!published_digest) throw core::Error("artifact download link omitted the published digest");
    if (!published_digest->is_string())
        throw core::JsonError(std::string("invalid type: ") + published_digest->type_name() + ", expected a string");
    const Json* size_member = core::find_pointer(link_reply, "/link");
    // Without a /link member, published_size stays empty and the call throws on the next line.
    const auto published_size = size_member ? core::count_member(*size_member, "artifact_size_bytes") : std::nullopt;
    if (!published_size) throw core::Error("artifact download link omitted the published size");

    // Checked before any directory or file is made: a published size of 70000000 against the
    // default limit of 67108864 returns download_limit_failed and touches nothing.
    if (*published_size > max_bytes) {
        const std::string message = "artifact size " + std::to_string(*published_size) + " exceeds requested limit " +
                                    std::to_string(max_bytes);
        return failed_result(facts, "download_limit_failed",
                             errors::cli_error_summary_for_category(errors::cli_category::quota, message),
                             std::nullopt);
    }

    fs::path directory = core::lexical_parent(destination);
    // A bare name such as "out.bin" has an empty parent; "." gives create_directories the current
    // directory instead.
    if (directory.empty()) directory = ".";
    core::with_os_error("failed to create " + core::quoted_part(directory.string()), [&] {
        std::error_code failed;
        fs::create_directories(directory, failed);
        if (failed) throw core::SystemError(failed.value());
    });
    std::optional<core::AtomicFile> file;
    core::with_os_error("failed to create a bounded download in " + core::quoted_part(directory.string()), [&] {
        // Unnamed until verified, so that a kill mid-download leaves nothing in the directory.
        file.emplace(destination, S_IRUSR | S_IWUSR, kTemporaryPrefix, core::Temporary::Unnamed);
        // Exactly owner read and write, whatever the umask took away.
        file->set_mode(S_IRUSR | S_IWUSR);
    });

    // Every stream request is the same; the coordinator keeps the position.
    std::optional<Json> stream_request;
    // The request is built once, on the first call, and then resent unchanged. chunk_bytes is
    // derived from the published size, not from max_bytes.
    auto next_reply = [&] {
        if (!stream_request) {
            stream_request = artifact_request(target.endpoint, target.session,
                                              Json{{"type", "open_artifact_download_stream"},
                                                   {"artifact", artifact},
                                                   {"max_bytes", max_bytes},
                                                   {"token_digest", *token_digest},
                                                   {"chunk_bytes", core::artifact_stream_chunk_bytes(*published_size)}},
                                              target.scope);
        }
        return target.connection.request(*stream_request);
    };
    // Receives the stream into the unnamed file and returns how it ended, along with the bytes
    // received and their SHA-256 in hex; the checks below read all three.
    core::ArtifactStreamEnd end = core::receive_artifact_stream(next_reply, *file, *published_size, max_bytes, pacing);
    Json stream = artifact_stream_summary(end.final_reply);

    // A stream that stopped early returns before the bytes are checked; the temporary file goes
    // with the call.
    if (!end.reached_end()) {
        return failed_result(
            facts, "download_stream_failed",
            artifact_response_machine_error(end.final_reply, "coordinator rejected artifact download stream",
                                            errors::cli_category::connectivity),
            std::move(stream));
    }

    // Rebuilt as digest text so that it compares in the same form as the published digest string.
    const std::string verified_digest = core::Digest::from_sha256_hex(end.sha256_hex).text();
    const std::string& expected_digest = published_digest->get_ref<const std::string&>();
    // A mismatch in either size or digest fails with both pairs of values in the message, and
    // nothing is published.
    if (end.bytes_received != *published_size || verified_digest != expected_digest) {
        const std::string message = "artifact download digest/size mismatch: received " +
                                    std::to_string(end.bytes_received) + " bytes with " + verified_digest +
                                    ", expected " + std::to_string(*published_size) + " bytes with " + expected_digest;
        return failed_result(facts, "download_integrity_failed",
                             errors::cli_error_summary_for_category(errors::cli_category::program, message),
                             std::move(stream));
    }

    // The file is synced before it is published, in that order. Publishing with NoReplace fails
    // when the destination already exists.
    core::with_os_error(core::MessageText("sync verified artifact download"), [&] { file->sync(); });
    core::with_os_error("refusing to replace artifact download destination " + core::quoted_part(destination.string()),
                        [&] { file->publish(core::Publish::NoReplace); });

    return Json{{"status", "local_bytes_written"},
                {"explicit_user_action", true},
                {"local_path", facts.local_path},
                {"local_bytes_written_by_cli", true},
                {"content_bytes_available", true},
                {"bytes_written", end.bytes_received},
                {"verified_digest", verified_digest},
                {"published_digest", expected_digest},
                {"content_source", core::member_or(end.final_reply, "content_source", nullptr)},
                {"download_session", facts.download_session},
                {"grant_disclosures", facts.grant_disclosures},
                {"stream", std::move(stream)}};
}

Json artifact_export_local_write_followup(const coordinator::CoordinatorTarget& target, const ArtifactExportArgs& args,
                                          const core::ArtifactStreamPacing& pacing) {
    // Export has no --max-bytes option, so the fixed limit serves as both the link limit and the
    // stream limit.
    Json link_reply = request_artifact_download_link(target, args.artifact, kExportLocalWriteMaxBytes);
    if (artifact_download_link_issued(link_reply)) {
        // This uses the same target as the export request, so the link and the stream go over the
        // export's connection and resolved scope.
        return download_link_to_path(target, args.artifact, kExportLocalWriteMaxBytes, args.to, link_reply, pacing);
    }
    return download_link_failed_result(core::path_json_text(args.to), std::move(link_reply), RefusedLinkOf::Export);
}

Json download_link_failed_result(std::string local_path, Json link_reply, RefusedLinkOf command) {
    // Download gets a short record because its report already shows the session, the disclosures
    // and the reply; export's record has to stand alone.
    const bool exporting = command == RefusedLinkOf::Export;
    Json machine_error =
        artifact_response_machine_error(link_reply,
                                        exporting ? "coordinator rejected artifact download for local export"
                                                  : "coordinator rejected artifact download",
                                        errors::cli_category::connectivity);
    if (!exporting) {
        return Json{{"status", "download_link_failed"},
                    {"local_path", std::move(local_path)},
                    {"local_bytes_written_by_cli", false},
                    {"machine_error", std::move(machine_error)}};
    }
    // The disclosures are an empty array; the session summary still comes from the refused reply.
    const LinkFacts facts{std::move(local_path), artifact_download_session_summary(link_reply), Json::array()};
    Json result = failed_result(facts, "download_link_failed", std::move(machine_error), std::nullopt);
    // The refused reply is shown redacted, as the only trace of this second request in the export
    // report.
    result["link_response"] = link_reply_for_report(std::move(link_reply));
    return result;
}

// Redacts only when /link is an object holding the digest; any other reply comes back unchanged.
Json link_reply_for_report(Json reply) {
    if (Json* link = core::resolve_pointer(reply, "/link");
        link && link->is_object() && link->contains("scoped_token_digest"))
        (*link)["scoped_token_digest"] = core::kRedactedValue;
    return reply;
}

}  // namespace brindlemoor::cli::commands::artifact
