/*
 * Serves one artifact for a scripted coordinator. `serve` registers two handlers: the link handler
 * resets the read position and returns `link_reply`, and the stream handler returns
 * `stream_reply`. `link_reply` takes the scope from the request, or session placeholders when it
 * is absent, then merges `link_overrides` and drops `remove_from_link`. `stream_reply` works under
 * `mutex_`: it counts the request and lets `raw_reply` take over. Otherwise it checks the token
 * digest and moves the shared position forward by at most `chunk_bytes`.
 */
#include "artifact_serving.hpp"

#include <algorithm>

#include "core/base64.hpp"
#include "core/digest.hpp"

namespace scripted {

namespace {

// The request inside the envelope, unwrapped from the authenticated form.
Json inner_request(const Frame& frame) {
    // Kept by value because `payload` below is a reference into it.
    const Json envelope = frame.json();
    const Json& payload = envelope.at("payload");
    if (payload.value("type", "") == "authenticated") return payload.at("request");
    return payload;
}

// Authenticated requests carry no scope members, so the session placeholder stands in for them.
Json scope_member(const Json& request, const char* key, const char* authenticated) {
    return request.contains(key) ? request[key] : Json(authenticated);
}

}  // namespace

ServedArtifact::ServedArtifact(std::string id, std::string bytes)
    : id_(std::move(id)), bytes_(std::move(bytes)), digest_(brindlemoor::core::Digest::sha256(bytes_).text()) {}

void ServedArtifact::serve(ScriptedCoordinator& coordinator) {
    coordinator.respond("create_artifact_download_link", [this](const Frame& frame) {
        // A new link starts the stream again, so that one server can serve many downloads.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            position_ = 0;
        }
        return Action::reply(link_reply(frame));
    });
    coordinator.respond("open_artifact_download_stream", [this](const Frame& frame) {
        // This is checked before `stream_reply` counts the request, and `requests_` is never
        // reset. So only the server's very first stream reply skips `trickle`, even across new
        // links.
        const bool first = stream_requests() == 0;
        Action action = Action::raw(stream_reply(frame));
        return first ? action : action.after(trickle);
    });
}

Json ServedArtifact::link_reply(const Frame& frame) const {
    const Json request = inner_request(frame);
    Json link{{"tenant", scope_member(request, "tenant", "session-tenant")},
              {"project", scope_member(request, "project", "session-project")},
              {"actor", scope_member(request, "actor_user", "session-user")},
              {"process", "vp-current"},
              {"artifact", request.value("artifact", "")},
              {"source", "retaining_node"},
              {"url_path", "/api/v1/artifacts/" + request.value("artifact", "") + "/stream"},
              {"expires_at_epoch_seconds", 4102444800},
              {"max_bytes", request.value("max_bytes", Json(nullptr))},
              {"scoped_token_digest", kTokenDigest},
              {"policy_context_digest", "sha256:p0l1cy"},
              {"artifact_digest", digest_},
              {"artifact_size_bytes", bytes_.size()}};
    for (const auto& [key, value] : link_overrides.items()) link[key] = value;
    for (const auto& key : remove_from_link) link.erase(key);
    return Json{{"type", "artifact_download_link"}, {"link", std::move(link)}};
}

std::string ServedArtifact::stream_reply(const Frame& frame) {
    const Json request = inner_request(frame);
    std::lock_guard<std::mutex> lock(mutex_);
    // Each stream request counts, refused and raw ones included, so `pending_before_bytes` and the
    // `tweak` indices count them too.
    const std::size_t index = requests_++;
    if (raw_reply) {
        if (std::string raw = raw_reply(index); !raw.empty()) return raw;
    }
    // The token is the stream's credential: a request without the issued one is refused.
    if (request.value("token_digest", Json(nullptr)) != Json(kTokenDigest))
        return Json{{"message", "artifact stream token is not valid for this artifact"}, {"type", "error"}}.dump();

    Json reply{{"type", "artifact_download_stream"}, {"content_source", "retaining_node_reverse_stream"}};
    std::string piece_text;
    bool with_piece = false;
    if (index < pending_before_bytes) {
        reply["content_bytes_available"] = false;
        reply["content_eof"] = false;
    } else {
        // `chunk_bytes` defaults to 1. With 10 bytes and chunk 4, the pieces start at offsets 0, 4
        // and 8 with lengths 4, 4 and 2, and the third sets eof. Once at the end, the length is 0,
        // giving an empty piece with eof true.
        const auto chunk = static_cast<std::size_t>(request.value("chunk_bytes", std::uint64_t{1}));
        const std::size_t length = std::min(chunk, bytes_.size() - position_);
        piece_text = brindlemoor::core::base64_encode(std::string_view(bytes_).substr(position_, length));
        with_piece = true;
        reply["content_bytes_available"] = true;
        reply["content_offset"] = position_;
        position_ += length;
        reply["content_eof"] = position_ == bytes_.size();
    }
    // Both equal the bytes sent so far, which stays 0 through the pending replies.
    reply["streamed_bytes"] = position_;
    reply["charged_download_bytes"] = position_;
    if (tweak) {
        // The piece goes into the JSON here so that `tweak` can see or replace it.
        if (with_piece) reply["content_base64"] = piece_text;
        tweak(index, reply);
        return reply.dump();
    }
    std::string text = reply.dump();
    // The piece is spliced in as it stands: base64 needs no escaping, and a large artifact
    // should not pay for a second pass over its text.
    if (with_piece) text.insert(text.size() - 1, ",\"content_base64\":\"" + piece_text + "\"");
    return text;
}

std::size_t ServedArtifact::stream_requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

}  // namespace scripted
