/*
 * Receives an artifact as a sequence of replies pulled from next_reply, appending each decoded
 * piece to an AtomicFile and a running SHA-256. A piece is accepted only if its offset equals the
 * bytes received so far and the new total stays within both the published size and the caller's
 * limit. Replies with no bytes, and empty pieces that are not the end, pause and ask again until
 * the idle limit is reached. The stream ends on the eof piece, on any non-stream reply, or on a
 * failure reply built here. Decoding, overflow and write failures throw instead.
 */
#include "core/artifact_stream.hpp"

#include <limits>

#include "core/base64.hpp"
#include "core/digest.hpp"
#include "core/error.hpp"

namespace brindlemoor::core {

namespace {

// Upper bound on the chunk size that artifact_stream_chunk_bytes reports.
constexpr std::uint64_t kMaxChunkBytes = 262144;
// What a missing or unusable offset counts as: no stream ever reaches it.
constexpr std::uint64_t kUnknownOffset = std::numeric_limits<std::uint64_t>::max();

Json failure_reply(std::string message) { return Json{{"message", std::move(message)}, {"type", "error"}}; }

bool is_true(const Json& reply, std::string_view key) { return flag_member(reply, key).value_or(false); }

bool is_stream_reply(const Json& reply) {
    const std::string* type = text_member(reply, "type");
    return type && *type == kArtifactStreamReplyType;
}

}  // namespace

// Examples: a size of 0 gives 1, a size of 100 gives 100, and 1,000,000 gives 262144; the result
// is never zero.
std::uint64_t artifact_stream_chunk_bytes(std::uint64_t published_size) {
    return published_size == 0 ? 1 : std::min(published_size, kMaxChunkBytes);
}

// The loop ends on a stream reply only at the eof step. A non-stream reply from next_reply ends it
// with false here.
bool ArtifactStreamEnd::reached_end() const { return is_stream_reply(final_reply); }

ArtifactStreamEnd receive_artifact_stream(const std::function<Json()>& next_reply, AtomicFile& file,
                                          std::uint64_t published_size, std::uint64_t max_bytes,
                                          const ArtifactStreamPacing& pacing) {
    const auto started = pacing.now();
    Sha256Stream digest;
    std::uint64_t received = 0;
    std::string piece;  // one piece at a time, in room that every piece reuses
    auto end_with = [&](Json reply) { return ArtifactStreamEnd{std::move(reply), received, digest.finish_hex()}; };
    // A reply without bytes: wait a little and ask again, until the bound has passed.
    auto idle = [&]() -> bool {
        // The idle limit is measured from the start of the whole receive, not from the last piece.
        // A stall late in a long transfer may therefore end at once.
        if (pacing.now() - started >= pacing.idle_limit) return false;
        pacing.pause(pacing.idle_pause);
        return true;
    };
    const Json timed_out = failure_reply("timed out waiting for the retaining node to reverse-stream artifact bytes");

    for (;;) {
        Json reply = next_reply();
        // Any other reply, such as an error from the coordinator, ends the stream and is handed
        // back with the count and digest so far.
        if (!is_stream_reply(reply)) return end_with(std::move(reply));
        if (!is_true(reply, "content_bytes_available")) {
            if (!idle()) return end_with(timed_out);
            continue;
        }

        // A missing offset becomes the maximum value, which received can never equal because of
        // the overflow check. Example: with 4096 bytes received, offset 0 fails with "returned
        // offset 0, expected 4096".
        const std::uint64_t offset = count_member(reply, "content_offset").value_or(kUnknownOffset);
        if (offset != received) {
            return end_with(failure_reply("artifact reverse stream returned offset " + std::to_string(offset) +
                                          ", expected " + std::to_string(received)));
        }
        const std::string* content = text_member(reply, "content_base64");
        if (!content) return end_with(failure_reply("artifact reverse stream marked bytes available without content"));
        // Invalid base64 is thrown with context rather than returned as a failure reply.
        with_context("artifact download stream returned invalid base64 content",
                     [&] { base64_decode_checked(*content, piece); });
        // The check runs before the addition, so total below cannot wrap.
        if (piece.size() > kUnknownOffset - received) throw Error("artifact download byte count overflowed");
        const std::uint64_t total = received + piece.size();
        // A total equal to either bound is allowed. Example: published 1000, received 900, piece
        // 200 gives 1100, a failure; nothing from that piece is written.
        if (total > published_size || total > max_bytes) {
            return end_with(failure_reply("artifact reverse stream exceeded its published size or CLI limit"));
        }
        const bool eof = is_true(reply, "content_eof");
        // An empty piece that does not end the stream brings nothing: asking again at once
        // would never stop, so it waits like a reply without bytes.
        if (piece.empty() && !eof) {
            if (!idle()) return end_with(timed_out);
            continue;
        }

        try {
            // A SystemError from the write becomes an Error naming the destination and the system
            // error text.
            file.write(piece);
        } catch (const SystemError& error) {
            throw Error("write bounded artifact download",
                        std::make_exception_ptr(
                            Error(file.destination().string() + ": " + os_error_text(error.error_number()))));
        }
        // The digest and the count advance only after the write succeeds, so they always describe
        // exactly what the file holds.
        digest.update(piece);
        received = total;
        // An empty eof piece still ends the stream. Ending does not require the total to equal
        // published_size; the returned count tells how much arrived.
        if (eof) return end_with(std::move(reply));
    }
}

}  // namespace brindlemoor::core
