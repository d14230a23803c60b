#pragma once
// An artifact served by the scripted coordinator through the download link and the reverse
// stream, the way a coordinator relays it from the retaining node: the link publishes the
// size and digest and a scoped token, and each stream request gets the next piece of at most
// the requested size from the position the server keeps. Knobs let a test bend the replies.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "scripted_coordinator.hpp"

namespace scripted {

class ServedArtifact {
public:
    ServedArtifact(std::string id, std::string bytes);

    // Answers create_artifact_download_link and open_artifact_download_stream on `coordinator`
    // for as long as this value lives (it must outlive the coordinator's use of it).
    void serve(ScriptedCoordinator& coordinator);

    // The link reply to a link request frame: `link` with the scope of the request, the real
    // size and digest, the scoped token and `link_overrides` merged over them.
    Json link_reply(const Frame& frame) const;
    // The reply to one stream request frame, as the exact text sent.
    std::string stream_reply(const Frame& frame);

    const std::string& id() const { return id_; }
    const std::string& bytes() const { return bytes_; }
    const std::string& digest() const { return digest_; }              // "sha256:..." of the bytes
    static constexpr const char* kTokenDigest = "sha256:5c0ped70ken";  // what the link issues

    // Members merged into the link (a null value stays as a present null; `remove_from_link` drops).
    Json link_overrides = Json::object();
    std::vector<std::string> remove_from_link;
    // Replies without bytes before the first piece; each stream request before that gets one.
    std::size_t pending_before_bytes = 0;
    // Waited before every stream reply but the first: a relay that trickles, so that a test can
    // act while the client holds part of the artifact.
    std::chrono::milliseconds trickle{0};
    // Sees and may change each stream reply before it is sent (index from 0, in request order).
    std::function<void(std::size_t index, Json& reply)> tweak;
    // Replaces whole stream replies by index (raw text, JSON or not); none when it gives "".
    std::function<std::string(std::size_t index)> raw_reply;

    std::size_t stream_requests() const;

private:
    std::string id_;
    std::string bytes_;
    std::string digest_;
    mutable std::mutex mutex_;
    std::size_t position_ = 0;
    std::size_t requests_ = 0;
};

}  // namespace scripted
