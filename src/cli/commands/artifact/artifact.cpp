/*
 * Builds the reports of artifact list, download and export, and registers their command-table
 * rows. Each report starts from the parsed options and fills the process scope from the stored
 * session before it looks for a coordinator. List reads task events; download and export return a
 * requires_coordinator report without connecting when no coordinator is set. With a coordinator,
 * download and export open one JSON-line connection and send every request of the command over it:
 * the link request, any stream requests and export's follow-up download. The report records how
 * many of those requests completed.
 */
#include "cli/commands/artifact/artifact.hpp"

#include "cli/commands/artifact/readable.hpp"
#include "cli/commands/artifact/download.hpp"
#include "cli/commands/artifact/summaries.hpp"
#include "cli/coordinator/client.hpp"
#include "cli/state/context.hpp"
#include "cli/coordinator/task_events.hpp"
#include "cli/state/process_scope.hpp"

namespace brindlemoor::cli::commands::artifact {

using core::Json;

namespace {

// What the local write did, laid over the export plan.
void overlay_local_export(Json& plan, const Json& local_export) {
    // Defaults cover members the local record may lack: the skipped record has no
    // content_bytes_available, so the plan shows false for it.
    plan["local_bytes_written_by_cli"] = core::member_or(local_export, "local_bytes_written_by_cli", false);
    plan["local_export_status"] = core::member_or(local_export, "status", "unknown");
    plan["content_bytes_available"] = core::member_or(local_export, "content_bytes_available", false);
    // Only a successful write carries bytes_written, and then no data-plane follow-up remains;
    // otherwise the plan keeps the value its summary gave.
    if (const Json* written = core::member(local_export, "bytes_written")) {
        plan["bytes_written"] = *written;
        plan["writes_require_data_plane_followup"] = false;
    }
}

}  // namespace

frontend::CommandReport artifact_list_report_with_session(const ArtifactListArgs& args,
                                                          const std::optional<state::StoredCliSession>& session) {
    // hydrate_process_scope changes the scope in place, so it works on a copy and the parsed args
    // stay as given.
    state::CliScopeArgs scope = args.scope;
    state::hydrate_process_scope(scope, session);
    coordinator::ReportTaskEvents events =
        coordinator::task_events_for_report(scope.coordinator, scope, args.process, session);
    // Artifacts are summarized from every fetched event, while the report shows only events.shown.
    Json artifacts = coordinator::artifact_summaries(events.fetched);
    return Json{{"command", "artifact list"},
                {"process", core::text_or_null(args.process)},
                {"source", "task_events"},
                {"artifacts", std::move(artifacts)},
                {"default_durable_store_assumed", false},
                {"events", std::move(events.shown)}};
}

frontend::CommandReport artifact_download_report_with_session(const ArtifactDownloadArgs& args,
                                                              const std::optional<state::StoredCliSession>& session) {
    // This is computed before the coordinator check, so the offline report also names the
    // destination, or shows null without --to.
    const Json to = args.to ? Json(core::path_json_text(*args.to)) : Json(nullptr);
    state::CliScopeArgs scope = args.scope;
    state::hydrate_process_scope(scope, session);
    Json report{
        {"command", "artifact download"}, {"artifact", args.artifact}, {"max_bytes", args.max_bytes}, {"to", to}};
    // With no coordinator, the report gets the offline summary and an empty disclosure list, and
    // no connection is opened.
    if (!scope.coordinator) {
        report["status"] = "requires_coordinator";
        report["download_session"] = artifact_download_offline_session_summary();
        report["grant_disclosures"] = Json::array();
        return report;
    }
    const std::string& coordinator = *scope.coordinator;
    cli::coordinator::JsonLineSession connection = cli::coordinator::JsonLineSession::connect(coordinator);
    const cli::coordinator::CoordinatorTarget target{connection, coordinator, scope, session};
    // The link request is the first request on the connection; a download's stream requests follow
    // on the same connection.
    Json reply = request_artifact_download_link(target, args.artifact, args.max_bytes);
    report["coordinator"] = coordinator;
    report["download_session"] = artifact_download_session_summary(reply);
    report["grant_disclosures"] = artifact_download_grant_disclosures(reply);
    // There are three cases. Without --to, local_download stays null even when a link was issued.
    // An issued link with --to streams the file. A refused link with --to records
    // download_link_failed for the path.
    if (!args.to) {
        report["local_download"] = nullptr;
    } else if (artifact_download_link_issued(reply)) {
        report["local_download"] = download_link_to_path(target, args.artifact, args.max_bytes, *args.to, reply);
    } else {
        report["local_download"] =
            download_link_failed_result(core::path_json_text(*args.to), reply, RefusedLinkOf::Download);
    }
    // The reply is moved in last because the branches above still read it; the copy shown has its
    // scoped token digest redacted.
    report["response"] = link_reply_for_report(std::move(reply));
    // This is read after every request of the command has been sent, so the count covers the
    // stream requests too.
    report["coordinator_session_requests"] = connection.completed_requests();
    return report;
}

frontend::CommandReport artifact_export_report_with_session(const ArtifactExportArgs& args,
                                                            const std::optional<state::StoredCliSession>& session) {
    // The args are copied so the hydrated scope can go to the follow-up write, while the report
    // fields still come from the original args.
    ArtifactExportArgs resolved = args;
    state::hydrate_process_scope(resolved.scope, session);
    Json report{{"command", "artifact export"}, {"artifact", args.artifact}, {"receiver_node", args.receiver_node}};
    // As in download, the offline report opens no connection; here --to is required, so `to` is
    // always text.
    if (!resolved.scope.coordinator) {
        report["to"] = core::path_json_text(args.to);
        report["status"] = "requires_coordinator";
        report["export_plan"] = artifact_export_offline_plan_summary();
        report["grant_disclosures"] = Json::array();
        return report;
    }
    const std::string& coordinator = *resolved.scope.coordinator;
    cli::coordinator::JsonLineSession connection = cli::coordinator::JsonLineSession::connect(coordinator);
    // direct_connectivity and an empty failure_reason are sent as fixed values; the options offer
    // no way to change them.
    Json request = artifact_request(coordinator, session,
                                    Json{{"type", "export_artifact_to_node"},
                                         {"artifact", args.artifact},
                                         {"receiver_node", args.receiver_node},
                                         {"direct_connectivity", true},
                                         {"failure_reason", ""}},
                                    resolved.scope);
    Json reply = connection.request(std::move(request));
    // The path text is needed from here on; an unprintable path stops before anything is written.
    Json plan = artifact_export_plan_summary(reply, args.to);
    Json local_export;
    // Only an accepted export is followed by a local write: a second link request and a download
    // on the same connection, with the 64 MiB limit. A rejected export gets a skipped record
    // carrying the reply's machine error instead.
    if (artifact_export_accepted(reply)) {
        local_export = artifact_export_local_write_followup(
            cli::coordinator::CoordinatorTarget{connection, coordinator, resolved.scope, session}, resolved);
    } else {
        local_export =
            Json{{"status", "skipped"},
                 {"explicit_user_action", true},
                 {"local_path", core::path_json_text(args.to)},
                 {"local_bytes_written_by_cli", false},
                 {"machine_error", artifact_response_machine_error(reply, "coordinator rejected artifact export",
                                                                   errors::cli_category::connectivity)}};
    }
    overlay_local_export(plan, local_export);
    report["to"] = core::path_json_text(args.to);
    report["coordinator"] = coordinator;
    // The skipped record has no grant_disclosures, so in that case the report gets an empty array.
    report["grant_disclosures"] = core::member_or(local_export, "grant_disclosures", Json::array());
    report["export_plan"] = std::move(plan);
    report["local_export"] = std::move(local_export);
    // Unlike the download link reply, the export reply is stored as received.
    report["response"] = std::move(reply);
    report["coordinator_session_requests"] = connection.completed_requests();
    return report;
}

// ---- the group's rows of the command table ----------------------------------------------

using namespace frontend::rows;

std::vector<frontend::CommandNode> command_rows() {
    // Shared by download and export; unlike the options, it sets no long_name.
    const ArgumentDef artifact{.field = "artifact", .kind = K::Text, .required = true};
    return {
        frontend::CommandNode{
            .name = "artifact",
            .subcommands =
                {
                    frontend::CommandNode{
                        .name = "list",
                        .args = frontend::scoped(
                            {ArgumentDef{.field = "process", .long_name = "process", .kind = K::OptionalText}}),
                        .action = frontend::leaf_action(
                            artifact_list_report_with_session,
                            [](const ParsedValues& v) {
                                // process stays unset without --process, and the report then shows
                                // null for it.
                                return ArtifactListArgs{.scope = v.scope(), .process = v.optional_text("process")};
                            },
                            artifact_list_readable),
                    },
                    frontend::CommandNode{
                        .name = "download",
                        .args = frontend::scoped(
                            {artifact,
                             ArgumentDef{.field = "to",
                                         .long_name = "to",
                                         .kind = K::OptionalPath,
                                         .help = "Write the verified artifact bytes to this local path"},
                             ArgumentDef{.field = "max_bytes",
                                         .long_name = "max-bytes",
                                         .kind = K::Unsigned,
                                         .default_text = "67108864"}}),
                        .action = frontend::leaf_action(artifact_download_report_with_session,
                                                        [](const ParsedValues& v) {
                                                            // No readable function is given for download or
                                                            // export, unlike list. The max_bytes default of
                                                            // 67108864 bytes equals kExportLocalWriteMaxBytes.
                                                            return ArtifactDownloadArgs{
                                                                .scope = v.scope(),
                                                                .artifact = v.text("artifact"),
                                                                .to = v.optional_path("to"),
                                                                .max_bytes = v.number("max_bytes")};
                                                        }),
                    },
                    frontend::CommandNode{
                        .name = "export",
                        .args = frontend::scoped({artifact,
                                                  ArgumentDef{.field = "to",
                                                              .long_name = "to",
                                                              .kind = K::Path,
                                                              .required = true},
                                                  ArgumentDef{.field = "receiver_node",
                                                              .long_name = "receiver-node",
                                                              .kind = K::Text,
                                                              .default_text = "node-local"}}),
                        .action = frontend::leaf_action(artifact_export_report_with_session,
                                                        [](const ParsedValues& v) {
                                                            // receiver_node falls back to "node-local" without
                                                            // --receiver-node; `to` is required, so path() is
                                                            // read without a check.
                                                            return ArtifactExportArgs{
                                                                .scope = v.scope(),
                                                                .artifact = v.text("artifact"),
                                                                .to = v.path("to"),
                                                                .receiver_node = v.text("receiver_node")};
                                                        }),
                    },
                },
        }};
}

}  // namespace brindlemoor::cli::commands::artifact
