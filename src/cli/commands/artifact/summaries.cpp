/*
 * Turns coordinator replies to artifact download, stream and export requests into JSON report
 * fragments. The download session, grant disclosure and export plan builders first test the
 * reply's `type` exactly. A matching type yields the granted form, with chosen members copied from
 * the reply or from its nested `link` or `plan`. Any other type yields the refused form: its
 * `status` is that type, and it carries an error message plus a machine error classified with
 * connectivity as the fallback category. The stream summary always copies its members and adds a
 * machine error only when the type is not the stream reply type. The offline builders need no
 * reply and return a fixed requires_coordinator form.
 */
#include "cli/commands/artifact/summaries.hpp"

#include <string>

#include "cli/coordinator/request_summaries.hpp"
#include "core/artifact_stream.hpp"

namespace brindlemoor::cli::commands::artifact {

namespace {

using core::Json;

// A member of any type, null included; null when absent.
Json copied(const Json& object, std::string_view key) { return core::member_or(object, key, nullptr); }

// Like `copied`, but follows a JSON pointer through nested objects, for example
// "/scope/object/Artifact". A pointer that does not resolve gives null, and a value that does is
// returned by value.
Json copied_at(const Json& object, std::string_view pointer) {
    const Json* value = core::find_pointer(object, pointer);
    return value ? *value : Json(nullptr);
}

// The reply's `link`, or an empty object when it has none.
const Json& link_of(const Json& reply) {
    // The function-local static lets both branches return a reference. A link that is absent or
    // not an object is treated as having no members, so the presence flags below come out false
    // and the copied link members come out null.
    static const Json empty = Json::object();
    const Json* link = core::member(reply, "link");
    return link && link->is_object() ? *link : empty;
}

// The refusal's `status`: the reply's `type` when it is text.
Json refusal_status(const Json& reply) {
    const std::string* type = core::text_member(reply, "type");
    // A reply whose `type` is missing or not text, such as a number or null, reports the generic
    // status "coordinator_response".
    return type ? Json(*type) : Json("coordinator_response");
}

// Fallback texts, used only when a refused reply carries no error message of its own.
constexpr std::string_view kDownloadRefused = "coordinator rejected artifact download";
constexpr std::string_view kStreamRefused = "coordinator rejected artifact download stream";
constexpr std::string_view kExportRefused = "coordinator rejected artifact export";

}  // namespace

// The comparison is exact. A missing type, a non-text type or a type differing only in case all
// count as no link issued.
bool artifact_download_link_issued(const Json& reply) {
    const std::string* type = core::text_member(reply, "type");
    return type && *type == kArtifactDownloadLinkType;
}

bool artifact_export_accepted(const Json& reply) {
    const std::string* type = core::text_member(reply, "type");
    return type && *type == kArtifactExportPlanType;
}

// The message is the reply's own error text or the fallback. Every caller in this file passes the
// connectivity category as the fallback.
errors::CliErrorSummary artifact_response_machine_error(const Json& reply, std::string_view fallback_message,
                                                        std::string_view fallback_category) {
    return errors::cli_error_summary_with_default(coordinator::response_error_message(reply, fallback_message),
                                                  fallback_category);
}

Json artifact_download_session_summary(const Json& reply) {
    if (!artifact_download_link_issued(reply)) {
        // Refused form: no link members are copied, and `error` and `machine_error` are derived
        // from the same fallback message.
        return Json{{"status", refusal_status(reply)},
                    {"link_issued", false},
                    {"explicit_user_action_required", true},
                    {"error", coordinator::response_error_message(reply, kDownloadRefused)},
                    {"machine_error",
                     artifact_response_machine_error(reply, kDownloadRefused, errors::cli_category::connectivity)}};
    }
    // Most members are fixed claims made for every issued link. Only the three presence flags
    // depend on the link: for example, `short_lived` is false when `expires_at_epoch_seconds` is
    // absent.
    const Json& link = link_of(reply);
    Json summary{{"status", "download_link_issued"},
                 {"link_issued", true},
                 {"explicit_user_action_required", true},
                 {"coordinator_preflight", "completed_before_link_issued"},
                 {"token_material_returned", false},
                 {"scoped_token_digest_present", core::has_member(link, "scoped_token_digest")},
                 {"policy_context_digest_present", core::has_member(link, "policy_context_digest")},
                 {"authorization_required", true},
                 {"short_lived", core::has_member(link, "expires_at_epoch_seconds")},
                 {"guessable_public_url", false},
                 {"cross_tenant_usable", false},
                 {"unauthorized_project_usable", false},
                 {"default_durable_store_assumed", false}};
    // These link members are copied as they are and become null when missing.
    // `scoped_token_digest` is only tested for presence and is never copied into the summary.
    for (const char* key : {"tenant", "project", "process", "artifact", "actor", "source", "url_path",
                            "expires_at_epoch_seconds", "max_bytes"})
        summary[key] = copied(link, key);
    return summary;
}

// Built without any reply, so none of the link members or presence flags appear.
Json artifact_download_offline_session_summary() {
    return Json{{"status", "requires_coordinator"},
                {"link_issued", false},
                {"explicit_user_action_required", true},
                {"machine_error", errors::cli_error_summary_for_category(errors::cli_category::connectivity,
                                                                         "artifact download requires a coordinator")}};
}

// Returns a JSON array, with at most one grant object per reply.
Json artifact_download_grant_disclosures(const Json& reply) {
    Json disclosures = Json::array();
    // A refused reply yields an empty array rather than null, so the caller always receives a
    // list.
    if (!artifact_download_link_issued(reply)) return disclosures;
    const Json& link = link_of(reply);
    Json grant{{"grant", "artifact_download"},
               {"description", "download scoped artifact bytes to the requesting machine"},
               {"risk",
                "authorized artifact bytes leave the retaining node or explicit storage through an explicit "
                "download/export operation"},
               {"coordinator_policy_limited", true},
               {"authorization_required", true},
               {"explicit_user_action_required", true},
               {"short_lived", core::has_member(link, "expires_at_epoch_seconds")},
               {"scoped_token_digest_present", core::has_member(link, "scoped_token_digest")},
               {"token_material_returned", false},
               {"guessable_public_url", false},
               {"cross_tenant_reuse_allowed", false},
               {"unauthorized_project_reuse_allowed", false},
               {"default_durable_store_assumed", false},
               {"external_website_required", false}};
    // The same copy rule as the session summary, except that `url_path` is not part of the grant.
    for (const char* key :
         {"tenant", "project", "process", "artifact", "actor", "source", "max_bytes", "expires_at_epoch_seconds"})
        grant[key] = copied(link, key);
    disclosures.push_back(std::move(grant));
    return disclosures;
}

Json artifact_stream_summary(const Json& reply) {
    // Unlike `copied`, this keeps a typed default, so a counter or flag missing from the reply
    // reports 0 or false rather than null.
    auto copied_or = [&](std::string_view key, Json fallback) {
        return core::member_or(reply, key, std::move(fallback));
    };
    // `status` reuses `refusal_status`, so an accepted stream reply reports its own type. `error`
    // is the raw `message`, or null when there is none.
    Json summary{{"status", refusal_status(reply)},
                 {"streamed_bytes", copied_or("streamed_bytes", 0)},
                 {"charged_download_bytes", copied_or("charged_download_bytes", 0)},
                 {"content_bytes_available", copied_or("content_bytes_available", false)},
                 {"content_offset", copied(reply, "content_offset")},
                 {"content_eof", copied_or("content_eof", false)},
                 {"content_source", copied(reply, "content_source")},
                 {"content_material_returned_in_report", false},
                 {"error", copied(reply, "message")}};
    // `machine_error` is added only when the type is not the stream reply type. A successful
    // stream summary therefore has no such key, and a reply without a text type always gets one.
    const std::string* type = core::text_member(reply, "type");
    if (!type || *type != core::kArtifactStreamReplyType)
        summary["machine_error"] =
            artifact_response_machine_error(reply, kStreamRefused, errors::cli_category::connectivity);
    return summary;
}

Json artifact_export_plan_summary(const Json& response, const std::filesystem::path& local_path) {
    // Converted before the reply is inspected, so a path that is not UTF-8 throws for accepted and
    // refused replies alike.
    const std::string path_text = core::path_json_text(local_path);
    if (!artifact_export_accepted(response)) {
        return Json{{"status", refusal_status(response)},
                    {"explicit_user_action", true},
                    {"local_path", path_text},
                    {"local_bytes_written_by_cli", false},
                    {"default_durable_store_assumed", false},
                    {"error", coordinator::response_error_message(response, kExportRefused)},
                    {"machine_error",
                     artifact_response_machine_error(response, kExportRefused, errors::cli_category::connectivity)}};
    }
    // Copied once by value. The transport, scope and rendezvous members below are all read from
    // this copy, and `authorization_digest` is only tested for presence.
    const Json plan = copied(response, "plan");
    return Json{{"status", "transfer_plan_created"},
                {"explicit_user_action", true},
                {"local_path", path_text},
                {"local_bytes_written_by_cli", false},
                {"writes_require_data_plane_followup", true},
                {"default_durable_store_assumed", false},
                {"artifact_size_bytes", copied(response, "artifact_size_bytes")},
                {"source_node", copied(response, "source_node")},
                {"receiver_node", copied(response, "receiver_node")},
                {"transport", copied(plan, "transport")},
                {"artifact", copied_at(plan, "/scope/object/Artifact")},
                {"tenant", copied_at(plan, "/scope/tenant")},
                {"project", copied_at(plan, "/scope/project")},
                {"process", copied_at(plan, "/scope/process")},
                {"coordinator_assisted_rendezvous", copied(plan, "coordinator_assisted_rendezvous")},
                {"coordinator_bulk_relay_allowed", copied(plan, "coordinator_bulk_relay_allowed")},
                {"authorization_digest_present", core::has_member(plan, "authorization_digest")}};
}

// Matches the offline download summary's shape but has no `local_path`, since this builder
// receives no path.
Json artifact_export_offline_plan_summary() {
    return Json{{"status", "requires_coordinator"},
                {"explicit_user_action", true},
                {"local_bytes_written_by_cli", false},
                {"default_durable_store_assumed", false},
                {"machine_error", errors::cli_error_summary_for_category(errors::cli_category::connectivity,
                                                                         "artifact export requires a coordinator")}};
}

}  // namespace brindlemoor::cli::commands::artifact
