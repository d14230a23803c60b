#pragma once
// Receiving an artifact from the coordinator's reverse stream: the client asks again and again
// for the next piece, and each reply is checked against the bytes received so far and the
// limits, written to the file being made and hashed. The stream ends with the reply that
// closes it, a reply of another kind, or a failure reply made here in the coordinator's form.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "core/files.hpp"
#include "core/json.hpp"

namespace brindlemoor::core {

inline constexpr std::string_view kArtifactStreamReplyType = "artifact_download_stream";

// What one stream request asks for: 1 for an empty artifact, else its size up to 256 KiB.
std::uint64_t artifact_stream_chunk_bytes(std::uint64_t published_size);

// How the wait for the retaining node is paced: a pause after each reply without bytes, and a
// bound after which such a reply ends the stream. Tests replace the clock and the pause.
struct ArtifactStreamPacing {
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
    };
    std::chrono::milliseconds idle_pause{25};
    std::chrono::milliseconds idle_limit{120000};
};

struct ArtifactStreamEnd {
    // The coordinator's reply that ended the stream, or {"message", "type": "error"} made here.
    Json final_reply;
    std::uint64_t bytes_received = 0;  // every one of them written to the file and hashed
    std::string sha256_hex;            // of those bytes

    // True when the stream ended with a stream reply (its end of stream), not a failure.
    bool reached_end() const;
};

// Sends stream requests through `next_reply` until one ends the stream. A piece is written only
// after its offset, content and the new total (at most `published_size` and `max_bytes`) are
// checked. Fails (the file is left unpublished) on what `next_reply` throws, "artifact download
// stream returned invalid base64 content" (the decoder's fault as cause), "artifact download
// byte count overflowed" and "write bounded artifact download" (the file's destination and the
// system's error as cause: the temporary file may have no name at all).
ArtifactStreamEnd receive_artifact_stream(const std::function<Json()>& next_reply, AtomicFile& file,
                                          std::uint64_t published_size, std::uint64_t max_bytes,
                                          const ArtifactStreamPacing& pacing = {});

}  // namespace brindlemoor::core
