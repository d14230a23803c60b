// The report fragments of artifact replies: what an issued link grants and what a refusal
// says, one stream reply, and the export's transfer plan, with their copies of present nulls
// and their defaults for absent members.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/artifact/summaries.hpp"
#include "cli/errors/classification.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
using core::Json;

namespace {

// Sets every link member the two summaries read, so each copy shows up; tenant, project, actor and
// expiry reappear unchanged below, while the two digests show only as presence flags.
const Json kFullLink{{"tenant", "acme"},
                     {"project", "rocket"},
                     {"process", "vp-1"},
                     {"artifact", "report.json"},
                     {"actor", "ada"},
                     {"source", "retaining_node"},
                     {"url_path", "/api/v1/artifacts/report.json/stream"},
                     {"expires_at_epoch_seconds", 1900000000},
                     {"max_bytes", 4096},
                     {"scoped_token_digest", "sha256:70ken"},
                     {"policy_context_digest", "sha256:p0l1cy"}};

// Wraps a link in a reply whose type is exactly artifact_download_link; a type that is
// case-changed or padded is taken as a refusal, even with this same link.
Json issued(Json link) { return Json{{"type", "artifact_download_link"}, {"link", std::move(link)}}; }

Json machine_error(std::string_view category, std::string_view message) {
    // Expected machine errors come from the same classifier the summaries use, so these tests fix
    // which category is chosen, not the classifier's wording.
    return cli::errors::cli_error_summary_for_category(category, message);
}

}  // namespace

TEST(ArtifactSummaries, IssuedLinkSessionAndGrant) {
    // An issued link yields fixed status and policy flags plus copies of the link's scope members;
    // token_material_returned stays false and the digest text itself does not appear.
    EXPECT_EQ(cli::commands::artifact::artifact_download_session_summary(issued(kFullLink)),
              (Json{{"status", "download_link_issued"},
                    {"link_issued", true},
                    {"explicit_user_action_required", true},
                    {"coordinator_preflight", "completed_before_link_issued"},
                    {"tenant", "acme"},
                    {"project", "rocket"},
                    {"process", "vp-1"},
                    {"artifact", "report.json"},
                    {"actor", "ada"},
                    {"source", "retaining_node"},
                    {"url_path", "/api/v1/artifacts/report.json/stream"},
                    {"expires_at_epoch_seconds", 1900000000},
                    {"max_bytes", 4096},
                    {"token_material_returned", false},
                    {"scoped_token_digest_present", true},
                    {"policy_context_digest_present", true},
                    {"authorization_required", true},
                    {"short_lived", true},
                    {"guessable_public_url", false},
                    {"cross_tenant_usable", false},
                    {"unauthorized_project_usable", false},
                    {"default_durable_store_assumed", false}}));
    // The grant list holds one entry for the issued link, repeating its scope and limits but not
    // its url_path.
    EXPECT_EQ(cli::commands::artifact::artifact_download_grant_disclosures(issued(kFullLink)),
              Json::array({Json{{"grant", "artifact_download"},
                                {"description", "download scoped artifact bytes to the requesting machine"},
                                {"risk",
                                 "authorized artifact bytes leave the retaining node or explicit storage "
                                 "through an explicit download/export operation"},
                                {"coordinator_policy_limited", true},
                                {"authorization_required", true},
                                {"explicit_user_action_required", true},
                                {"tenant", "acme"},
                                {"project", "rocket"},
                                {"process", "vp-1"},
                                {"artifact", "report.json"},
                                {"actor", "ada"},
                                {"source", "retaining_node"},
                                {"max_bytes", 4096},
                                {"expires_at_epoch_seconds", 1900000000},
                                {"short_lived", true},
                                {"scoped_token_digest_present", true},
                                {"token_material_returned", false},
                                {"guessable_public_url", false},
                                {"cross_tenant_reuse_allowed", false},
                                {"unauthorized_project_reuse_allowed", false},
                                {"default_durable_store_assumed", false},
                                {"external_website_required", false}}}));
}

TEST(ArtifactSummaries, LinkCopiesPresentNullsAndDefaultsAbsentMembers) {
    struct Case {
        std::string name;
        Json reply;
        Json copied_artifact;  // what `artifact` reads in both records
        bool token, policy, short_lived;
    };
    Json nulls = kFullLink;
    // Keeps every key of the full link but sets each value to null, to test presence apart from
    // value.
    for (auto& [key, value] : nulls.items()) value = nullptr;
    // A present null counts as present: with every member null the digest flags and short_lived
    // come out true, while a missing or non-object link, or one with only artifact, gives false.
    // The artifact is copied whatever its type, so 7 stays a number.
    const std::vector<Case> cases = {
        {"no link at all", Json{{"type", "artifact_download_link"}}, nullptr, false, false, false},
        {"a link that is not an object", Json{{"type", "artifact_download_link"}, {"link", "x"}}, nullptr, false, false,
         false},
        {"every member a present null", issued(nulls), nullptr, true, true, true},
        {"a number where text is usual", issued(Json{{"artifact", 7}}), 7, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json session = cli::commands::artifact::artifact_download_session_summary(c.reply);
        EXPECT_EQ(session.at("status"), "download_link_issued");
        EXPECT_EQ(session.at("artifact"), c.copied_artifact);
        EXPECT_EQ(session.at("scoped_token_digest_present"), c.token);
        EXPECT_EQ(session.at("policy_context_digest_present"), c.policy);
        EXPECT_EQ(session.at("short_lived"), c.short_lived);
        const Json grants = cli::commands::artifact::artifact_download_grant_disclosures(c.reply);
        ASSERT_EQ(grants.size(), 1u);
        EXPECT_EQ(grants[0].at("artifact"), c.copied_artifact);
        EXPECT_EQ(grants[0].at("short_lived"), c.short_lived);
        EXPECT_EQ(grants[0].at("scoped_token_digest_present"), c.token);
        // No case's grant entry carries url_path, not even when the link holds it as a present
        // null.
        EXPECT_FALSE(grants[0].contains("url_path"));
    }
}

TEST(ArtifactSummaries, RefusedLinkCarriesItsMachineError) {
    struct Case {
        std::string name;
        Json reply;
        Json status;
        std::string error;
        std::string category;
    };
    const std::string fallback = "coordinator rejected artifact download";
    // The status is the reply's type when that is text and coordinator_response otherwise; the
    // error is the message when it is text and this fallback otherwise. The category is classified
    // from that error, so the quota message gives quota, while unknown text and the fallback give
    // connectivity.
    const std::vector<Case> cases = {
        {"another word, no message", Json{{"type", "artifact_download_denied"}}, "artifact_download_denied", fallback,
         "connectivity"},
        {"type differing in case",
         [] {
             // A full link under a type that differs only in letter case still counts as refused,
             // and none of its members are copied.
             Json r = issued(kFullLink);
             r["type"] = "Artifact_Download_Link";
             return r;
         }(),
         "Artifact_Download_Link", fallback, "connectivity"},
        {"type with a trailing blank", Json{{"type", "artifact_download_link "}}, "artifact_download_link ", fallback,
         "connectivity"},
        {"no text type", Json{{"type", 3}, {"message", "quota exceeded for artifact downloads"}},
         "coordinator_response", "quota exceeded for artifact downloads", "quota"},
        {"a message no rule knows", Json{{"type", "nope"}, {"message", "the moon is full"}}, "nope", "the moon is full",
         "connectivity"},
        {"a message that is not text", Json{{"type", "nope"}, {"message", 42}}, "nope", fallback, "connectivity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cli::commands::artifact::artifact_download_session_summary(c.reply),
                  (Json{{"status", c.status},
                        {"link_issued", false},
                        {"explicit_user_action_required", true},
                        {"error", c.error},
                        {"machine_error", machine_error(c.category, c.error)}}));
        // A refusal discloses no grants at all.
        EXPECT_EQ(cli::commands::artifact::artifact_download_grant_disclosures(c.reply), Json::array());
    }
    // Without a coordinator the summary still carries a connectivity machine error with its own
    // fixed message.
    EXPECT_EQ(cli::commands::artifact::artifact_download_offline_session_summary().at("machine_error"),
              machine_error("connectivity", "artifact download requires a coordinator"));
}

TEST(ArtifactSummaries, StreamSummaryNeverShowsThePiece) {
    // Each member missing from the stream reply falls back to zero, false or null.
    const Json defaults{{"status", "artifact_download_stream"},
                        {"streamed_bytes", 0},
                        {"charged_download_bytes", 0},
                        {"content_bytes_available", false},
                        {"content_offset", nullptr},
                        {"content_eof", false},
                        {"content_source", nullptr},
                        {"content_material_returned_in_report", false},
                        {"error", nullptr}};
    EXPECT_EQ(cli::commands::artifact::artifact_stream_summary(Json{{"type", "artifact_download_stream"}}), defaults);

    // Present members are copied as they are, so the text "ten" stays in charged_download_bytes
    // and a null message leaves error null; content_base64 is dropped from the summary, so the
    // artifact bytes stay out of the report.
    const Json full{{"type", "artifact_download_stream"}, {"streamed_bytes", 10}, {"charged_download_bytes", "ten"},
                    {"content_bytes_available", true},    {"content_offset", 4},  {"content_eof", true},
                    {"content_source", "node-a"},         {"message", nullptr},   {"content_base64", "c2VjcmV0"}};
    // The expected summary is the input minus type, message and content_base64, plus status, the
    // report flag and a null error.
    Json expected = full;
    expected.erase("type");
    expected.erase("message");
    expected.erase("content_base64");
    expected["status"] = "artifact_download_stream";
    expected["content_material_returned_in_report"] = false;
    expected["error"] = nullptr;
    EXPECT_EQ(cli::commands::artifact::artifact_stream_summary(full), expected);

    // A reply typed error puts its message in error and in a connectivity machine error, and
    // status copies the type.
    const Json made_here{{"message", "artifact reverse stream returned offset 3, expected 2"}, {"type", "error"}};
    const Json summary = cli::commands::artifact::artifact_stream_summary(made_here);
    EXPECT_EQ(summary.at("status"), "error");
    EXPECT_EQ(summary.at("error"), made_here.at("message"));
    EXPECT_EQ(summary.at("machine_error"), machine_error("connectivity", made_here.at("message").get<std::string>()));
    // A reply that is not an object, here an array, gets the stream fallback message.
    EXPECT_EQ(cli::commands::artifact::artifact_stream_summary(Json::array()).at("machine_error"),
              machine_error("connectivity", "coordinator rejected artifact download stream"));
}

TEST(ArtifactSummaries, ExportPlanAcceptedAndRejected) {
    // The plan nests the artifact name under scope.object.Artifact; authorization_digest is a
    // present null, which still reads as present.
    const Json plan{
        {"transport", "direct_quic"},
        {"coordinator_assisted_rendezvous", true},
        {"coordinator_bulk_relay_allowed", false},
        {"authorization_digest", nullptr},
        {"artifact_size_bytes", 999},
        {"scope",
         {{"object", {{"Artifact", "report.json"}}}, {"tenant", "acme"}, {"project", "rocket"}, {"process", "vp-1"}}}};
    // The summary's artifact_size_bytes, source_node and receiver_node come from the top-level
    // reply, so 12 wins over the plan's 999 and the null receiver stays null.
    const Json accepted{{"type", "artifact_export_plan"},
                        {"plan", plan},
                        {"artifact_size_bytes", 12},
                        {"source_node", "node-a"},
                        {"receiver_node", nullptr}};
    EXPECT_EQ(cli::commands::artifact::artifact_export_plan_summary(accepted, "out/report.json"),
              (Json{{"status", "transfer_plan_created"},
                    {"explicit_user_action", true},
                    {"local_path", "out/report.json"},
                    {"local_bytes_written_by_cli", false},
                    {"writes_require_data_plane_followup", true},
                    {"default_durable_store_assumed", false},
                    {"artifact_size_bytes", 12},
                    {"source_node", "node-a"},
                    {"receiver_node", nullptr},
                    {"transport", "direct_quic"},
                    {"artifact", "report.json"},
                    {"tenant", "acme"},
                    {"project", "rocket"},
                    {"process", "vp-1"},
                    {"coordinator_assisted_rendezvous", true},
                    {"coordinator_bulk_relay_allowed", false},
                    {"authorization_digest_present", true}}));

    // Without a plan (or with one that is not an object) every plan copy is null.
    for (const Json& without :
         {Json{{"type", "artifact_export_plan"}}, Json{{"type", "artifact_export_plan"}, {"plan", Json::array({1})}}}) {
        // With no usable plan and no top-level size, every copied member is null rather than
        // missing.
        const Json summary = cli::commands::artifact::artifact_export_plan_summary(without, "r");
        for (const char* key : {"transport", "artifact", "tenant", "project", "process", "artifact_size_bytes",
                                "coordinator_assisted_rendezvous", "coordinator_bulk_relay_allowed"})
            EXPECT_EQ(summary.at(key), nullptr) << key;
        // Presence of the authorization digest is reported as false, not null, when there is no
        // plan.
        EXPECT_EQ(summary.at("authorization_digest_present"), false);
    }

    struct Rejected {
        Json reply;
        Json status;
        std::string error;
        std::string category;
    };
    const std::string fallback = "coordinator rejected artifact export";
    // A type differing only in case is refused even with a valid plan, and a reply with no type
    // reports coordinator_response; the capability message classifies as capability.
    for (const auto& r : std::vector<Rejected>{
             {Json{{"type", "Artifact_Export_Plan"}, {"plan", plan}}, "Artifact_Export_Plan", fallback, "connectivity"},
             {Json{{"message", "receiver node lacks capability VfsArtifacts"}}, "coordinator_response",
              "receiver node lacks capability VfsArtifacts", "capability"},
         }) {
        SCOPED_TRACE(r.reply.dump());
        // Refused plans keep the local path and two fixed flags, but drop
        // writes_require_data_plane_followup and every plan copy.
        EXPECT_EQ(cli::commands::artifact::artifact_export_plan_summary(r.reply, "./r.bin"),
                  (Json{{"status", r.status},
                        {"explicit_user_action", true},
                        {"local_path", "./r.bin"},
                        {"local_bytes_written_by_cli", false},
                        {"default_durable_store_assumed", false},
                        {"error", r.error},
                        {"machine_error", machine_error(r.category, r.error)}}));
    }
    // A local path holding a byte that is not valid UTF-8 fails even for an accepted reply, and
    // this message is the whole failure chain.
    EXPECT_EQ(
        testkit::failure_chain([&] { cli::commands::artifact::artifact_export_plan_summary(accepted, "bad\xff"); }),
        "path contains invalid UTF-8 characters");
}
