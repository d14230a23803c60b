// The output artifacts the nodes reported with their mains' ends: a scoped, short-lived download
// link, the stream of its bytes (the coordinator keeps each link's position), and a transfer
// plan to another node of the project.

#include <algorithm>

#include "core/base64.hpp"
#include "core/digest.hpp"
#include "service.hpp"

namespace local_services {

namespace core = brindlemoor::core;

namespace {

// Links expire 300 seconds after creation: the expiry kept in the link uses Clock, while the reply
// reports a wall-clock epoch computed with the same lifetime.
constexpr std::chrono::seconds kLinkLifetime{300};
// Caps each streamed piece at 262144 bytes, whatever `chunk_bytes` asks for.
constexpr std::uint64_t kLargestChunk = 262144;

// Whether `named` names the artifact at `path`: by the whole path, as `artifact list` shows it,
// or by its last piece.
bool names_artifact(const std::string& path, const std::string& named) {
    // For the path "out/report.txt" both "out/report.txt" and "report.txt" match; a path without a
    // slash matches only by its whole text.
    const std::size_t slash = path.rfind('/');
    return named == path || (slash != std::string::npos && named == path.substr(slash + 1));
}

}  // namespace

// The latest event of the request's scope whose artifact has that id.
const Coordinator::Event* Coordinator::artifact_event(const Json& payload, const std::string& artifact) const {
    // Events match when their scope begins with the key built from tenant, project and an empty
    // last part.
    const std::string scope = key(text(payload, "tenant"), text(payload, "project"), "");
    const Event* found = nullptr;
    // The loop never stops early, so among several matching events the one furthest along
    // `events_` wins, including when a bare file name matches artifacts in different directories.
    for (const Event& event : events_) {
        const std::string* path = core::text_member(event.event, "artifact_path");
        if (path && event.scope.rfind(scope, 0) == 0 && names_artifact(*path, artifact)) found = &event;
    }
    if (!found) refuse("no artifact of that id in this project", Json{{"artifact", artifact}});
    return found;
}

Json Coordinator::create_download_link(const Json& payload, const Caller& caller) {
    const std::string& tenant = text(payload, "tenant");
    const std::string& project = text(payload, "project");
    const std::string& artifact = text(payload, "artifact");
    // `max_bytes` is required; a value of 0 lets only an empty artifact be streamed, because any
    // non-empty piece then exceeds the limit.
    const std::optional<std::uint64_t> max_bytes = core::count_member(payload, "max_bytes");
    if (!max_bytes) refuse("request omitted `max_bytes`");
    // The artifact must exist in the caller's project before a link is made.
    const Event& event = *artifact_event(payload, artifact);

    // Only the digest of the random token is kept and returned, and `open_download_stream` looks
    // the link up by this same digest.
    const std::string token_digest = core::Digest::sha256(random_token("link-")).text();
    // Every new link starts at position 0.
    links_[token_digest] = DownloadLink{tenant, project, artifact, *max_bytes, 0, Clock::now() + kLinkLifetime};
    const Json& facts = event.event;
    return Json{
        {"type", "artifact_download_link"},
        {"link",
         {{"tenant", tenant},
          {"project", project},
          {"process", core::member_or(facts, "process", nullptr)},
          {"artifact", artifact},
          {"actor", caller.actor},
          {"source", "coordinator_copy_of_node_output"},
          // The bytes come over the control connection (open_artifact_download_stream), not a URL.
          {"url_path", nullptr},
          {"expires_at_epoch_seconds", wall_clock_seconds() + kLinkLifetime.count()},
          {"max_bytes", *max_bytes},
          {"scoped_token_digest", token_digest},
          {"policy_context_digest",
           core::Digest::from_parts({"download-policy:v1", tenant, project, artifact, caller.actor.dump()}).text()},
          {"artifact_digest", core::member_or(facts, "artifact_digest", nullptr)},
          {"artifact_size_bytes", core::member_or(facts, "artifact_size_bytes", nullptr)}}}};
}

Json Coordinator::open_download_stream(const Json& payload) {
    const std::string& token_digest = text(payload, "token_digest");
    auto it = links_.find(token_digest);
    if (it == links_.end()) refuse("not authorized: the download link is not known");
    DownloadLink& link = it->second;
    // The comparison is strict, so a request at the exact expiry instant still passes.
    if (Clock::now() > link.expires) refuse("not authorized: the download link has expired");
    // A link serves only the tenant, project and artifact it was issued for.
    if (link.tenant != text(payload, "tenant") || link.project != text(payload, "project") ||
        link.artifact != text(payload, "artifact")) {
        refuse("not authorized: the download link was issued for another artifact");
    }
    const std::optional<std::uint64_t> chunk = core::count_member(payload, "chunk_bytes");
    if (!chunk || *chunk == 0) refuse("chunk_bytes must be a whole number above 0");
    // The event is looked up again on every call, so the bytes come from whichever matching event
    // is latest at that moment.
    const Event& event = *artifact_event(payload, link.artifact);
    const std::string& bytes = event.artifact_bytes;
    // Clamping keeps `substr` in range if the position is past the end of the current bytes.
    const std::size_t offset = std::min(link.position, bytes.size());
    // With a 600000-byte artifact and `chunk_bytes` 1000000, successive calls return 262144,
    // 262144 and 75712 bytes, and the third reports EOF.
    const std::string piece = bytes.substr(offset, std::min<std::uint64_t>(*chunk, kLargestChunk));
    // The limit applies to the running total. With `max_bytes` 300000, the second 262144-byte
    // piece would end at 524288 and is refused. The refusal comes before the position moves, so
    // the link stays where it was.
    if (offset + piece.size() > link.max_bytes) refuse("download limit exceeded for this link");
    // Once the end is reached, later calls return an empty piece at the end offset with EOF true.
    link.position = offset + piece.size();
    return Json{{"type", "artifact_download_stream"},
                {"content_bytes_available", true},
                {"content_offset", offset},
                {"content_base64", core::base64_encode(piece)},
                {"content_eof", link.position >= bytes.size()},
                {"content_source", "coordinator_copy_of_node_output"},
                {"streamed_bytes", link.position},
                {"charged_download_bytes", link.position}};
}

// The stand-in's nodes cannot reach each other: the coordinator, which holds the bytes, relays.
Json Coordinator::export_artifact(const Json& payload) {
    const std::string& tenant = text(payload, "tenant");
    const std::string& project = text(payload, "project");
    const std::string& artifact = text(payload, "artifact");
    const std::string& receiver = text(payload, "receiver_node");
    // The artifact must exist in the project before the receiver is checked.
    const Event& event = *artifact_event(payload, artifact);
    // The receiver counts as known if it is attached under this tenant and project, or if any
    // enrolled node carries the same node, tenant and project.
    bool known = attached_.count(key(tenant, project, receiver)) > 0;
    for (const auto& [token, node] : enrolled_) {
        known |= node.node == receiver && node.tenant == tenant && node.project == project;
    }
    if (!known) refuse("the receiver node is not attached in this project", Json{{"receiver_node", receiver}});
    const Json& facts = event.event;
    return Json{{"type", "artifact_export_plan"},
                {"artifact_size_bytes", core::member_or(facts, "artifact_size_bytes", nullptr)},
                {"source_node", core::member_or(facts, "node", nullptr)},
                {"receiver_node", receiver},
                {"plan",
                 {{"transport", "coordinator_relay"},
                  {"coordinator_assisted_rendezvous", false},
                  {"coordinator_bulk_relay_allowed", true},
                  {"authorization_digest", core::Digest::sha256(random_token("export-")).text()},
                  {"scope",
                   {{"object", {{"Artifact", artifact}}},
                    {"tenant", tenant},
                    {"project", project},
                    {"process", core::member_or(facts, "process", nullptr)}}}}}};
}

}  // namespace local_services
